// Receiving file streams: the verified single-file receive with its partial
// file, the tree of a file list, the download folder and free names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include <asio/experimental/awaitable_operators.hpp>

#include "core/files/files.hpp"
#include "core/files/disk.hpp"
#include "core/files/gezgin.hpp"
#include "core/files/tests/bellek.hpp"
#include "core/files/tests/ortam.hpp"

using namespace dosyatest;
using namespace asio::experimental::awaitable_operators;

namespace {

class Alma : public Ortam {};

// Writes the bytes, then finishes (or leaves the stream open).
asio::awaitable<void> besle(bellek::Gonderen& g, Bytes b, bool bitir = true) {
    (void)co_await g.write_all(b);
    // Without the finish, a receiver that wants more bytes would go on waiting; with it, short
    // data shows up as a stream that ended too early.
    if (bitir) (void)g.finish();
}

// Builds what a single-file stream carries: the data, then the 32 raw bytes of its digest. The
// first argument is taken by value, so the caller's data stays as it was.
Bytes ekle(Bytes a, const std::array<std::uint8_t, 32>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct AlmaSonucu {
    core::Result<void> sonuc;
    std::vector<std::uint64_t> ilerleme;
};

// Runs one verified receive against a feeder over an in-memory stream and returns its outcome with
// the progress values seen. The coroutine lambda captures nothing: its parameters are kept in the
// coroutine frame, while captures would live only as long as the lambda object.
AlmaSonucu alis(Bytes akis, const fs::path& parca, std::uint64_t offset, std::uint64_t size,
              const std::atomic<bool>* dur = nullptr) {
    auto [g, a] = bellek::akis();
    // Stands in when the caller passes no stop flag. It is static and never raised, so the
    // reference given to the receive stays valid.
    static const std::atomic<bool> hic{false};
    AlmaSonucu s{core::Result<void>{}, {}};
    auto ilerleme = std::make_shared<std::vector<std::uint64_t>>();
    s.sonuc = calistir([](bellek::Gonderen& g, bellek::Alan& a, Bytes akis, fs::path parca, std::uint64_t o,
                          std::uint64_t n, const std::atomic<bool>& dur,
                          std::shared_ptr<std::vector<std::uint64_t>> il) -> asio::awaitable<core::Result<void>> {
        files::ProgressSink sink = [il](std::uint64_t d) { il->push_back(d); };
        // The && runs both sides together and waits for both. The feeder returns void, so r is the
        // receive's own result. A failed Result is an ordinary value here and does not cancel the
        // feeder.
        auto r = co_await (files::receive_verified(a, parca, o, n, std::move(sink), dur) &&
                                besle(g, std::move(akis)));
        if (!r) co_return tl::unexpected(std::move(r.error()));
        // The receive hands back the path it wrote, still under the partial name. Moving it to the
        // final name is a separate step, tested with place_part below.
        EXPECT_EQ(*r, parca) << "the user's own partial file was left";
        co_return core::Result<void>{};
    }(*g, *a, std::move(akis), parca, offset, size, dur ? *dur : hic, ilerleme));
    s.ilerleme = *ilerleme;
    return s;
}

TEST_F(Alma, FreshReceiveWritesThePartialFileAndChecksTheDigest) {
    const Bytes veri = rastgele(700'000);
    // The test does not create the folder "alt"; the receive has to make it.
    const fs::path parca = kok / "alt" / "x.bin.zeltrix-parca";
    auto s = alis(ekle(veri, sha(veri)), parca, 0, veri.size());
    ASSERT_TRUE(s.sonuc) << s.sonuc.error().to_string();
    EXPECT_EQ(oku(parca), veri);
    ASSERT_FALSE(s.ilerleme.empty());
    // Progress counts file bytes, so the last value is 700,000 and leaves out the 32 bytes of the
    // digest.
    EXPECT_EQ(s.ilerleme.back(), veri.size());
}

TEST_F(Alma, ResumeHashesTheKeptPrefixCutsTheRestAndVerifiesTheWholeFile) {
    const Bytes veri = rastgele(1'000'000);
    const fs::path parca = kok / "x.zeltrix-parca";
    // The partial file holds 700,000 good bytes and garbage after them.
    Bytes eski(veri.begin(), veri.begin() + 700'000);
    Bytes cop = rastgele(50'000, 9);
    eski.insert(eski.end(), cop.begin(), cop.end());
    yaz(parca, eski);
    // The resume point lies below the good bytes on purpose. Of the 750,000 bytes on disk the
    // first 600,000 are kept, the other 150,000 are cut, and 400,000 arrive to make 1,000,000. The
    // digest covers the whole file, so it matches only if the kept prefix is hashed too.
    Bytes kalan(veri.begin() + 600'000, veri.end());
    auto s = alis(ekle(kalan, sha(veri)), parca, 600'000, veri.size());
    ASSERT_TRUE(s.sonuc) << s.sonuc.error().to_string();
    EXPECT_EQ(oku(parca), veri);
}

TEST_F(Alma, ResumeRulesAndDigestOutcomes) {
    const Bytes veri = rastgele(5000);
    const Bytes bas(veri.begin(), veri.begin() + 4000);
    const Bytes bos;
    struct Durum {
        std::string ad;
        std::optional<Bytes> parca;  // the partial file before the receive
        std::uint64_t offset, boyut;
        Bytes akis;
        std::string hata;  // empty: success
        std::optional<Bytes> sonra;  // the partial file afterwards; nothing: gone
    };
    // The rows sit on the edges of the resume rules. With offset 100, a partial file of 99 bytes
    // is refused and left as it was. With offset 5000 and size 4000, no data is read, just the
    // digest; all 5000 kept bytes are hashed, which cannot match the digest of the first 4000, so
    // the file is deleted. A cut after 3000 of 5000 bytes leaves an empty file, while a cut before
    // the digest leaves all the data.
    const std::vector<Durum> durumlar = {
        {"missing partial", std::nullopt, 100, 5000, ekle(Bytes(veri.begin() + 100, veri.end()), sha(veri)),
         "Yarım kalan dosya bulunamadı; aktarım baştan başlatılmalı", std::nullopt},
        {"partial one byte short", Bytes(veri.begin(), veri.begin() + 99), 100, 5000, ekle({}, sha(veri)),
         "Yarım kalan dosya beklenenden kısa; aktarım baştan başlatılmalı", Bytes(veri.begin(), veri.begin() + 99)},
        {"offset equal to size reads only the digest", veri, 5000, 5000, ekle({}, sha(veri)), "", veri},
        {"offset beyond size digests the kept prefix", veri, 5000, 4000, ekle({}, sha(bas)),
         "SHA-256 doğrulaması başarısız; dosya bozuk geldi ve silindi", std::nullopt},
        {"fresh empty file", std::nullopt, 0, 0, ekle({}, sha(bos)), "", bos},
        {"wrong digest deletes the partial file", std::nullopt, 0, 5000, ekle(veri, sha(rastgele(10))),
         "SHA-256 doğrulaması başarısız; dosya bozuk geldi ve silindi", std::nullopt},
        {"stream cut in the data", std::nullopt, 0, 5000, Bytes(veri.begin(), veri.begin() + 3000),
         "Aktarım kesildi: akış beklenmedik biçimde bitti", bos},
        {"stream cut in the digest", std::nullopt, 0, 5000, veri,
         "Doğrulama özeti alınamadı: akış beklenmedik biçimde bitti", veri},
    };
    for (const auto& d : durumlar) {
        const fs::path hedef = kok / "t" / d.ad;
        const fs::path parca = gezgin::parca_yolu(hedef);
        // Clears the folder, so a partial file from one row cannot be seen by the next.
        fs::remove_all(kok / "t");
        if (d.parca) yaz(parca, *d.parca);
        auto s = alis(d.akis, parca, d.offset, d.boyut);
        if (d.hata.empty()) {
            EXPECT_TRUE(s.sonuc) << d.ad << ": " << s.sonuc.error().to_string();
        } else {
            ASSERT_FALSE(s.sonuc) << d.ad;
            EXPECT_EQ(s.sonuc.error().to_string(), d.hata) << d.ad;
        }
        EXPECT_EQ(fs::exists(parca), d.sonra.has_value()) << d.ad;
        if (d.sonra) {
            EXPECT_EQ(oku(parca), *d.sonra) << d.ad;
        } else {
            // parca_boyutu takes the final path, finds the partial file beside it, and reports 0
            // when there is none.
            EXPECT_EQ(files::parca_boyutu(hedef), 0u) << d.ad;
        }
    }
}

TEST_F(Alma, StopFlagEndsAtAChunkBoundaryAndKeepsThePartialFile) {
    // Ten chunks are announced but just three are sent, and the stream is never finished. The
    // receive can therefore end neither by completing nor by a cut, which leaves the flag as the
    // cause.
    const std::uint64_t boyut = 10 * files::kChunk;
    const Bytes veri = rastgele(boyut);
    const fs::path parca = kok / "d.zeltrix-parca";
    std::atomic<bool> dur{false};
    auto [g, a] = bellek::akis(files::kChunk);
    auto boru = a->boru();
    auto sonuc = calistir([](bellek::Gonderen& g, bellek::Alan& a, const Bytes& veri, fs::path parca,
                             std::atomic<bool>& dur,
                             std::shared_ptr<bellek::Boru> boru) -> asio::awaitable<core::Result<void>> {
        auto yazici = [&]() -> asio::awaitable<void> {
            (void)co_await g.write_all(std::span(veri).first(2 * files::kChunk));
            // Wait until the receiver has taken both chunks, raise the flag,
            // then let one more chunk through.
            while (true) {
                // The epoch is taken before the count is checked. A read that lands between the
                // check and the wait then changes the epoch, and the wait does not miss it.
                const auto seen = boru->olay.epoch();
                {
                    // The lock covers the check alone and is released before the co_await; holding
                    // it while suspended could block the reader this loop waits for.
                    std::lock_guard l(boru->mu);
                    if (boru->okunan >= 2 * files::kChunk) break;
                }
                co_await boru->olay.wait(seen);
            }
            // The receiver may already be waiting inside a read at this point. The third chunk
            // lets that read complete, so that it gets to the next boundary and sees the flag.
            dur = true;
            (void)co_await g.write_all(std::span(veri).subspan(2 * files::kChunk, files::kChunk));
        };
        files::ProgressSink sink;
        auto r = co_await (files::receive_verified(a, parca, 0, veri.size(), std::move(sink), dur) && yazici());
        if (!r) co_return tl::unexpected(std::move(r.error()));
        co_return core::Result<void>{};
    }(*g, *a, veri, parca, dur, boru));
    ASSERT_FALSE(sonuc);
    EXPECT_EQ(sonuc.error().to_string(), "Aktarım durduruldu");
    const auto kalan = oku(parca);
    // Whether the third chunk is written depends on when the receiver looks at the flag, so two or
    // three chunks are both right. A size between them is not, as the file must end on a chunk
    // boundary.
    EXPECT_GE(kalan.size(), 2 * files::kChunk);
    EXPECT_LE(kalan.size(), 3 * files::kChunk);
    EXPECT_EQ(kalan.size() % files::kChunk, 0u);
    EXPECT_TRUE(std::equal(kalan.begin(), kalan.end(), veri.begin()));
}

// ---- file lists ----

struct AgacSonucu {
    core::Result<std::vector<fs::path>> sonuc;
    std::vector<files::ListProgress> olaylar;
};

// Runs receive_tree on a header given directly, without framing it. The stream holds just the file
// contents, one after another with no separators; the entry sizes tell where one file ends and the
// next begins.
AgacSonucu agac_al(files::FileListHeader h, Bytes veri, const fs::path& klasor) {
    auto [g, a] = bellek::akis();
    auto olaylar = std::make_shared<std::vector<files::ListProgress>>();
    auto r = calistir([](bellek::Gonderen& g, bellek::Alan& a, files::FileListHeader h, Bytes veri, fs::path k,
                         std::shared_ptr<std::vector<files::ListProgress>> ol)
                          -> asio::awaitable<core::Result<std::vector<fs::path>>> {
        files::ListProgressSink sink = [ol](files::ListProgress p) { ol->push_back(p); };
        auto r = co_await (files::receive_tree(a, h, k, std::move(sink)) &&
                                besle(g, std::move(veri)));
        co_return r;
    }(*g, *a, std::move(h), std::move(veri), klasor, olaylar));
    return {std::move(r), *olaylar};
}

files::FileListHeader baslik(files::FileListKind kind, std::vector<std::string> adlar,
                             std::vector<proto::FileEntry> girdiler) {
    files::FileListHeader h;
    // An arbitrary id; the sent-tree test checks that its progress events carry it.
    h.id = 42;
    h.kind = kind;
    h.names = std::move(adlar);
    h.entries = std::move(girdiler);
    return h;
}

TEST_F(Alma, TreeRefusesHostileNames) {
    using K = files::FileListKind;
    struct Durum {
        files::FileListHeader h;
        std::string hata;
    };
    // Each row names the check that must answer. A root with a slash fails as a root name, and an
    // entry whose first part is not among the roots fails as an unknown root. "a/../../kacak"
    // starts with a known root, so it gets past that check and is refused for its path. The last
    // row shows that a control character is refused for a paste as well.
    const std::vector<Durum> durumlar = {
        {baslik(K::Send, {"a/b"}, {}), "geçersiz kök adı"},
        {baslik(K::Send, {".."}, {}), "geçersiz ad"},
        {baslik(K::Send, {"/"}, {}), "geçersiz ad"},
        {baslik(K::Send, {"x:y"}, {}), "geçersiz ad"},
        {baslik(K::Send, {"a"}, {{"x/y.txt", 0, false}}), "bilinmeyen kök: x"},
        {baslik(K::Send, {"a"}, {{"a/../../kacak", 0, false}}), "geçersiz yol: a/../../kacak"},
        {baslik(K::Paste, {"a"}, {{"a/b\x01", 0, false}}), "geçersiz yol: a/b\x01"},
    };
    for (const auto& d : durumlar) {
        auto s = agac_al(d.h, {}, kok / "hedef");
        ASSERT_FALSE(s.sonuc) << d.hata;
        EXPECT_EQ(s.sonuc.error().to_string(), d.hata);
    }
    // From kok/hedef, "a/../../kacak" would go down into a, back to hedef, up to kok and land
    // here.
    EXPECT_FALSE(fs::exists(kok / "kacak"));
}

TEST_F(Alma, SentTreeTakesAFreeNameAndEveryEntryFollowsIt) {
    // The name is taken beforehand, so the root must become "Belgeler (1)" and the entries below
    // it must move along.
    fs::create_directories(indirilen / "Belgeler");
    const Bytes a = rastgele(300'000), b = rastgele(10, 3);
    // "Belgeler/alt" has no entry of its own, so it has to be created for b.txt. The empty folder
    // and the file of 0 bytes add nothing to the stream, yet both must exist afterwards.
    auto h = baslik(files::FileListKind::Send, {"Belgeler"},
                    {{"Belgeler", 0, true},
                     {"Belgeler/a.bin", a.size(), false},
                     {"Belgeler/bos", 0, true},
                     {"Belgeler/alt/b.txt", b.size(), false},
                     {"Belgeler/sifir", 0, false}});
    Bytes veri = a;
    veri.insert(veri.end(), b.begin(), b.end());
    auto s = agac_al(h, veri, indirilen);
    ASSERT_TRUE(s.sonuc) << s.sonuc.error().to_string();
    const fs::path yeni = indirilen / "Belgeler (1)";
    EXPECT_EQ(*s.sonuc, std::vector<fs::path>{yeni});
    EXPECT_EQ(oku(yeni / "a.bin"), a);
    EXPECT_EQ(oku(yeni / "alt" / "b.txt"), b);
    EXPECT_TRUE(fs::is_directory(yeni / "bos"));
    EXPECT_TRUE(fs::is_regular_file(yeni / "sifir"));
    EXPECT_EQ(fs::file_size(yeni / "sifir"), 0u);
    // The folder that was there is neither merged into nor touched.
    EXPECT_TRUE(fs::is_empty(indirilen / "Belgeler"));

    // One start event per file, then the final one.
    std::vector<std::string> basla;
    for (const auto& o : s.olaylar) {
        EXPECT_EQ(o.label, "Belgeler");
        EXPECT_EQ(o.id, 42u);
        EXPECT_EQ(o.total, a.size() + b.size());
        EXPECT_FALSE(o.outgoing);
        // Repeated events for one file collapse into one name, so the list shows the order of
        // files and not how often progress was reported. Folders do not appear, names stay as they
        // were sent and not as renumbered, and the closing event has an empty name.
        if (basla.empty() || basla.back() != o.file) basla.push_back(o.file);
    }
    EXPECT_EQ(basla, (std::vector<std::string>{"Belgeler/a.bin", "Belgeler/alt/b.txt", "Belgeler/sifir", ""}));
    EXPECT_EQ(s.olaylar.back().done, a.size() + b.size());
}

// A pushed root whose name and numbered names are taken: a viewer that
// pushes the same name again and again gets a bounded search, then a clean
// refusal; a dangling link holds its name like a file does.
TEST_F(Alma, SentTreeNamesAreBoundedAndALinkHoldsItsName) {
    struct Durum {
        std::string ad;
        std::uint64_t dolu;  // "ad", then "ad (1)" ... "ad (dolu)" exist
        bool bagla;          // "ad" itself is a dangling link
        std::optional<std::string> beklenen;  // the root it lands in, else the refusal
    };
    // With the plain name and each number up to the limit taken, the receive is refused. With one
    // number fewer, the last one is still free, and the expected name puts that limit at 9999. The
    // third row needs no numbered files, because the link alone takes the plain name.
    const Durum durumlar[] = {
        {"dolu", gezgin::kEnCokNumara, false, std::nullopt},
        {"bir-eksik", gezgin::kEnCokNumara - 1, false, "bir-eksik (9999)"},
        {"bag", 0, true, "bag (1)"},
    };
    fs::create_directories(indirilen);
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        // The link's target does not exist. A check that follows links, as fs::exists does, would
        // call this name free, so the search has to look at the link itself.
        if (d.bagla)
            fs::create_symlink(kok / "yok" / "hedef", indirilen / d.ad);
        else
            yaz(indirilen / d.ad, "x");
        for (std::uint64_t n = 1; n <= d.dolu; ++n) yaz(indirilen / (d.ad + " (" + std::to_string(n) + ")"), "x");
        auto h = baslik(files::FileListKind::Send, {d.ad}, {{d.ad, 3, false}});
        auto s = agac_al(h, Bytes{'a', 'b', 'c'}, indirilen);
        if (!d.beklenen) {
            ASSERT_FALSE(s.sonuc);
            EXPECT_EQ(s.sonuc.error().to_string(), "bu adla çok fazla öğe var: " + d.ad);
            EXPECT_FALSE(fs::exists(indirilen / (d.ad + " (10000)")));
            continue;
        }
        ASSERT_TRUE(s.sonuc) << s.sonuc.error().to_string();
        EXPECT_EQ(*s.sonuc, std::vector<fs::path>{indirilen / *d.beklenen});
        EXPECT_EQ(oku(indirilen / *d.beklenen), (Bytes{'a', 'b', 'c'}));
        // The target's folder must not appear: the file went beside the link and not through it.
        EXPECT_FALSE(fs::exists(kok / "yok"));
    }
}

// What arrives is the owner's alone, whatever the umask lets through:
// files 0600, the folders the receive creates 0700; a folder that was there
// keeps its mode.
TEST_F(Alma, ReceivedFilesAndTheirNewFoldersAreTheOwnersOnly) {
    // The umask belongs to the whole process. It is put back before the first ASSERT, because a
    // failing ASSERT leaves the test at once and would pass the changed mask on to later tests.
    // With 022 the usual modes would come out as 0755 and 0644, so the stricter ones must come
    // from the receive.
    const mode_t eski = ::umask(022);
    fs::create_directories(indirilen);
    ::chmod(indirilen.c_str(), 0755);
    auto h = baslik(files::FileListKind::Send, {"Kok"},
                    {{"Kok", 0, true}, {"Kok/alt/a.txt", 2, false}, {"Kok/b.txt", 1, false}});
    auto s = agac_al(h, Bytes{'a', 'b', 'c'}, indirilen);
    const fs::path parca = kok / "yeni" / "ic" / "x.bin.zeltrix-parca";
    const Bytes veri = rastgele(1000);
    auto tek = alis(ekle(veri, sha(veri)), parca, 0, veri.size());
    ::umask(eski);
    ASSERT_TRUE(s.sonuc) << s.sonuc.error().to_string();
    ASSERT_TRUE(tek.sonuc) << tek.sonuc.error().to_string();
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison. EXPECT is used
    // because ASSERT returns without a value and does not compile in a lambda that returns one.
    auto kip = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    // "Kok/alt" is not listed as an entry, and "yeni/ic" is two missing levels deep, so folders
    // made on the way to a file are covered too.
    const std::pair<fs::path, mode_t> beklenen[] = {
        {indirilen, 0755},
        {indirilen / "Kok", 0700},
        {indirilen / "Kok" / "alt", 0700},
        {indirilen / "Kok" / "alt" / "a.txt", 0600},
        {indirilen / "Kok" / "b.txt", 0600},
        {kok / "yeni", 0700},
        {kok / "yeni" / "ic", 0700},
        {parca, 0600},
    };
    for (const auto& [yol, k] : beklenen) EXPECT_EQ(kip(yol), k) << yol;
}

TEST_F(Alma, ClipboardTreeKeepsItsNamesAndALabelCountsTheItems) {
    // A paste keeps the names it was given, so this older file is replaced where a sent tree would
    // have moved on to "a (1)".
    yaz(kok / "pano" / "a", "eski");
    auto h = baslik(files::FileListKind::Paste, {"a", "b", "c"},
                    {{"a", 3, false}, {"b", 0, true}, {"c", 1, false}});
    // The first three bytes go to a, none to the folder b, and the last one to c.
    auto s = agac_al(h, Bytes{'y', 'e', 'n', 'Z'}, kok / "pano");
    ASSERT_TRUE(s.sonuc) << s.sonuc.error().to_string();
    EXPECT_EQ(*s.sonuc, (std::vector<fs::path>{kok / "pano" / "a", kok / "pano" / "b", kok / "pano" / "c"}));
    EXPECT_EQ(oku(kok / "pano" / "a"), (Bytes{'y', 'e', 'n'}));
    // With several roots the label is their count; with a single root, as in the sent tree above,
    // it is that root's name.
    EXPECT_EQ(s.olaylar.back().label, "3 öğe");
}

TEST_F(Alma, BrokenOffTreeFailsAndKeepsWhatArrived) {
    auto h = baslik(files::FileListKind::Send, {"d"}, {{"d", 0, true}, {"d/a", 4, false}, {"d/b", 100, false}});
    // Four bytes complete d/a. The fifth is the first of the 100 that d/b needs, so the stream
    // ends inside the second file.
    auto s = agac_al(h, Bytes{'a', 'a', 'a', 'a', 'b'}, indirilen);
    ASSERT_FALSE(s.sonuc);
    EXPECT_EQ(s.sonuc.error().to_string(), "aktarım kesildi: akış beklenmedik biçimde bitti");
    EXPECT_EQ(oku(indirilen / "d" / "a"), (Bytes{'a', 'a', 'a', 'a'}));
    // The cut file is only a partial file; a piece is written only once it arrived whole.
    EXPECT_FALSE(fs::exists(indirilen / "d" / "b"));
    ASSERT_TRUE(fs::exists(indirilen / "d" / "b.zeltrix-parca"));
    EXPECT_EQ(oku(indirilen / "d" / "b.zeltrix-parca"), Bytes{});
}

// Each file of a list is written under its partial name and takes its own
// name once whole: a cut leaves the partial file and never the name; a
// partial file another transfer holds is left alone, its name passed over;
// one nobody holds is taken over and ends under the real name.
TEST_F(Alma, ListFilesTakeTheirNamesOnlyWhenWhole) {
    using K = files::FileListKind;
    // The 17 extra bytes give a.bin a short last piece, so a whole transfer covers both full and
    // partly filled chunks.
    const Bytes a = rastgele(3 * files::kChunk + 17, 5), b = rastgele(200'000, 6);
    auto kadar = [](const Bytes& v, std::size_t n) { return Bytes(v.begin(), v.begin() + n); };
    auto art = [](Bytes x, const Bytes& y) {
        x.insert(x.end(), y.begin(), y.end());
        return x;
    };
    struct Durum {
        std::string ad;
        files::FileListHeader h;
        Bytes akis;
        std::optional<std::string> tutulan;  // a partial file another transfer holds
        std::optional<std::string> bayat;    // a partial file left by an earlier cut
        bool basarili;
        std::map<std::string, Bytes> tam;   // whole files afterwards
        std::map<std::string, Bytes> parca;  // partial files afterwards
        std::vector<std::string> yok;       // names with nothing under them
    };
    // What a cut leaves behind is a whole number of chunks. After 2 * kChunk + 5 bytes the partial
    // file holds exactly 2 * kChunk, and after 100 bytes of b.bin it holds nothing. In the first
    // row a.bin had already taken its name and keeps it, although the list as a whole fails. In
    // the held row b.bin itself is free, but its partial file is not, so the file lands as "b
    // (1).bin".
    const Durum durumlar[] = {
        {"second root cut",
         baslik(K::Send, {"a.bin", "b.bin"}, {{"a.bin", a.size(), false}, {"b.bin", b.size(), false}}),
         art(a, kadar(b, 100)), std::nullopt, std::nullopt, false, {{"a.bin", a}}, {{"b.bin", {}}}, {"b.bin"}},
        {"root cut after whole pieces", baslik(K::Send, {"a.bin"}, {{"a.bin", a.size(), false}}),
         kadar(a, 2 * files::kChunk + 5), std::nullopt, std::nullopt, false, {},
         {{"a.bin", kadar(a, 2 * files::kChunk)}}, {"a.bin"}},
        {"clipboard file cut", baslik(K::Paste, {"a.bin"}, {{"a.bin", a.size(), false}}), kadar(a, files::kChunk),
         std::nullopt, std::nullopt, false, {}, {{"a.bin", kadar(a, files::kChunk)}}, {"a.bin"}},
        {"held partial passed over", baslik(K::Send, {"b.bin"}, {{"b.bin", b.size(), false}}), b, "b.bin",
         std::nullopt, true, {{"b (1).bin", b}}, {{"b.bin", Bytes{'h'}}}, {"b.bin"}},
        {"stale partial taken over", baslik(K::Send, {"b.bin"}, {{"b.bin", b.size(), false}}), b, std::nullopt,
         "b.bin", true, {{"b.bin", b}}, {}, {"b (1).bin"}},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        const fs::path yer = kok / "liste" / d.ad;
        fs::create_directories(yer);
        // Declared outside the if so that the hold lasts through the receive; a handle local to
        // that block would let go before it starts.
        std::optional<files::File> tutan;
        if (d.tutulan) {
            yaz(gezgin::parca_yolu(yer / *d.tutulan), "h");
            auto t = calistir(files::open_part(gezgin::parca_yolu(yer / *d.tutulan), false));
            ASSERT_TRUE(t) << t.error().to_string();
            tutan = std::move(*t);
        }
        // The stale file is longer than the 200,000 bytes of b.bin, so any old tail left in place
        // would show in the comparison.
        if (d.bayat) yaz(gezgin::parca_yolu(yer / *d.bayat), rastgele(300'000, 7));
        auto s = agac_al(d.h, d.akis, yer);
        EXPECT_EQ(s.sonuc.has_value(), d.basarili) << (s.sonuc ? "" : s.sonuc.error().to_string());
        // Counts the files checked by name. Comparing it with the number of entries in the folder
        // catches strays that no row lists.
        std::size_t adet = 0;
        for (const auto& [ad, icerik] : d.tam) {
            EXPECT_EQ(oku(yer / ad), icerik) << ad;
            EXPECT_FALSE(fs::exists(gezgin::parca_yolu(yer / ad))) << ad;
            ++adet;
        }
        for (const auto& [ad, icerik] : d.parca) {
            ASSERT_TRUE(fs::exists(gezgin::parca_yolu(yer / ad))) << ad;
            EXPECT_EQ(oku(gezgin::parca_yolu(yer / ad)), icerik) << ad;
            ++adet;
        }
        for (const auto& ad : d.yok) EXPECT_FALSE(fs::exists(yer / ad)) << ad;
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(yer), fs::directory_iterator())),
                  adet);
    }
}

// A whole partial file takes its name: Replace puts it over a file there in
// one step and refuses a folder; FreeName leaves whatever took the name
// meanwhile and takes the next free one.
TEST_F(Alma, PlacingAWholePartialFile) {
    using P = files::Placing;
    struct Durum {
        std::string ad;
        P kip;
        bool klasor_var, dosya_var;
        std::optional<std::string> sonuc;  // the name it ends under, else the refusal's text
    };
    // The same three situations are tried under both modes. They agree when the name is free and
    // part when it is taken: Replace overwrites a file and refuses a folder, while FreeName goes
    // round either one.
    const Durum durumlar[] = {
        {"free name", P::Replace, false, false, "x.bin"},
        {"file replaced", P::Replace, false, true, "x.bin"},
        {"folder refused", P::Replace, true, false, std::nullopt},
        {"free name kept free", P::FreeName, false, false, "x.bin"},
        {"taken name passed over", P::FreeName, false, true, "x (1).bin"},
        {"folder passed over", P::FreeName, true, false, "x (1).bin"},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        const fs::path yer = kok / "yerlestir" / d.ad;
        const fs::path hedef = yer / "x.bin", parca = gezgin::parca_yolu(hedef);
        fs::create_directories(yer);
        yaz(parca, "yeni");
        if (d.dosya_var) yaz(hedef, "eski");
        // The inner folder shows afterwards that the target folder was left with its contents.
        if (d.klasor_var) fs::create_directories(hedef / "ic");
        auto r = calistir(files::place_part(parca, hedef, d.kip));
        if (!d.sonuc) {
            ASSERT_FALSE(r);
            // The tail is the system's text for EISDIR, the error rename gives when a file is
            // moved onto a directory.
            EXPECT_EQ(r.error().to_string(), "Var olan dosya değiştirilemedi: Is a directory");
            // A refusal must not cost the received data: the partial file is still there,
            // unchanged.
            EXPECT_EQ(oku(parca), (Bytes{'y', 'e', 'n', 'i'}));
            EXPECT_TRUE(fs::is_directory(hedef / "ic"));
            continue;
        }
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(*r, yer / *d.sonuc);
        EXPECT_EQ(oku(yer / *d.sonuc), (Bytes{'y', 'e', 'n', 'i'}));
        EXPECT_FALSE(fs::exists(parca));
        // The old content is checked only where the name was passed over; under Replace the new
        // file has taken its place.
        if (d.dosya_var && *d.sonuc != "x.bin") {
            EXPECT_EQ(oku(hedef), (Bytes{'e', 's', 'k', 'i'}));
        }
        if (d.klasor_var) {
            EXPECT_TRUE(fs::is_directory(hedef / "ic"));
        }
    }
}

// Two transfers never write one partial file: the second is refused while
// the first holds it, and may take it once the first has let go.
TEST_F(Alma, APartialFileHasOneWriterAtATime) {
    const fs::path parca = kok / "tek" / "x.bin.zeltrix-parca";
    yaz(parca, "ilk");
    auto birinci = calistir(files::open_part(parca, false));
    ASSERT_TRUE(birinci) << birinci.error().to_string();
    EXPECT_TRUE(files::part_in_use(parca));
    // Both ways of opening must be refused while the first handle is held. For a fresh open this
    // means the hold is tried before the file is emptied, or the content "ilk" would be lost.
    for (const bool taze : {false, true}) {
        auto ikinci = calistir(files::open_part(parca, taze));
        ASSERT_FALSE(ikinci) << taze;
        EXPECT_EQ(ikinci.error().kind(), files::kPartInUse);
    }
    EXPECT_EQ(oku(parca), (Bytes{'i', 'l', 'k'})) << "a refused fresh open empties nothing";
    // An explicit close is enough to let go; the handle object itself still exists after it.
    birinci->close();
    EXPECT_FALSE(files::part_in_use(parca));
    auto sonra = calistir(files::open_part(parca, true));
    ASSERT_TRUE(sonra) << sonra.error().to_string();
    // The fresh open has emptied the file, whose three bytes were still there until now.
    EXPECT_EQ(fs::file_size(parca), 0u);
    // A partial file that does not exist counts as not in use and is not an error.
    EXPECT_FALSE(files::part_in_use(kok / "tek" / "yok.zeltrix-parca"));
}

// ---- folders and names ----

TEST_F(Alma, DownloadFolderFollowsTheEnvironmentThenTheUserFolders) {
    EXPECT_EQ(files::download_dir(), indirilen);
    kaldir("ZELTRIX_DOWNLOADS");
    koy("QORUZAK_DOWNLOADS", kok / "eski");
    EXPECT_EQ(files::download_dir(), kok / "eski");
    kaldir("QORUZAK_DOWNLOADS");
    EXPECT_EQ(files::download_dir(), ev / "Downloads" / "Zeltrix");
    // The comment line has to be skipped and $HOME replaced by the home folder. The next file has
    // an absolute path, which is taken without the home folder.
    yaz(ev / ".config" / "user-dirs.dirs", "# yorum\nXDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\n");
    EXPECT_EQ(files::download_dir(), ev / "İndirilenler" / "Zeltrix");
    yaz(ev / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/in\"\n");
    EXPECT_EQ(files::download_dir(), fs::path("/srv/in/Zeltrix"));
    kaldir("HOME");
    kaldir("XDG_CONFIG_HOME");
    // With no home folder set, the rest of the path depends on the system, so just the last part
    // is checked.
    EXPECT_EQ(files::download_dir().filename(), "Zeltrix");
}

TEST_F(Alma, FreeNamesCountUpBesideTheExtension) {
    struct Durum {
        std::vector<std::string> var;
        std::string ad, beklenen;
    };
    // The number goes before the last extension, so "a.tar.gz" becomes "a.tar (1).gz". A leading
    // dot does not start an extension, so ".profile" gets its number at the end. Counting starts
    // at 1 and takes the first number that is free.
    const std::vector<Durum> durumlar = {
        {{}, "notlar", "notlar"},
        {{"notlar"}, "notlar", "notlar (1)"},
        {{"notlar", "notlar (1)"}, "notlar", "notlar (2)"},
        {{"rapor.pdf"}, "rapor.pdf", "rapor (1).pdf"},
        {{"a.tar.gz"}, "a.tar.gz", "a.tar (1).gz"},
        {{".profile"}, ".profile", ".profile (1)"},
        {{"a.txt", "a (1).txt"}, "a.txt", "a (2).txt"},
    };
    for (const auto& d : durumlar) {
        fs::remove_all(kok / "n");
        fs::create_directories(kok / "n");
        for (const auto& v : d.var) yaz(kok / "n" / v, "x");
        EXPECT_EQ(files::unique_path(kok / "n" / d.ad), std::optional<fs::path>(kok / "n" / d.beklenen)) << d.ad;
        // Asked after unique_path for the same target, and it must give the same name, so finding
        // a free name does not itself take it.
        const auto ad = gezgin::benzersiz(kok / "n" / d.ad);
        ASSERT_TRUE(ad) << d.ad;
        EXPECT_EQ(*ad, kok / "n" / d.beklenen) << d.ad;
    }
}

}  // namespace
