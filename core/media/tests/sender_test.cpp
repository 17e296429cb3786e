// The sender thread on a stand-in connection: numbering, datagram format,
// bit-rate changes and stopping.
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
using Clock = std::chrono::steady_clock;

// One sender thread fed by the test.
struct Gonderen {
    std::shared_ptr<medya::SahteBaglanti> conn = std::make_shared<medya::SahteBaglanti>();
    core::Sender<std::vector<float>> frames;
    // Shared with the running thread: a test stores a new rate here and the sender picks it up
    // while encoding.
    std::shared_ptr<std::atomic<std::uint32_t>> bit_rate;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    std::atomic<bool> ended{false};

    Gonderen(bool mikrofon, std::uint32_t rate = 64000) : bit_rate(std::make_shared<std::atomic<std::uint32_t>>(rate)) {
        const std::uint8_t ch = mikrofon ? 1 : 2;
        auto k = audio::Kodlayici::yeni(ch, mikrofon, rate);
        EXPECT_TRUE(k);
        auto [tx, rx] = core::channel<std::vector<float>>();
        frames = std::move(tx);
        // Started in the constructor body, when every member, including those declared after the
        // thread, is already initialised. The closure owns the receiver and the encoder but
        // reaches the rest through this, so the object must outlive the thread.
        thread = std::thread([this, rx = std::move(rx), ch, mikrofon, k = std::move(*k)]() mutable {
            audio::sender_thread(std::move(rx), conn, ch, mikrofon, bit_rate, stop, std::move(k));
            ended = true;
        });
    }
    ~Gonderen() {
        // The flag has to come before the join: frames is still open while this body runs, so a
        // sender waiting for more input would not end by itself.
        stop->store(true);
        thread.join();
    }
    // Waits until the connection has seen `n` send attempts' worth of datagrams.
    bool bekle(std::size_t n) {
        // Failed sends are not in this count, so a test that makes one fail waits for one datagram
        // fewer than it queued valid frames.
        return testsupport::eventually([&] { return conn->sent_count() >= n; }, 5s);
    }
};

TEST(SenderThread, NumbersFromOneAndSkipsNoNumberForAnEncodeFailure) {
    Gonderen g(false);
    // Attempts are counted at the connection, and the 100-sample frame never gets there, so
    // attempt 2 is the third frame queued. The record then holds numbers 1 and 3: a lost send
    // leaves a gap, a failed encode does not.
    g.conn->fail_attempt(2);  // the second send is lost on the way
    const auto tone = medya::sinus(0.02, 1000, 0.5f, 2);
    g.frames.send(tone);
    g.frames.send(std::vector<float>(100, 0.0f));  // not a frame: not encoded, no number
    g.frames.send(tone);                           // number 2, its send fails
    g.frames.send(tone);                           // number 3
    ASSERT_TRUE(g.bekle(2));
    const auto sent = g.conn->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(medya::seq_of(sent[0]), 1u);
    EXPECT_EQ(medya::seq_of(sent[1]), 3u);
    auto dec = audio::Cozucu::yeni(2);
    // Room for one 20 ms stereo frame: 960 samples per channel at 48 kHz, times two.
    std::vector<float> out(1920);
    for (const auto& d : sent) {
        ASSERT_GT(d.size(), audio::kBaslikBoyu);
        EXPECT_EQ(d[0], 1);
        EXPECT_EQ(d[1], 1);  // system audio
        EXPECT_EQ(d[2], 2);
        EXPECT_EQ((std::vector<std::uint8_t>(d.begin() + 7, d.begin() + 11)), std::vector<std::uint8_t>(4, 0));
        EXPECT_LE(d.size() - audio::kBaslikBoyu, audio::kEnBuyukPaket);
        auto n = dec->coz(std::span(d).subspan(audio::kBaslikBoyu), out);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, 960u);
    }
}

TEST(SenderThread, MicrophoneDatagramsAreMonoFromSourceTwo) {
    Gonderen g(true);
    g.frames.send(medya::sinus(0.02, 1000, 0.5f, 1));
    ASSERT_TRUE(g.bekle(1));
    const auto d = g.conn->sent()[0];
    EXPECT_EQ(d[1], 2);
    EXPECT_EQ(d[2], 1);
    EXPECT_EQ(medya::seq_of(d), 1u);
}

TEST(SenderThread, AppliesANewSharedBitRateClamped) {
    Gonderen g(false);
    std::uint32_t x = 99;
    // Noise gives the encoder plenty to spend bits on, so the packet size follows the bit rate.
    // The shift keeps 24 bits, and dividing by 2^24 and taking off 0.5 puts the samples from -0.5
    // up to just below 0.5.
    auto noise = [&] {
        std::vector<float> v(1920);
        for (auto& s : v) {
            x = x * 1664525u + 1013904223u;
            s = float(x >> 8) / float(1 << 24) - 0.5f;
        }
        return v;
    };
    auto average = [&](std::size_t from, std::size_t to) {
        const auto sent = g.conn->sent();
        std::size_t total = 0;
        // The header is taken off because its fixed size would blur the comparison at low rates.
        for (std::size_t i = from; i < to; ++i) total += sent[i].size() - audio::kBaslikBoyu;
        return total / (to - from);
    };
    g.bit_rate->store(1000);  // below the range: 16000
    for (int i = 0; i < 30; ++i) g.frames.send(noise());
    // All thirty must be out before the rate changes, or frames still queued would be encoded at
    // the new rate and spoil the first average.
    ASSERT_TRUE(g.bekle(30));
    g.bit_rate->store(900000);  // above: 128000
    for (int i = 0; i < 30; ++i) g.frames.send(noise());
    ASSERT_TRUE(g.bekle(60));
    // A 20 ms frame at 16000 bit/s is about 40 bytes and at 128000 about 320, while the starting
    // 64000 would give about 160, so both limits fail if a change is ignored. The first ten
    // packets after each change are left out to let the encoder settle.
    EXPECT_LT(average(10, 30), 60u);
    EXPECT_GT(average(40, 60), 250u);
}

TEST(SenderThread, SeesTheStopFlagWithinOneWait) {
    Gonderen g(false);
    g.frames.send(medya::sinus(0.02, 1000, 0.5f, 2));
    // With its only frame sent, the thread is idle when the flag is set, so the time measured is
    // that of a wait on an empty queue.
    ASSERT_TRUE(g.bekle(1));
    const auto start = Clock::now();
    g.stop->store(true);
    ASSERT_TRUE(testsupport::eventually([&] { return g.ended.load(); }, 2s));
    EXPECT_LT(Clock::now() - start, 400ms);
    // Frames queued after the stop are not sent.
    g.frames.send(medya::sinus(0.02, 1000, 0.5f, 2));
    EXPECT_EQ(g.conn->sent_count(), 1u);
}

TEST(SenderThread, EndsWhenTheCaptureIsGone) {
    Gonderen g(false);
    // Assigning an empty sender drops the only one feeding the thread, which closes the channel;
    // the stop flag stays false, so the closing alone has to end it.
    g.frames = core::Sender<std::vector<float>>();
    EXPECT_TRUE(testsupport::eventually([&] { return g.ended.load(); }, 2s));
    EXPECT_EQ(g.conn->sent_count(), 0u);
}

TEST(SenderThread, ThreadIsNamedWithinLinuxsLimit) {
    Gonderen g(false);
    // The name has exactly 15 characters, the most Linux keeps for a thread. Polled because the
    // constructor may return before the new thread has run.
    EXPECT_TRUE(testsupport::eventually([] { return medya::adli_sayisi("zeltrix-ses-kod") == 1; }, 2s));
}

// ------------------------------------------------------------------ session, no device needed

TEST(OturumSesiGonderici, RefusesConnectionsThatCannotCarryAudio) {
    // No datagram support at all, a size that is present but too small, and zero each have to be
    // refused, for both sources.
    for (const auto max : {std::optional<std::size_t>(), std::optional<std::size_t>(255), std::optional<std::size_t>(0)}) {
        auto s = audio::OturumSesi::yeni(std::make_shared<medya::SahteBaglanti>(max));
        for (const bool mik : {false, true}) {
            auto r = mik ? s->mikrofon(true) : s->sistem(true);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), "Bu bağlantıda ses taşınamıyor");
        }
        // A refused start must not leave its slot marked as running.
        EXPECT_EQ(s->durum(), std::make_pair(false, false));
    }
}

TEST(OturumSesiGonderici, StoppingAnIdleSlotSucceeds) {
    auto s = audio::OturumSesi::yeni(std::make_shared<medya::SahteBaglanti>());
    EXPECT_TRUE(s->sistem(false));
    EXPECT_TRUE(s->mikrofon(false));
    EXPECT_EQ(s->durum(), std::make_pair(false, false));
    // With no sender running there is no rate to report, so the result is empty rather than a
    // default.
    EXPECT_FALSE(s->gonderici_hizi(false).has_value());
}

}  // namespace
