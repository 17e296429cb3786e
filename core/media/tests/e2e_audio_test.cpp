// End to end: a tone played into sink "a" is captured by this process's
// system-audio sender, carried as Opus datagrams over a real QUIC connection
// on loopback to a second process, and played there into sink "b".
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/media/audio.hpp"
#include "core/media/audio_net.hpp"
#include "core/net/quic.hpp"
#include "core/net/udp.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/medya.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/process.hpp"
#include "core/net/tests/run_util.hpp"
#include "core/net/tls.hpp"

namespace {

using namespace std::chrono_literals;
using namespace medya;
using testsupport::eventually;
using testsupport::GeciciKlasor;

// Passes everything to the QUIC connection and keeps the first datagrams.
class Kaydeden : public audio::Baglanti {
public:
    explicit Kaydeden(std::shared_ptr<audio::QuicBaglanti> inner) : inner_(std::move(inner)) {}
    std::optional<std::size_t> max_datagram_size() const override { return inner_->max_datagram_size(); }
    core::Result<void> send_datagram(std::span<const std::uint8_t> b) override {
        {
            std::lock_guard lock(mu_);
            if (first_.size() < 100) first_.emplace_back(b.begin(), b.end());
        }
        return inner_->send_datagram(b);
    }
    std::uint64_t lost_packets() const override { return inner_->lost_packets(); }
    std::chrono::nanoseconds rtt() const override { return inner_->rtt(); }
    std::vector<std::vector<std::uint8_t>> first() {
        std::lock_guard lock(mu_);
        return first_;
    }

private:
    std::shared_ptr<audio::QuicBaglanti> inner_;
    std::mutex mu_;
    std::vector<std::vector<std::uint8_t>> first_;
};

// Records b.monitor until `ms` of audio are in, then returns the left channel.
std::vector<float> dinle(const std::filesystem::path& raw, std::size_t ms) {
    auto rec = kaydet("b.monitor", raw);
    std::vector<float> left;
    eventually(
        [&] {
            left = kanal(dosyadan_oku(raw), 2, 0);
            return left.size() >= ms * 48;
        },
        10s);
    return left;
}

class AudioEndToEnd : public PulseTesti {};

TEST_F(AudioEndToEnd, ToneFromSinkAPlaysInSinkBOfAnotherProcess) {
    GeciciKlasor k;
    dosyaya_yaz(k.yol() / "ton.raw", sinus(20, 1000, 0.5f, 2));
    auto player = cal("a", k.yol() / "ton.raw");
    ASSERT_NE(player, nullptr);

    testutil::rt();
    core::init_crypto();
    auto identity = tls::generate_identity();
    ASSERT_TRUE(identity);
    auto scfg = tls::server_config(*identity, "qoruzak-session/1");
    ASSERT_TRUE(scfg);
    auto server = net::endpoint(*net::bind_udp(0), *scfg);
    ASSERT_TRUE(server) << server.error().to_string();
    testsupport::Child peer({ZX_SES_UCU, std::to_string(server->local_addr().port()), "b"},
                            testsupport::reading_lines());
    auto accepted = testutil::run(server->accept());
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    ASSERT_TRUE(peer.line_starting("bagli", 10s).has_value());
    net::Connection conn = *accepted;

    auto quic = std::make_shared<audio::QuicBaglanti>(conn);
    auto kayit = std::make_shared<Kaydeden>(quic);
    auto ses = audio::OturumSesi::yeni(kayit);
    ASSERT_TRUE(ses->sistem(true));

    // The receiver starts with the first datagram and plays once three are
    // queued: from the tone's onset on, skip 200 ms.
    const auto heard = dinle(k.yol() / "1.raw", 2000);
    const auto onset = ilk_ses(heard, 0.05f);
    ASSERT_TRUE(onset.has_value()) << "nothing reached sink b";
    ASSERT_GE(heard.size(), *onset + 9600 + 4800) << "the tone came too late";
    const auto tone = en_temiz_ton(heard, *onset + 9600, 1000);
    EXPECT_NEAR(db(tone.genlik / 0.5), 0.0, 1.5) << tone.genlik;
    EXPECT_LT(tone.artik_db, -30.0);

    // Statistics of the connection reach the adaptation.
    testutil::run(quic->yenile());
    EXPECT_GT(quic->rtt().count(), 0);
    ses->uyarla();

    // Commands to the other process, each answered once applied.
    auto bi = testutil::run(conn.open_bi());
    ASSERT_TRUE(bi);
    auto& [tx, rx] = *bi;
    auto komut = [&](std::uint8_t c) {
        EXPECT_TRUE(testutil::run(tx.write_all(std::span(&c, 1))));
        std::uint8_t ack = 0;
        EXPECT_TRUE(testutil::run(rx.read_exact(std::span(&ack, 1))));
        EXPECT_EQ(ack, c);
    };

    komut('L');
    const auto half = en_temiz_ton(dinle(k.yol() / "2.raw", 800), 9600, 1000);
    EXPECT_NEAR(db(half.genlik / 0.25), 0.0, 1.5) << half.genlik;

    komut('S');
    const auto off = dinle(k.yol() / "3.raw", 600);
    EXPECT_LT(en_buyuk_genlik(off, 9600, 1000), 0.001);

    // Every datagram carried the header, numbered from 1.
    const auto sent = kayit->first();
    ASSERT_GE(sent.size(), 50u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& d = sent[i];
        ASSERT_GT(d.size(), audio::kBaslikBoyu);
        EXPECT_EQ(d[0], 1);
        EXPECT_EQ(d[1], 1);
        EXPECT_EQ(d[2], 2);
        const std::uint32_t seq = std::uint32_t(d[3]) << 24 | std::uint32_t(d[4]) << 16 | std::uint32_t(d[5]) << 8 | d[6];
        EXPECT_EQ(seq, i + 1);
        EXPECT_EQ(d[7] | d[8] | d[9] | d[10], 0);
    }

    ASSERT_TRUE(ses->sistem(false));
    conn.close(0, "bye");
}

}  // namespace
