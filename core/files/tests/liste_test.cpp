// File lists (collect/walk) and the framed headers of file streams.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "core/files/files.hpp"
#include "core/files/tests/bellek.hpp"
#include "core/files/tests/ortam.hpp"
#include "proto/frame.hpp"

using namespace dosyatest;
using namespace asio::experimental::awaitable_operators;

namespace {

// Checks what files::collect makes of a set of paths, and how framed headers are read and written.
// The list tests build a small tree under kok with yaz, collect it and compare names, entry paths
// and the byte total. The header tests push hand-made bytes through a bellek stream pair and read
// them back with read_header or read_framed, so a frame's length and its body can disagree. The
// last test goes the other way: it lets open_file_stream write and looks at the single writes.
class Liste : public Ortam {};

// Marks directories with a trailing slash, so one comparison of strings covers path, order and
// kind of entry.
std::vector<std::string> yollar(const files::SendList& l) {
    std::vector<std::string> out;
    for (const auto& e : l.entries) out.push_back(e.entry.path + (e.entry.is_dir ? "/" : ""));
    return out;
}

TEST_F(Liste, WalksPreOrderInByteOrderAndSkipsLinksAndSpecialFiles) {
    const fs::path p = kok / "Photos";
    yaz(p / "b.jpg", "bb");
    yaz(p / "sub" / "a.jpg", "a");
    yaz(p / "ab.txt", "x");
    yaz(p / "ab", "y");
    yaz(p / "Zeta", "z");
    fs::create_directories(p / "bos");
    fs::create_symlink(p / "b.jpg", p / "bag");
    // Opening a FIFO for reading blocks until a writer comes, so a walk that opened this one would
    // hang the test.
    ASSERT_EQ(::mkfifo((p / "boru").c_str(), 0600), 0);

    auto l = files::collect({p});
    ASSERT_TRUE(l) << l.error().to_string();
    EXPECT_EQ(l->names, std::vector<std::string>{"Photos"});
    // Byte order puts 'Z' (0x5A) before 'a' (0x61), "ab" before the longer "ab.txt", and "b.jpg"
    // before "bos" because '.' is less than 'o'. A directory comes right before its own contents.
    EXPECT_EQ(yollar(*l), (std::vector<std::string>{"Photos/", "Photos/Zeta", "Photos/ab", "Photos/ab.txt",
                                                    "Photos/b.jpg", "Photos/bos/", "Photos/sub/", "Photos/sub/a.jpg"}));
    // Two bytes of b.jpg plus one each of a.jpg, ab.txt, ab and Zeta. The link to b.jpg does not
    // count it a second time.
    EXPECT_EQ(l->total, 6u);
    for (const auto& e : l->entries) EXPECT_EQ(e.local_path.has_value(), !e.entry.is_dir);
}

TEST_F(Liste, TopLevelLinkKeepsItsNameButGivesNoEntry) {
    yaz(kok / "gercek.txt", "abc");
    fs::create_symlink(kok / "gercek.txt", kok / "bag");
    fs::create_directories(kok / "bos");
    auto l = files::collect({kok / "bag", kok / "bos"});
    ASSERT_TRUE(l);
    // names follows the paths given and entries what was found, so the two can differ in length
    // and must not be matched by index.
    EXPECT_EQ(l->names, (std::vector<std::string>{"bag", "bos"}));
    EXPECT_EQ(yollar(*l), std::vector<std::string>{"bos/"});
    EXPECT_EQ(l->total, 0u);
}

TEST_F(Liste, NonUtf8NameIsShownLossyButReadFromItsRealPath) {
    // The byte 0xFF cannot occur in UTF-8, so this name has no faithful text form.
    const std::string ham = std::string("k\xFF") + "t";
    yaz(kok / "d" / ham, "veri");
    auto l = files::collect({kok / "d"});
    ASSERT_TRUE(l);
    ASSERT_EQ(l->entries.size(), 2u);
    // EF BF BD is U+FFFD in UTF-8, put in place of the bad byte; entry 0 is the directory "d"
    // itself.
    EXPECT_EQ(l->entries[1].entry.path, "d/k\xEF\xBF\xBDt");
    EXPECT_EQ(*l->entries[1].local_path, kok / "d" / ham);
}

TEST_F(Liste, PathWithoutFinalNameFailsTheWholeList) {
    yaz(kok / "a.txt", "a");
    // None of these ends in a name an entry could carry. The valid a.txt beside them does not
    // rescue the list.
    for (const char* yol : {"/", "..", ""}) {
        auto l = files::collect({kok / "a.txt", fs::path(yol)});
        ASSERT_FALSE(l) << yol;
        EXPECT_EQ(l.error().to_string(), std::string("geçersiz yol: ") + yol);
    }
    // This path has a final name but does not exist, which also fails the call.
    auto l = files::collect({kok / "yok"});
    ASSERT_FALSE(l);
}

// ---- headers ----

std::vector<std::uint8_t> cerceve(std::uint32_t n, std::vector<std::uint8_t> govde) {
    // Makes room for the four length bytes in front of the body. n is taken as given and need not
    // match: cerceve(20, ok) announces 20 bytes but carries 10.
    govde.insert(govde.begin(), 4, 0);
    proto::store_be32(govde.data(), n);
    return govde;
}

struct Durum {
    std::string ad;
    std::vector<std::uint8_t> bayt;
    std::optional<std::string> hata;  // nothing: decodes
};

TEST(BaslikOkuma, RefusesBadHeadersAndIgnoresTrailingBytes) {
    // id=1, kind, names=["a"], entries=[{"a", size 5, is_dir}]
    auto govde = [](std::uint8_t kind, std::uint8_t is_dir) {
        // In turn: id, kind, name count, name length, name, entry count, path length, path, size,
        // is_dir. Each number is below 128 and so takes one varint byte.
        return std::vector<std::uint8_t>{1, kind, 1, 1, 'a', 1, 1, 'a', 5, is_dir};
    };
    auto ok = govde(1, 0);
    auto fazla = ok;
    fazla.insert(fazla.end(), {9, 9, 9});
    // Ten varint bytes carry 70 bits. Nine fill bits 0 to 62, so the tenth may add just bit 63,
    // and the value 2 overflows a u64.
    std::vector<std::uint8_t> uzun_u64 = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0, 0, 0};
    // After id 1 comes a u32 in five bytes. The fifth has room for bits 28 to 31, at most 15, so
    // 16 overflows.
    std::vector<std::uint8_t> uzun_u32 = {1, 0x80, 0x80, 0x80, 0x80, 0x10, 0, 0};
    // The name count is 2^56 - 1 with no byte left after it; the decoder has to run out of input,
    // not reserve room for that many names.
    std::vector<std::uint8_t> cok_sayi = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF next; 0x28 is not one.
    std::vector<std::uint8_t> kotu_utf8 = {1, 0, 1, 2, 0xC3, 0x28, 0};
    // The last two rows pin the limit of 64 MiB (67'108'864). At the limit the length passes and
    // the missing body is what fails; one more fails on the length alone.
    const std::vector<Durum> durumlar = {
        {"decodes", cerceve(static_cast<std::uint32_t>(ok.size()), ok), std::nullopt},
        {"trailing bytes", cerceve(static_cast<std::uint32_t>(fazla.size()), fazla), std::nullopt},
        {"kind 2", cerceve(10, govde(2, 0)), "proto.unknown_variant"},
        {"bool 2", cerceve(10, govde(1, 2)), "proto.invalid_bool"},
        {"tenth u64 byte 2", cerceve(13, uzun_u64), "proto.malformed_varint"},
        {"fifth u32 byte 16", cerceve(8, uzun_u32), "proto.malformed_varint"},
        {"count beyond the body", cerceve(10, cok_sayi), "proto.unexpected_end"},
        {"invalid UTF-8", cerceve(7, kotu_utf8), "proto.invalid_utf8"},
        {"cut inside the body", cerceve(20, ok), core::kStreamEnded},
        {"largest length accepted", cerceve(67'108'864, {}), core::kStreamEnded},
        {"one more refused", cerceve(67'108'865, {}), "proto.frame_too_large"},
    };
    for (const auto& d : durumlar) {
        auto [g, a] = bellek::akis();
        auto sonuc = calistir([](bellek::Gonderen& g, bellek::Alan& a,
                                 std::vector<std::uint8_t> b) -> asio::awaitable<core::Result<files::FileListHeader>> {
            auto w = co_await g.write_all(b);
            if (!w) co_return tl::unexpected(w.error());
            (void)g.finish();
            // The stream is finished before the read starts, so a short body shows up as an ended
            // stream and not as a wait for more bytes.
            co_return co_await files::read_header(a);
        }(*g, *a, d.bayt));
        if (!d.hata) {
            ASSERT_TRUE(sonuc) << d.ad << ": " << sonuc.error().to_string();
            EXPECT_EQ(sonuc->id, 1u);
            EXPECT_EQ(sonuc->kind, files::FileListKind::Send);
            EXPECT_EQ(sonuc->entries.at(0).size, 5u) << d.ad;
        } else {
            ASSERT_FALSE(sonuc) << d.ad;
            EXPECT_EQ(sonuc.error().kind(), *d.hata) << d.ad << ": " << sonuc.error().to_string();
        }
    }
}

TEST(BaslikOkuma, OversizedLengthNamesTheLengthAndReadsNoBody) {
    auto [g, a] = bellek::akis();
    // Taken before the read, to count afterwards how many bytes were consumed.
    auto boru = a->boru();
    auto sonuc = calistir([](bellek::Gonderen& g, bellek::Alan& a) -> asio::awaitable<core::Result<proto::GetHeader>> {
        auto b = cerceve(67'108'865, {1, 2, 3});
        (void)co_await g.write_all(b);
        co_return co_await files::read_framed<proto::GetHeader>(a);
    }(*g, *a));
    ASSERT_FALSE(sonuc);
    EXPECT_EQ(sonuc.error().to_string(), "çerçeve çok büyük: 67108865");
    // Just the length prefix; the three body bytes stay unread.
    EXPECT_EQ(boru->okunan, 4u);
}

TEST(BaslikYazma, KindByteAloneThenTheFrameInOneWriteAtLowPriority) {
    auto [a, b] = bellek::cift();
    proto::GetHeader h{7, "x.bin", 10, 4};
    auto s = calistir(files::open_file_stream(*a, proto::StreamKind::Download, h));
    ASSERT_TRUE(s);
    auto* g = static_cast<bellek::Gonderen*>(s->get());
    EXPECT_EQ(g->oncelik, -1);
    // The first write is the kind byte alone, the second the four length bytes and the body
    // together.
    EXPECT_EQ(g->yazimlar, (std::vector<std::size_t>{1, 4 + proto::encode(h).size()}));
    auto gelen = calistir(b->accept_uni());
    ASSERT_TRUE(gelen);
    // The kind byte stands outside the frame and has to be taken off first, or read_framed would
    // count it as part of the length.
    auto kind = calistir(files::read_kind(**gelen));
    EXPECT_EQ(kind, std::optional<std::uint8_t>(5));
    auto okunan = calistir(files::read_framed<proto::GetHeader>(**gelen));
    ASSERT_TRUE(okunan);
    EXPECT_EQ(*okunan, h);
}

}  // namespace
