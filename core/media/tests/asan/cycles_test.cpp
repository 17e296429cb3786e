// Starting and stopping senders and the receiver while audio flows, built
// with AddressSanitizer over the audio code: no callback may reach a freed
// consumer or producer, and nothing may be left behind.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/media/audio.hpp"
#include "core/media/tests/sahte_baglanti.hpp"
#include "tests/support/medya.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using namespace medya;
using testsupport::eventually;
using testsupport::GeciciKlasor;

class StartStop : public PulseTesti {};

bool audio_threads_gone() {
    for (const auto& n : is_parcaciklari())
        if (n.starts_with("zeltrix-ses") || n == "zeltrix.audio" || n == "threaded-ml") return false;
    return true;
}

TEST_F(StartStop, HundredCyclesOfSendersAndReceiverUnderLoadLeaveNothingBehind) {
    std::string neden;
    auto* pulse = PulseSunucu::paylasilan(neden);
    GeciciKlasor k;
    dosyaya_yaz(k.yol() / "ton.raw", sinus(60, 1000, 0.5f, 2));
    auto player = cal("a", k.yol() / "ton.raw");
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(audio_threads_gone());
    {
        auto conn = std::make_shared<SahteBaglanti>();
        auto s = audio::OturumSesi::yeni(conn);
        // The peer's audio keeps arriving, and the session timer keeps
        // adapting, through every cycle.
        std::atomic<bool> stop{false};
        std::thread peer([&] {
            auto enc = audio::Kodlayici::yeni(2, false, 64000);
            const auto tone = sinus(0.02, 1000, 0.5f, 2);
            auto packet = enc->kodla(tone);
            const std::vector<std::uint8_t> p(packet->begin(), packet->end());
            for (std::uint32_t n = 1; !stop.load(); ++n) {
                s->datagram(audio::datagram_yap(n % 4 ? proto::AudioSource::System : proto::AudioSource::Mic, 2, n, p));
                if (n % 8 == 0) {
                    s->uyarla();
                    s->duzey_ayarla(float(n % 15) / 10.0f);
                }
                std::this_thread::sleep_for(2ms);  // the fake peer's pace: a packet every 2 ms
            }
        });
        for (int cycle = 0; cycle < 100; ++cycle) {
            SCOPED_TRACE(cycle);
            s->alma_izni(true);
            ASSERT_TRUE(s->sistem(true));
            ASSERT_TRUE(s->mikrofon(true));
            const auto before = conn->sent_count();
            ASSERT_TRUE(eventually([&] { return conn->sent_count() > before + 1 && s->alici_calisiyor(); }));
            conn->set_lost(std::uint64_t(cycle));
            if (cycle % 2) {
                s->alma_izni(false);
                ASSERT_TRUE(s->sistem(false));
                ASSERT_TRUE(s->mikrofon(false));
            } else {
                ASSERT_TRUE(s->mikrofon(false));
                ASSERT_TRUE(s->sistem(false));
                s->alma_izni(false);
            }
            EXPECT_EQ(s->durum(), std::make_pair(false, false));
        }
        // Left running on purpose: dropping the session stops them.
        s->alma_izni(true);
        ASSERT_TRUE(s->sistem(true));
        ASSERT_TRUE(eventually([&] { return s->alici_calisiyor(); }));
        stop = true;
        peer.join();
    }
    EXPECT_TRUE(eventually(audio_threads_gone));
    EXPECT_TRUE(eventually([&] { return pulse->akis_sayisi() == 0; }));
}

}  // namespace
