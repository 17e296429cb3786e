// Session audio against the private PulseAudio: senders capture the default
// sink's monitor or the default source and send datagrams on a stand-in
// connection; the receiver plays datagrams into the default sink.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/media/audio.hpp"
#include "core/base/log.hpp"
#include "core/media/tests/sahte_baglanti.hpp"
#include "tests/support/medya.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using namespace medya;
using testsupport::eventually;
using testsupport::GeciciKlasor;

// Fixture on a PulseAudio server shared between tests, which is why the tear-down waits until no
// stream is left on it: the next test must start from zero. The folder and the tone file in it (10
// s of 1 kHz at amplitude 0.5, stereo) belong to one test.
class SessionAudio : public PulseTesti {
protected:
    void SetUp() override {
        PulseTesti::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the set-up would carry on.
        if (HasFatalFailure()) return;
        std::string neden;
        pulse_ = PulseSunucu::paylasilan(neden);
        dosyaya_yaz(klasor_.yol() / "ton.raw", sinus(10, 1000, 0.5f, 2));
    }
    void TearDown() override {
        // Nothing of a test may outlive it.
        EXPECT_TRUE(eventually([] {
            // Runs after the test body's locals are gone, so a thread still carrying this name
            // prefix was left behind by a destroyed session. Polling gives threads that are just
            // ending time to disappear.
            for (const auto& n : is_parcaciklari())
                if (n.starts_with("zeltrix-ses")) return false;
            return true;
        }));
        // Tear-down also runs when SetUp gave up early, and then the pointer is still null.
        if (pulse_ != nullptr) {
            EXPECT_TRUE(eventually([&] { return pulse_->akis_sayisi() == 0; }));
        }
    }
    std::unique_ptr<testsupport::Child> ton_cal() { return cal("a", klasor_.yol() / "ton.raw"); }

    PulseSunucu* pulse_ = nullptr;
    GeciciKlasor klasor_;
};

// Decodes the payloads of datagrams into one channel of samples.
std::vector<float> coz(const std::vector<std::vector<std::uint8_t>>& datagrams, std::uint8_t channels) {
    // One decoder takes the whole run in order, because Opus carries state from packet to packet.
    auto dec = audio::Cozucu::yeni(channels);
    // Room for 960 frames per channel, which is 20 ms at 48 kHz, the length of one packet here.
    std::vector<float> out(channels * 960), all;
    for (const auto& d : datagrams) {
        // The header is cut off first, as the decoder takes the bare Opus packet. The result
        // counts frames per channel, hence the multiplication below; a packet that fails to decode
        // adds nothing, so later samples move forward.
        auto n = dec->coz(std::span(d).subspan(audio::kBaslikBoyu), out);
        if (n) all.insert(all.end(), out.begin(), out.begin() + std::ptrdiff_t(*n * channels));
    }
    return kanal(all, channels, 0);
}

TEST_F(SessionAudio, SystemAudioSenderSendsTheSinksSoundNumberedFromOne) {
    auto player = ton_cal();
    auto conn = std::make_shared<SahteBaglanti>(256);  // the smallest size that carries audio
    auto s = audio::OturumSesi::yeni(conn);
    ASSERT_TRUE(s->sistem(true));
    EXPECT_EQ(s->durum(), std::make_pair(true, false));
    ASSERT_TRUE(eventually([&] {
        auto left = coz(conn->sent(), 2);
        auto start = ilk_ses(left, 0.1f);
        // The measurement further down skips 4800 samples after the tone's start and then reads
        // 9600, so at least 14400 samples (300 ms) must follow the start.
        return start && left.size() > *start + 9600 + 4800;
    }));
    // Starting an active slot leaves the running sender alone.
    ASSERT_TRUE(s->sistem(true));
    // Waiting for more datagrams after the second start makes the numbering check below cover it:
    // a restarted sender would begin at 1 again and break the sequence.
    const auto before = conn->sent_count();
    ASSERT_TRUE(eventually([&] { return conn->sent_count() > before + 5; }));
    const auto sent = conn->sent();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(seq_of(sent[i]), i + 1) << "datagram " << i;
        // Byte 1 holds the source (1 for system sound, 2 for the microphone) and byte 2 the
        // channel count.
        EXPECT_EQ(sent[i][1], 1);
        EXPECT_EQ(sent[i][2], 2);
        EXPECT_LE(sent[i].size(), audio::kBaslikBoyu + audio::kEnBuyukPaket);
    }
    const auto left = coz(sent, 2);
    const auto start = *ilk_ses(left, 0.1f);
    // The first 100 ms are left out so the onset does not disturb the reading. A strong 1000 Hz
    // and almost no 3000 Hz show that the tone arrived undistorted, not merely that something loud
    // did.
    EXPECT_NEAR(genlik(left, start + 4800, 9600, 1000), 0.5, 0.05);
    EXPECT_LT(genlik(left, start + 4800, 9600, 3000), 0.01);

    ASSERT_TRUE(s->sistem(false));
    EXPECT_EQ(s->durum(), std::make_pair(false, false));
    // The encoder thread has to be gone before the count is taken, or a last datagram could still
    // raise it.
    ASSERT_TRUE(eventually([] { return adli_sayisi("zeltrix-ses-kod") == 0; }));
    const auto after = conn->sent_count();
    ASSERT_TRUE(s->sistem(false));
    EXPECT_EQ(conn->sent_count(), after);
}

TEST_F(SessionAudio, MicrophoneSenderSendsMonoFromTheDefaultSource) {
    auto player = ton_cal();
    auto conn = std::make_shared<SahteBaglanti>();
    auto s = audio::OturumSesi::yeni(conn);
    ASSERT_TRUE(s->mikrofon(true));
    EXPECT_EQ(s->durum(), std::make_pair(false, true));
    ASSERT_TRUE(eventually([&] {
        auto left = coz(conn->sent(), 1);
        auto start = ilk_ses(left, 0.1f);
        return start && left.size() > *start + 9600 + 4800;
    }));
    const auto sent = conn->sent();
    // Indexing is fine here because the wait above already decoded samples from this list.
    EXPECT_EQ(seq_of(sent[0]), 1u);
    EXPECT_EQ(sent[0][1], 2);
    EXPECT_EQ(sent[0][2], 1);
    const auto mono = coz(sent, 1);
    EXPECT_NEAR(genlik(mono, *ilk_ses(mono, 0.1f) + 4800, 9600, 1000), 0.5, 0.05);
    ASSERT_TRUE(s->mikrofon(false));
    EXPECT_EQ(s->durum(), std::make_pair(false, false));
}

TEST_F(SessionAudio, AFailedEncoderLeavesTheSlotEmptyAndOpensNothing) {
    audio::OturumSesi::Secenekler sec;
    std::atomic<int> asked{0};
    // Stands in for the encoder factory, counting the requests and refusing each one. The counter
    // is captured by reference and is declared before the session, so it outlives it.
    sec.kodlayici_yap = [&](std::uint8_t, bool, std::uint32_t) -> core::Result<audio::Kodlayici> {
        ++asked;
        return core::fail("Opus kodlayıcı kurulamadı: zorlandı");
    };
    auto conn = std::make_shared<SahteBaglanti>();
    auto s = audio::OturumSesi::yeni(conn, sec);
    auto r = s->sistem(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Opus kodlayıcı kurulamadı: zorlandı");
    // One request means a failed start is reported to the caller and not retried.
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(s->durum(), std::make_pair(false, false));
    EXPECT_EQ(pulse_->akis_sayisi(), 0);
    EXPECT_EQ(adli_sayisi("zeltrix-ses-kod"), 0);
    EXPECT_FALSE(s->mikrofon(true));
    // The microphone goes through the same factory, and the earlier failure does not block it: 1 +
    // 1 = 2.
    EXPECT_EQ(asked.load(), 2);
    EXPECT_EQ(s->durum(), std::make_pair(false, false));
}

TEST_F(SessionAudio, AdaptationStepsOnlyActiveSendersAndItsControllersSurviveRestarts) {
    auto conn = std::make_shared<SahteBaglanti>();
    auto s = audio::OturumSesi::yeni(conn);
    ASSERT_TRUE(s->sistem(true));
    EXPECT_EQ(s->gonderici_hizi(false), 64000u);
    conn->set_lost(3);
    s->uyarla();
    // A step that sees new losses multiplies the rate by 0.8: 64000 becomes 51200.
    EXPECT_EQ(s->gonderici_hizi(false), 51200u);
    // With no microphone sender running there is no rate to report, and the step did not create
    // one.
    EXPECT_FALSE(s->gonderici_hizi(true).has_value());
    // A new sender starts from its fixed rate; its controller's first step
    // compares against no loss at all, so the losses so far lower it.
    ASSERT_TRUE(s->mikrofon(true));
    EXPECT_EQ(s->gonderici_hizi(true), 32000u);
    s->uyarla();
    EXPECT_EQ(s->gonderici_hizi(true), 25600u);
    EXPECT_EQ(s->gonderici_hizi(false), 51200u);  // no new loss, no raise within 2 s
    // Restarted, the system sender begins at 64000 again, but its controller
    // continues from 51200.
    ASSERT_TRUE(s->sistem(false));
    ASSERT_TRUE(s->sistem(true));
    EXPECT_EQ(s->gonderici_hizi(false), 64000u);
    // The count is a running total, so going from 3 to 4 means one new loss. Both controllers step
    // down from their own last value: 51200 to 40960 and 25600 to 20480.
    conn->set_lost(4);
    s->uyarla();
    EXPECT_EQ(s->gonderici_hizi(false), 40960u);
    EXPECT_EQ(s->gonderici_hizi(true), 20480u);
}

// Sends a 1 kHz tone to the session as datagrams, paced like a real sender.
class Besleyici {
public:
    // The thread starts in the constructor's body, when the members it uses, including those
    // declared after it, are already initialised.
    Besleyici(std::shared_ptr<audio::OturumSesi> s, float amplitude = 0.5f) : s_(std::move(s)) {
        thread_ = std::thread([this, amplitude] {
            auto k = audio::Kodlayici::yeni(2, false, 128000);
            const auto tone = sinus(1, 1000, amplitude, 2);
            std::uint32_t seq = 0;
            auto next = std::chrono::steady_clock::now();
            while (!stop_.load()) {
                // The one-second tone holds 50 pieces of 960 stereo frames (1920 values). Piece 50
                // wraps to offset 0, and as each piece spans 20 whole cycles of 1 kHz, the loop
                // has no jump in it.
                const std::size_t off = (seq % 50) * 1920;
                auto p = k->kodla(std::span(tone).subspan(off, 1920));
                ++seq;
                results_.push_back(s_->datagram(audio::datagram_yap(proto::AudioSource::System, 2, seq, *p)));
                ++sent_;
                // The deadline advances from the previous deadline, not from the current time, so
                // time spent encoding does not add up into drift.
                next += 20ms;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Besleyici() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int sent() const { return sent_.load(); }
    // Ends the feed for good. The results have no lock, so the thread must be joined before they
    // are read; the destructor then finds nothing left to join.
    bool all_true() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (bool r : results_)
            if (!r) return false;
        return true;
    }

private:
    std::shared_ptr<audio::OturumSesi> s_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::vector<bool> results_;
};

// Records a.monitor for 0.8 s and gives the tone's amplitude after the first
// 200 ms, which may still hold what played before (0 when nothing came).
double kaydedilen_genlik(const std::filesystem::path& raw, std::chrono::milliseconds limit = 5s) {
    auto rec = kaydet("a.monitor", raw);
    double amp = 0;
    eventually(
        [&] {
            const auto left = kanal(dosyadan_oku(raw), 2, 0);
            // 38400 samples of one channel are 0.8 s at 48 kHz; until the file holds that many,
            // the poll goes on.
            if (left.size() < 38400) return false;
            amp = en_buyuk_genlik(left, 9600, 1000);
            return true;
        },
        limit);
    return amp;
}

TEST_F(SessionAudio, ReceiverPlaysDatagramsAtTheSetLevelUntilSwitchedOff) {
    auto s = audio::OturumSesi::yeni(std::make_shared<SahteBaglanti>());
    // The first datagram only starts the receiver.
    const auto first = audio::datagram_yap(proto::AudioSource::System, 2, 1, {});
    EXPECT_TRUE(s->datagram(first));
    ASSERT_TRUE(eventually([&] { return s->alici_calisiyor(); }));
    EXPECT_FALSE(s->alici_baslatiliyor());
    EXPECT_TRUE(eventually([] { return adli_sayisi("zeltrix-ses-coz") == 1; }));
    EXPECT_EQ(s->alici_halkasi()->size(), 0u);

    Besleyici feed(s);
    EXPECT_NEAR(kaydedilen_genlik(klasor_.yol() / "1.raw"), 0.5, 0.05);
    s->duzey_ayarla(0.5f);
    EXPECT_FLOAT_EQ(s->alici_halkasi()->duzey(), 0.5f);
    // The level scales the samples: 0.5 times 0.5 gives 0.25.
    EXPECT_NEAR(kaydedilen_genlik(klasor_.yol() / "2.raw"), 0.25, 0.03);
    s->alma_izni(false);
    // Checked without polling, so the receiver must already be stopped when the call returns.
    EXPECT_FALSE(s->alici_calisiyor());
    EXPECT_LT(kaydedilen_genlik(klasor_.yol() / "3.raw"), 0.001);
    // The feed kept sending during the recording, so this shows that datagrams do not restart a
    // receiver while receiving is off.
    EXPECT_FALSE(s->alici_calisiyor());
    EXPECT_FALSE(s->alici_baslatiliyor());
    // On again: the next datagram starts a new receiver, with the level kept.
    s->alma_izni(true);
    ASSERT_TRUE(eventually([&] { return s->alici_calisiyor(); }));
    EXPECT_FLOAT_EQ(s->alici_halkasi()->duzey(), 0.5f);
    EXPECT_NEAR(kaydedilen_genlik(klasor_.yol() / "4.raw"), 0.25, 0.03);
    // Includes the datagrams sent while receiving was off: they are dropped, yet still count as
    // handled.
    EXPECT_TRUE(feed.all_true());
}

TEST_F(SessionAudio, UnavailablePlaybackWarnsOnceAndSwitchesReceivingOff) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    auto log = core::log::get("audio");
    log->sinks().push_back(sink);
    const std::string old = std::getenv("PULSE_SERVER");
    ::setenv("PULSE_SERVER", ("unix:" + (klasor_.yol() / "none").string()).c_str(), 1);
    auto s = audio::OturumSesi::yeni(std::make_shared<SahteBaglanti>());
    const auto d = audio::datagram_yap(proto::AudioSource::Mic, 1, 1, {});
    EXPECT_TRUE(s->datagram(d));
    // The start fails in the background, so both conditions are needed: receiving switched off and
    // the attempt over. The server variable must keep its false value until then.
    ASSERT_TRUE(eventually([&] { return !s->alma_izinli() && !s->alici_baslatiliyor(); }));
    for (std::uint32_t n = 2; n < 50; ++n) {
        EXPECT_TRUE(s->datagram(audio::datagram_yap(proto::AudioSource::Mic, 1, n, {})));
        EXPECT_FALSE(s->alici_baslatiliyor());
    }
    EXPECT_FALSE(s->alici_calisiyor());
    ::setenv("PULSE_SERVER", old.c_str(), 1);
    log->sinks().pop_back();
    int warnings = 0;
    // The text joins the session's prefix to the message from qrz_play_start; the search stops
    // before the error code, which may vary.
    for (const auto& line : sink->last_formatted())
        if (line.find("ses çıkışı açılamadı: Ses çıkışı açılamadı (") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1);
    // Switched on again, the next datagram tries again (and now succeeds).
    s->alma_izni(true);
    EXPECT_TRUE(s->datagram(d));
    EXPECT_TRUE(eventually([&] { return s->alici_calisiyor(); }));
}

TEST_F(SessionAudio, JunkAndFloodsFromThePeerStayBounded) {
    auto s = audio::OturumSesi::yeni(std::make_shared<SahteBaglanti>());
    ASSERT_TRUE(s->datagram(audio::datagram_yap(proto::AudioSource::System, 2, 1, {})));
    ASSERT_TRUE(eventually([&] { return s->alici_calisiyor(); }));
    // Junk payloads, a channel byte that disagrees with the packet, and a
    // burst of far-apart numbers from both sources.
    std::vector<std::uint8_t> junk(200, 0xff);
    auto k = audio::Kodlayici::yeni(2, false, 64000);
    const auto tone = sinus(0.02, 1000, 0.5f, 2);
    // One 20 ms stereo packet, used below as the valid payload even where the header says one
    // channel.
    auto stereo = k->kodla(tone);
    std::vector<std::uint8_t> packet(stereo->begin(), stereo->end());
    for (std::uint32_t n = 2; n < 3000; ++n) {
        // Odd numbers go out as microphone and even ones as system sound, two in three claim one
        // channel, and every fifth carries junk. Multiplying by 97 leaves gaps of 194 within each
        // source.
        const auto src = n % 2 ? proto::AudioSource::Mic : proto::AudioSource::System;
        const std::uint8_t ch = n % 3 ? 1 : 2;
        const auto& payload = n % 5 == 0 ? junk : packet;
        EXPECT_TRUE(s->datagram(audio::datagram_yap(src, ch, n * 97, payload)));
        // The ring never grows beyond its 100 ms target and one pass.
        if (n % 100 == 0) {
            // In values, not frames: 4800 stereo frames make 9600, plus two 20 ms stereo pieces of
            // 1920, so 13440 at most.
            EXPECT_LE(s->alici_halkasi()->size(), 4800u * 2 + 2 * 1920);
        }
    }
    EXPECT_TRUE(s->alici_calisiyor());
    s->alma_izni(false);
}

}  // namespace
