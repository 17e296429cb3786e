// The overlapped copy between a file and a stream: bytes and digest in order
// at piece boundaries, and every way it can end early.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "core/files/disk.hpp"
#include "core/files/kopya.hpp"
#include "core/files/tests/bellek.hpp"
#include "core/files/tests/ortam.hpp"

using namespace dosyatest;
using namespace asio::experimental::awaitable_operators;

namespace {

class Kopya : public Ortam {};

using Where = files::CopyFailure::Where;

files::File kopya_ac(const fs::path& p, int flags) {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) ADD_FAILURE() << "cannot open " << p;
    return files::File(fd);
}

struct KopyaUcu {
    files::CopyResult<> sonuc;
    std::vector<std::uint64_t> ilerleme;
    std::optional<files::Sha256::Digest> ozet;
};

struct KopyaSonucu {
    KopyaUcu gonderen, alan;
    // Pieces the sender lent to the stream, and how many of them changed
    // before the stream let go of them.
    std::size_t odunc_verilen = 0;
    std::size_t odunc_bozulan = 0;
};

// Sends `n` bytes of the file at `kaynak` into the file at `hedef` through an
// in-memory stream of the given capacity, both ends with a digest. `gonder_dur`
// and `al_dur` are the two ends' stop flags; `alan_durdurur` makes the
// receiving end stop the stream after its first piece instead of copying.
KopyaSonucu kopyala(files::File kaynak, files::File hedef, std::uint64_t n, std::size_t kapasite,
                    const std::atomic<bool>* gonder_dur = nullptr, const std::atomic<bool>* al_dur = nullptr,
                    bool alan_durdurur = false) {
    auto [g, a] = bellek::akis(kapasite);
    KopyaSonucu s;
    calistir([](bellek::Gonderen& g, bellek::Alan& a, files::File& kaynak, files::File& hedef, std::uint64_t n,
                const std::atomic<bool>* gd, const std::atomic<bool>* ad, bool durdur,
                KopyaSonucu& s) -> asio::awaitable<void> {
        files::Sha256 gsha, asha;
        auto gonder = [&]() -> asio::awaitable<void> {
            files::CopyOptions o;
            o.sha = &gsha;
            o.stop = gd;
            o.progress = [&](std::uint64_t k) { s.gonderen.ilerleme.push_back(k); };
            s.gonderen.sonuc = co_await files::file_to_stream(kaynak, n, g, std::move(o));
            // A failed sender drops its stream, which ends it where it stands.
            (void)g.finish();
            if (s.gonderen.sonuc) s.gonderen.ozet = gsha.finish();
        };
        auto al = [&]() -> asio::awaitable<void> {
            if (durdur) {
                std::vector<std::uint8_t> ilk(files::kChunk);
                (void)co_await a.read_exact(ilk);
                a.stop(7);
                s.alan.sonuc = files::CopyResult<>{};
                co_return;
            }
            files::CopyOptions o;
            o.sha = &asha;
            o.stop = ad;
            o.progress = [&](std::uint64_t k) { s.alan.ilerleme.push_back(k); };
            s.alan.sonuc = co_await files::stream_to_file(a, hedef, n, std::move(o));
            if (s.alan.sonuc) s.alan.ozet = asha.finish();
        };
        co_await (gonder() && al());
    }(*g, *a, kaynak, hedef, n, gonder_dur, al_dur, alan_durdurur, s));
    const auto boru = a->boru();
    g.reset();  // lets go of what it still held, checking it
    std::lock_guard l(boru->mu);
    s.odunc_verilen = boru->odunc_verilen;
    s.odunc_bozulan = boru->odunc_bozulan;
    return s;
}

bool artan(const std::vector<std::uint64_t>& v) {
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i] <= v[i - 1]) return false;
    return true;
}

TEST_F(Kopya, BytesAndDigestArriveInOrderAcrossPieceBoundaries) {
    constexpr std::size_t P = files::kChunk;
    struct Durum {
        std::uint64_t boyut;
        std::size_t kapasite;  // of the stream between the ends
    };
    const std::vector<Durum> durumlar = {
        {0, 65536},         {1, 65536},          {P - 1, 65536},
        {P, 65536},         {P + 1, 65536},      {3 * P + 12345, 65536},
        {3 * P + 12345, 4 * P},  // the sender never waits for the receiver
    };
    for (const auto& d : durumlar) {
        const std::string ad = std::to_string(d.boyut) + " bytes, stream " + std::to_string(d.kapasite);
        const Bytes veri = rastgele(d.boyut, static_cast<std::uint32_t>(d.boyut));
        yaz(kok / "kaynak", veri);
        auto s = kopyala(kopya_ac(kok / "kaynak", O_RDONLY), kopya_ac(kok / "hedef", O_WRONLY | O_CREAT | O_TRUNC),
                         d.boyut, d.kapasite);
        ASSERT_TRUE(s.gonderen.sonuc) << ad << ": " << s.gonderen.sonuc.error().error.to_string();
        ASSERT_TRUE(s.alan.sonuc) << ad << ": " << s.alan.sonuc.error().error.to_string();
        EXPECT_EQ(oku(kok / "hedef"), veri) << ad;
        ASSERT_TRUE(s.gonderen.ozet && s.alan.ozet) << ad;
        EXPECT_EQ(*s.gonderen.ozet, sha(veri)) << ad;
        EXPECT_EQ(*s.alan.ozet, sha(veri)) << ad;
        for (const auto* il : {&s.gonderen.ilerleme, &s.alan.ilerleme}) {
            EXPECT_TRUE(artan(*il)) << ad;
            EXPECT_EQ(il->empty() ? 0 : il->back(), d.boyut) << ad;
            // One report per piece.
            EXPECT_EQ(il->size(), (d.boyut + P - 1) / P) << ad;
        }
        // Every piece is lent, and none is touched again while the stream
        // (here a slow reader) still holds it.
        EXPECT_EQ(s.odunc_verilen, (d.boyut + P - 1) / P) << ad;
        EXPECT_EQ(s.odunc_bozulan, 0u) << ad;
    }
}

TEST_F(Kopya, EveryEarlyEndSaysWhereAndKeepsWhatArrived) {
    constexpr std::size_t P = files::kChunk;
    const Bytes veri = rastgele(3 * P + 100);
    const std::atomic<bool> kalkik{true};
    struct Durum {
        std::string ad;
        std::uint64_t dosyada;  // bytes in the source file
        bool hedef_salt_okunur = false;
        const std::atomic<bool>* gonder_dur = nullptr;
        const std::atomic<bool>* al_dur = nullptr;
        bool alan_durdurur = false;
        std::size_t kapasite;           // of the stream between the ends
        std::optional<Where> gonderen;  // nothing: the sender succeeds
        std::optional<Where> alan;
        std::uint64_t hedefte;  // bytes in the target file afterwards
    };
    const std::vector<Durum> durumlar = {
        // The file ends inside the third piece: two pieces go out, then the
        // stream ends short and the receiver keeps them.
        {"source shorter than promised", 2 * P + 10, false, nullptr, nullptr, false, 8 * P, Where::ShortFile,
         Where::Stream, 2 * P},
        {"source empty", 0, false, nullptr, nullptr, false, 8 * P, Where::ShortFile, Where::Stream, 0},
        // The receiver stops the stream after one piece while the sender
        // waits for room: its write fails instead of waiting forever.
        {"receiver stops the stream", 3 * P + 100, false, nullptr, nullptr, true, P, Where::Stream, std::nullopt, 0},
        // The first piece cannot be written: the copy ends there, though the
        // second was already taken from the stream.
        {"target not writable", 3 * P + 100, true, nullptr, nullptr, false, 8 * P, std::nullopt, Where::File, 0},
        {"sender's flag up before the start", 3 * P + 100, false, &kalkik, nullptr, false, 8 * P, Where::Stopped,
         Where::Stream, 0},
        // Nothing is taken from the stream before the flag is looked at.
        {"receiver's flag up before the start", 3 * P + 100, false, nullptr, &kalkik, false, 8 * P, std::nullopt,
         Where::Stopped, 0},
    };
    for (const auto& d : durumlar) {
        yaz(kok / "kaynak", Bytes(veri.begin(), veri.begin() + static_cast<std::ptrdiff_t>(d.dosyada)));
        yaz(kok / "hedef", Bytes{});
        auto s = kopyala(kopya_ac(kok / "kaynak", O_RDONLY),
                         kopya_ac(kok / "hedef", d.hedef_salt_okunur ? O_RDONLY : O_WRONLY | O_TRUNC), veri.size(),
                         8 * P, d.gonder_dur, d.al_dur, d.alan_durdurur);
        if (d.gonderen) {
            ASSERT_FALSE(s.gonderen.sonuc) << d.ad;
            EXPECT_EQ(s.gonderen.sonuc.error().where, *d.gonderen) << d.ad;
        } else if (!d.al_dur) {
            EXPECT_TRUE(s.gonderen.sonuc) << d.ad;
        }
        if (d.alan) {
            ASSERT_FALSE(s.alan.sonuc) << d.ad;
            EXPECT_EQ(s.alan.sonuc.error().where, *d.alan) << d.ad;
        } else {
            EXPECT_TRUE(s.alan.sonuc) << d.ad;
        }
        if (d.hedef_salt_okunur) {
            EXPECT_EQ(s.alan.sonuc.error().error.to_string(), files::system_text(EBADF)) << d.ad;
        }
        EXPECT_EQ(s.odunc_bozulan, 0u) << d.ad;
        const Bytes hedefte = oku(kok / "hedef");
        EXPECT_EQ(hedefte.size(), d.hedefte) << d.ad;
        EXPECT_TRUE(std::equal(hedefte.begin(), hedefte.end(), veri.begin())) << d.ad;
    }
}

}  // namespace
