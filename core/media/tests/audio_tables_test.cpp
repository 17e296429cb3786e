// Session audio pieces that need no device: framing, bit-rate steps, the
// jitter buffer, mixing and level, the datagram check and the Opus codec.
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/audio.hpp"
#include "core/media/tests/sahte_baglanti.hpp"
#include "tests/support/medya.hpp"

namespace {

using namespace std::chrono_literals;
using audio::Cerceveleyici;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------------ framer

struct Teslim {
    // Counted in sample frames, so a delivery carries frames * channels values before its extras:
    // 960 frames of stereo are 1920 values.
    std::size_t frames;
    std::uint32_t rate;
    std::uint8_t channels;
    std::size_t extra_values = 0;  // values after the whole frames
};

// Delivers frames whose value k of channel c is base + k + c / 10 (k counts
// frames across deliveries), so every output value tells where it came from.
std::vector<std::vector<float>> cercevele(std::uint8_t out_channels, const std::vector<Teslim>& teslimler,
                                          std::vector<float>* first_values = nullptr) {
    // One framer takes the whole list in turn, so frames left pending by one delivery can open an
    // output frame that a later delivery completes.
    auto [tx, rx] = core::channel<std::vector<float>>();
    Cerceveleyici c(std::move(tx), out_channels);
    float base = 0;
    for (const auto& t : teslimler) {
        std::vector<float> v;
        for (std::size_t k = 0; k < t.frames; ++k)
            for (std::size_t ch = 0; ch < t.channels; ++ch) v.push_back(base + float(k) + float(ch) / 10);
        // No regular value is negative, so a -1000 in the output can only come from these extras.
        for (std::size_t e = 0; e < t.extra_values; ++e) v.push_back(-1000);
        if (first_values != nullptr) first_values->push_back(base);
        c.besle(v, t.rate, t.channels);
        // Bases 10000 apart tell the deliveries from each other as long as one holds fewer than
        // 10000 frames: 10040 is frame 40 of the second delivery.
        base += 10000;
    }
    return rx.drain();
}

TEST(Cerceveleyici, StereoAt48kPassesFramesThroughAndKeepsTheRemainder) {
    // 1000 frames give one frame and keep 40 pending; 920 more complete a
    // second frame that starts with those 40.
    auto frames = cercevele(2, {{1000, 48000, 2}, {920, 48000, 2}});
    // 1000 + 920 = 1920 sample frames, exactly two output frames of 960; in stereo that makes 1920
    // interleaved values in each.
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) ASSERT_EQ(f.size(), 1920u);
    EXPECT_FLOAT_EQ(frames[0][0], 0.0f);
    EXPECT_FLOAT_EQ(frames[0][1], 0.1f);
    EXPECT_FLOAT_EQ(frames[0][1918], 959.0f);
    EXPECT_FLOAT_EQ(frames[1][0], 960.0f);
    // Value 79 is the right channel of the frame at index 39, the last of the 40 kept ones: 960 +
    // 39 + 0.1 = 999.1. Value 80 is then the first value of the second delivery.
    EXPECT_FLOAT_EQ(frames[1][79], 999.1f);
    EXPECT_FLOAT_EQ(frames[1][80], 10000.0f);
}

// Checks how input channels map to output channels when no resampling is involved. Frame 5 is
// looked at rather than frame 0, so a wrong stride between frames shows up as well.
TEST(Cerceveleyici, MapsChannelsToTheSender) {
    struct Vaka {
        const char* name;
        std::uint8_t out;
        std::uint8_t in;
        float want_first;   // value 0 of output frame 5
        float want_second;  // value 1 of output frame 5 (stereo only)
    };
    // The averages follow from the c / 10 channel offsets: six channels give 5 + (0 + 0.1 + 0.2 +
    // 0.3 + 0.4 + 0.5) / 6 = 5.25, two give 5 + 0.1 / 2 = 5.05. A stereo output instead takes
    // channels 0 and 1 as they are and ignores the others.
    const Vaka vakalar[] = {
        {"mono capture duplicated into stereo", 2, 1, 5.0f, 5.0f},
        {"stereo kept as stereo", 2, 2, 5.0f, 5.1f},
        {"six channels keep the first two in stereo", 2, 6, 5.0f, 5.1f},
        {"six channels averaged for the microphone", 1, 6, 5.25f, 0},
        {"stereo averaged for the microphone", 1, 2, 5.05f, 0},
        {"mono kept for the microphone", 1, 1, 5.0f, 0},
    };
    for (const auto& v : vakalar) {
        SCOPED_TRACE(v.name);
        auto frames = cercevele(v.out, {{960, 48000, v.in}});
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].size(), 960u * v.out);
        EXPECT_NEAR(frames[0][5 * v.out], v.want_first, 1e-4);
        if (v.out == 2) {
            EXPECT_NEAR(frames[0][5 * 2 + 1], v.want_second, 1e-4);
        }
    }
}

// Pending samples may only be joined with samples of the same rate and channel count. The first
// output value shows which delivery the frame starts with: 0 means the pending frames were kept,
// 10000 or 20000 that they were dropped.
TEST(Cerceveleyici, DropsTrailingValuesAndPendingSamplesOnAFormatChange) {
    struct Vaka {
        const char* name;
        std::vector<Teslim> teslimler;
        std::size_t frames;
        float first_of_last;  // value 0 of the last output frame
    };
    // In the rate case, 800 frames at 44100 become about 870 at 48000, too few for an output
    // frame, and the switch back to 48000 drops them too. The one frame that comes out therefore
    // starts with the third delivery, at 20000.
    const Vaka vakalar[] = {
        // The stray value at the end of the first delivery is not used.
        {"trailing value ignored", {{959, 48000, 2, 1}, {1, 48000, 2}}, 1, 0.0f},
        {"trailing values ignored across deliveries", {{500, 48000, 2, 1}, {460, 48000, 2}}, 1, 0.0f},
        // 500 pending frames are dropped when the channel count changes.
        {"channel change drops pending", {{500, 48000, 2}, {960, 48000, 1}}, 1, 10000.0f},
        {"rate change drops pending", {{500, 48000, 2}, {800, 44100, 2}, {960, 48000, 2}}, 1, 20000.0f},
        {"same format keeps pending", {{500, 48000, 2}, {460, 48000, 2}}, 1, 0.0f},
    };
    for (const auto& v : vakalar) {
        SCOPED_TRACE(v.name);
        auto frames = cercevele(2, v.teslimler);
        ASSERT_EQ(frames.size(), v.frames);
        EXPECT_FLOAT_EQ(frames.back()[0], v.first_of_last);
        // The name prefix selects the cases that have extra values. A new case with extras needs a
        // name starting with "trailing", or its output is not searched for the stray value.
        if (std::string(v.name).starts_with("trailing")) {
            for (float x : frames.back()) EXPECT_NE(x, -1000.0f);
        }
    }
}

TEST(Cerceveleyici, ResamplesOtherRatesLinearlyIntoWholeFrames) {
    // A ramp is reproduced exactly by linear interpolation: after the first
    // frame, every output step is the input step times 44100/48000.
    auto [tx, rx] = core::channel<std::vector<float>>();
    Cerceveleyici c(std::move(tx), 1);
    // Small enough that a second of ramp, 44100 steps, ends near 0.441. The output step is 0.91875
    // * d, about 9.2e-6, and the tolerance of 3e-7 below leaves room for float rounding at that
    // height.
    const float d = 0.00001f;
    std::size_t k = 0;
    for (int chunk = 0; chunk < 100; ++chunk) {  // one second in 10 ms pieces
        std::vector<float> v;
        // k runs on across the pieces, so the ramp has no break at a delivery boundary. A
        // resampler that lost its position or its last input frame between two calls would show an
        // uneven step there.
        for (int i = 0; i < 441; ++i, ++k) v.push_back(float(k) * d);
        c.besle(v, 44100, 1);
    }
    auto frames = rx.drain();
    // One second is 48000 output samples, or 50 frames of 960. The last frame may fall just short
    // of complete and stay pending, so 49 is accepted too.
    ASSERT_GE(frames.size(), 49u);
    ASSERT_LE(frames.size(), 50u);
    std::vector<float> all;
    for (const auto& f : frames) {
        ASSERT_EQ(f.size(), 960u);
        all.insert(all.end(), f.begin(), f.end());
    }
    EXPECT_FLOAT_EQ(all[0], 0.0f);
    EXPECT_FLOAT_EQ(all[1], 0.0f);  // the first input frame also stands in as the one before it
    for (std::size_t i = 2; i + 1 < all.size(); ++i)
        ASSERT_NEAR(all[i + 1] - all[i], d * 44100.0f / 48000.0f, 3e-7) << "at " << i;

    // A tone keeps its pitch and level through the resampler.
    auto [tx2, rx2] = core::channel<std::vector<float>>();
    Cerceveleyici c2(std::move(tx2), 2);
    std::vector<float> tone;
    for (int i = 0; i < 22050; ++i) {
        const float s = 0.5f * float(std::sin(2 * M_PI * 1000.0 * i / 22050.0));
        // Both channels get the same sample, so checking channel 0 of the output is enough.
        tone.push_back(s);
        tone.push_back(s);
    }
    c2.besle(tone, 22050, 2);
    std::vector<float> out;
    for (const auto& f : rx2.drain()) out.insert(out.end(), f.begin(), f.end());
    const auto left = medya::kanal(out, 2, 0);
    ASSERT_GT(left.size(), 24000u + 9600u);
    // Linear interpolation itself takes about 0.7 percent off a 1000 Hz tone sampled at 22050 Hz,
    // roughly 0.003 of the 0.5 here, which fits within the tolerance.
    EXPECT_NEAR(medya::genlik(left, 4800, 9600, 1000), 0.5, 0.01);
}

// ------------------------------------------------------------------ bit rate

TEST(BitHizi, StepsFollowLossRoundTripAndTime) {
    struct Adim {
        std::chrono::milliseconds at;  // since creation
        // The running total, not the loss since the last step: 5, 5, 6 means new loss at the first
        // and third step and none at the second.
        std::uint64_t lost;
        std::chrono::microseconds rtt;
        std::uint32_t want;
    };
    struct Vaka {
        const char* name;
        std::uint32_t rate;
        std::uint32_t cap;
        std::vector<Adim> adimlar;
    };
    // Lowering multiplies the rate by 4/5 (64000, 51200, 40960) and raising by 5/4 (64000 to
    // 80000), held between 16000 and the cap: 60000 would rise to 75000 but stops at 64000. The 2
    // s start again at a lowering: after one at 1000 ms, 2500 ms is too early and 3001 ms raises.
    // With a 30 ms minimum, 119 ms is still accepted and does not replace that minimum.
    const Vaka vakalar[] = {
        {"80 ms keeps, 81 ms lowers with a 10 ms minimum",
         64000,
         128000,
         {{100ms, 0, 10ms, 64000}, {200ms, 0, 80ms, 64000}, {300ms, 0, 81ms, 51200}}},
        {"exactly 2 s keeps, 2.001 s raises", 64000, 128000, {{2000ms, 0, 10ms, 64000}, {2001ms, 0, 10ms, 80000}}},
        {"the first step compares against no loss", 64000, 128000, {{100ms, 5, 10ms, 51200}}},
        {"any rise of the loss count lowers, even with a low round trip",
         64000,
         128000,
         {{100ms, 5, 10ms, 51200}, {200ms, 5, 10ms, 51200}, {300ms, 6, 10ms, 40960}}},
        {"the 2 s count from the last lowering", 64000, 128000,
         {{1000ms, 1, 10ms, 51200}, {2500ms, 1, 10ms, 51200}, {3001ms, 1, 10ms, 64000}}},
        {"lowering 16000 gives 16000", 16000, 64000, {{100ms, 1, 10ms, 16000}}},
        {"raising 60000 stops at the microphone cap", 60000, 64000, {{2500ms, 0, 10ms, 64000}}},
        {"raising stops at the system cap", 120000, 128000, {{2500ms, 0, 10ms, 128000}}},
        {"a clock that went back counts as no time", 64000, 128000, {{-5000ms, 0, 10ms, 64000}}},
        {"the minimum round trip only falls", 64000, 128000,
         {{100ms, 0, 30ms, 64000}, {200ms, 0, 119ms, 64000}, {300ms, 0, 121ms, 51200}}},
    };
    for (const auto& v : vakalar) {
        SCOPED_TRACE(v.name);
        // An hour past the clock's zero leaves room for the case that steps 5 s back before t0.
        const auto t0 = Clock::time_point() + 1h;
        auto now = t0;
        // The callback reads now by reference, so moving the fake clock is a plain assignment. It
        // has to happen before guncelle, which is given no time of its own.
        audio::BitHizi b(v.rate, v.cap, [&now] { return now; }, t0);
        for (const auto& a : v.adimlar) {
            now = t0 + a.at;
            EXPECT_EQ(b.guncelle(a.lost, a.rtt), a.want) << "at " << a.at.count() << " ms";
            EXPECT_EQ(b.rate(), a.want);
        }
    }
}

// ------------------------------------------------------------------ jitter

// "+n" queues packet n (payload: n's low byte), "+n:" queues it empty,
// "?" takes one: "-" nothing, "x" a loss marker, else the payload's number.
std::string titret(const std::vector<std::string>& ops) {
    // Runs one script against a fresh buffer and returns the results of the takes in order,
    // separated by spaces. Queue operations add nothing to the result.
    audio::Titresim t;
    std::string out;
    for (const auto& op : ops) {
        if (op[0] == '+') {
            const bool empty = op.back() == ':';
            // stoul stops at the first character that is not a digit, so the colon of "+6:" needs
            // no stripping.
            const auto n = std::uint32_t(std::stoul(op.substr(1)));
            t.ekle(n, empty ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{std::uint8_t(n)});
        } else {
            auto p = t.al();
            if (!out.empty()) out += ' ';
            // The two cases must stay apart: no value means there is nothing to play yet, while an
            // empty payload is a frame the decoder has to conceal.
            if (!p)
                out += '-';
            else if (p->empty())
                out += 'x';
            else
                out += std::to_string((*p)[0]);
        }
    }
    return out;
}

TEST(Titresim, PlaysInOrderConcealsShortGapsAndJumpsLongOnes) {
    struct Vaka {
        const char* name;
        std::vector<std::string> ops;
        std::string want;
    };
    // Playout waits for three queued packets, but once started it goes on with a single one, as
    // "+4" after a dry spell shows. After 4, a jump to 10 leaves five missing (5 to 9) and gives
    // five markers; a jump to 11 leaves six and skips straight there. With 13 queued, 1 is pushed
    // out, playout starts at 2, and a new 1 is then late, so 3 follows.
    const Vaka vakalar[] = {
        {"two packets are not enough, the third starts playout with the first",
         {"+1", "+2", "?", "+3", "?", "?", "?", "?"},
         "- 1 2 3 -"},
        {"playout starts from the smallest queued", {"+7", "+5", "+6", "?", "?", "?"}, "5 6 7"},
        {"one missing packet is concealed", {"+1", "+2", "+3", "+4", "+6", "?", "?", "?", "?", "?", "?"},
         "1 2 3 4 x 6"},
        {"a gap of five is concealed frame by frame",
         {"+1", "+2", "+3", "+4", "+10", "?", "?", "?", "?", "?", "?", "?", "?", "?", "?"},
         "1 2 3 4 x x x x x 10"},
        {"a longer gap jumps to the next queued", {"+1", "+2", "+3", "+4", "+11", "?", "?", "?", "?", "?", "?"},
         "1 2 3 4 11 -"},
        {"a late packet is dropped", {"+1", "+2", "+3", "?", "?", "+1", "?", "?"}, "1 2 3 -"},
        {"the same number replaces the queued payload", {"+5", "+6", "+7", "+6:", "?", "?", "?"}, "5 x 7"},
        {"an empty payload plays as a concealed frame", {"+1", "+2:", "+3", "?", "?", "?"}, "1 x 3"},
        {"nothing queued after the last keeps waiting", {"+1", "+2", "+3", "?", "?", "?", "?", "+4", "?"},
         "1 2 3 - 4"},
        {"a thirteenth packet pushes out the oldest",
         {"+1", "+2", "+3", "+4", "+5", "+6", "+7", "+8", "+9", "+10", "+11", "+12", "+13", "?", "+1", "?"},
         "2 3"},
    };
    for (const auto& v : vakalar) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(titret(v.ops), v.want);
    }
}

TEST(Titresim, AFloodStaysBoundedAndNumbersCompareAsPlainIntegers) {
    audio::Titresim t;
    // Descending numbers with gaps of 7 put each new packet in front of the queued ones and
    // nothing is taken out, so only the buffer's own limit holds the size down.
    for (std::uint32_t n = 1000; n > 0; --n) t.ekle(n * 7, {1});
    EXPECT_LE(t.queued(), audio::Titresim::kEnFazla);
    // Across the wrap, 0 is smaller than 0xffffffff: it counts as late.
    audio::Titresim w;
    w.ekle(0xfffffffe, {1});
    w.ekle(0xffffffff, {2});
    w.ekle(0xfffffffd, {3});
    // Playout begins with the smallest, 0xfffffffd, though it was queued last. Next is then
    // 0xfffffffe, and 0 compares below it, so it is dropped and two packets stay queued.
    ASSERT_TRUE(w.al().has_value());
    w.ekle(0, {4});
    EXPECT_EQ(w.queued(), 2u);
    EXPECT_EQ(w.next(), 0xfffffffeu);
}

// ------------------------------------------------------------------ mixing

TEST(Halka, MixesAPassAfterWhatWasQueued) {
    struct Kaynak {
        std::vector<float> values;
        std::uint8_t channels;
    };
    struct Vaka {
        const char* name;
        std::uint8_t ring_channels;
        std::vector<float> queued;  // mixed in by an earlier pass
        std::vector<Kaynak> pass;
        std::vector<float> want;
    };
    // Clamping happens where a later source is added to a value already there: 0.7 + 0.6 gives 1.0
    // and -0.9 - 0.3 gives -1.0. Values that are merely appended keep their size, so a lone 1.2
    // stays 1.2. A pass never adds to samples queued before it: 0.1 is untouched and 0.5 + 0.25 =
    // 0.75 follows it.
    const Vaka vakalar[] = {
        {"stereo packet on a mono ring is averaged", 1, {}, {{{0.2f, 0.4f, -0.6f, 0.0f}, 2}}, {0.3f, -0.3f}},
        {"mono packet on a stereo ring is duplicated", 2, {}, {{{0.2f, -0.5f}, 1}}, {0.2f, 0.2f, -0.5f, -0.5f}},
        {"two sources are summed and clamped", 2, {},
         {{{0.7f, 0.7f, 0.2f, -0.9f}, 2}, {{0.6f, -0.3f}, 1}},
         {1.0f, 1.0f, -0.1f, -1.0f}},
        {"a pass goes after what was queued", 2, {0.1f, 0.1f}, {{{0.5f, 0.5f}, 2}, {{0.25f}, 1}},
         {0.1f, 0.1f, 0.75f, 0.75f}},
        {"past the end values are appended unchanged", 1, {}, {{{1.2f}, 1}, {{0.5f, 0.3f}, 1}}, {1.0f, 0.3f}},
        {"the first source is not clamped", 1, {}, {{{1.2f, -1.4f}, 1}}, {1.2f, -1.4f}},
    };
    for (const auto& v : vakalar) {
        SCOPED_TRACE(v.name);
        audio::Halka h;
        // Set before mixing, because the ring's channel count decides whether a source is
        // averaged, duplicated or taken as it is.
        h.channels(v.ring_channels);
        if (!v.queued.empty()) {
            audio::CozulmusCerceve first{v.queued, v.ring_channels};
            h.karistir(std::span(&first, 1));
        }
        std::vector<audio::CozulmusCerceve> pass;
        for (const auto& k : v.pass) pass.push_back({k.values, k.channels});
        h.karistir(pass);
        const auto got = h.kopya();
        // Has to stop the case on a mismatch, since the loop below indexes want by the size of
        // got.
        ASSERT_EQ(got.size(), v.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], v.want[i], 1e-6) << "at " << i;
    }
}

TEST(Halka, ReadAppliesTheLevelAndFillsTheRestWithSilence) {
    audio::Halka h;
    h.channels(1);
    const std::vector<float> v = {0.4f, -0.8f, 0.2f};
    audio::CozulmusCerceve c{v, 1};
    h.karistir(std::span(&c, 1));
    // Set after the samples were mixed in, which shows that the level acts on reading: 0.4 and
    // -0.8 come out as 0.2 and -0.4.
    h.duzey(0.5f);
    std::vector<float> out(2, 9.0f);
    h.oku(out);
    EXPECT_EQ(out, (std::vector<float>{0.2f, -0.4f}));
    EXPECT_EQ(h.size(), 1u);
    // One sample is left for four places. The 9.0 fill makes a place that oku did not write
    // visible; it must hold 0 instead.
    out.assign(4, 9.0f);
    h.oku(out);
    EXPECT_EQ(out, (std::vector<float>{0.1f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(h.size(), 0u);
    // Growing past its first room keeps the order.
    std::vector<float> many(audio::Halka::kIlkYer * 2 + 7);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = float(i) / float(many.size());
    audio::CozulmusCerceve m{many, 1};
    h.duzey(1.0f);
    std::vector<float> part(100);
    h.karistir(std::span(&m, 1));
    // Reading 100 values between the two passes moves the ring's start, so the second pass is
    // mixed in behind a queue that no longer begins at its first value.
    h.oku(part);
    h.karistir(std::span(&m, 1));
    const auto all = h.kopya();
    ASSERT_EQ(all.size(), many.size() * 2 - 100);
    EXPECT_FLOAT_EQ(all[0], many[100]);
    // After the read, many.size() - 100 values of the first pass remain. Index many.size() - 101
    // is thus its last value, and the next index is the first of the second pass.
    EXPECT_FLOAT_EQ(all[many.size() - 101], many.back());
    EXPECT_FLOAT_EQ(all[many.size() - 100], many[0]);
}

// ------------------------------------------------------------------ datagrams

TEST(AudioDatagram, OnlyWellFormedHeadersAreAudio) {
    struct Vaka {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool audio;
    };
    // The smallest accepted datagram, a header without payload: marker 1, source 1, two channels,
    // sequence number 1 and four reserved bytes. The cases below change one byte of it or its
    // length.
    const std::vector<std::uint8_t> ok = {1, 1, 2, 0, 0, 0, 1, 0, 0, 0, 0};
    auto with = [&](std::size_t i, std::uint8_t b) {
        auto v = ok;
        v[i] = b;
        return v;
    };
    const Vaka vakalar[] = {
        {"exactly 11 bytes", ok, true},
        {"10 bytes", std::vector<std::uint8_t>(ok.begin(), ok.end() - 1), false},
        {"empty", {}, false},
        {"marker 2", with(0, 2), false},
        {"marker 0", with(0, 0), false},
        {"source 3", with(1, 3), false},
        {"source 0", with(1, 0), false},
        {"channels 0", with(2, 0), false},
        {"channels 3", with(2, 3), false},
        {"one channel", with(2, 1), true},
        {"reserved bytes ignored", with(8, 0xff), true},
    };
    for (const auto& v : vakalar) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(audio::datagram_oku(v.bytes).has_value(), v.audio);
        // The session object answers the same, and a refused datagram
        // starts nothing.
        auto s = audio::OturumSesi::yeni(std::make_shared<medya::SahteBaglanti>());
        // Only refused bytes are handed to the session. Receiving must also still be permitted
        // afterwards: a bad datagram does not switch it off.
        if (!v.audio) {
            EXPECT_FALSE(s->datagram(v.bytes));
            EXPECT_FALSE(s->alici_baslatiliyor());
            EXPECT_FALSE(s->alici_calisiyor());
            EXPECT_TRUE(s->alma_izinli());
        }
    }
    const std::vector<std::uint8_t> payload = {9, 8, 7};
    const auto d = audio::datagram_yap(proto::AudioSource::Mic, 1, 0x01020304, payload);
    // The sequence number is written with its highest byte first, 1 2 3 4 for 0x01020304, in bytes
    // 3 to 6. The reserved bytes are written as zero and the payload starts at byte 11.
    EXPECT_EQ(d, (std::vector<std::uint8_t>{1, 2, 1, 1, 2, 3, 4, 0, 0, 0, 0, 9, 8, 7}));
    const auto h = audio::datagram_oku(d);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->source, proto::AudioSource::Mic);
    EXPECT_EQ(h->channels, 1);
    EXPECT_EQ(h->seq, 0x01020304u);
    EXPECT_EQ(audio::datagram_oku(audio::datagram_yap(proto::AudioSource::System, 2, 0xffffffff, {}))->seq,
              0xffffffffu);
}

TEST(OturumSesiDuzey, IsClampedToTheRange) {
    struct Vaka {
        float in;
        float want;
    };
    // NaN needs a case of its own: it fails every ordered comparison, so an ordinary clamp can let
    // it through. Here it must end up as 0, silence.
    const Vaka vakalar[] = {{2.0f, 1.5f}, {-1.0f, 0.0f}, {0.7f, 0.7f}, {1.5f, 1.5f},
                            {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                            {std::numeric_limits<float>::infinity(), 1.5f}};
    auto s = audio::OturumSesi::yeni(std::make_shared<medya::SahteBaglanti>());
    EXPECT_FLOAT_EQ(s->duzey(), 1.0f);
    for (const auto& v : vakalar) {
        s->duzey_ayarla(v.in);
        EXPECT_FLOAT_EQ(s->duzey(), v.want) << v.in;
    }
}

// ------------------------------------------------------------------ codec

TEST(Kodlayici, RoundTripsATone) {
    for (const std::uint8_t ch : {std::uint8_t(1), std::uint8_t(2)}) {
        SCOPED_TRACE(int(ch));
        auto k = audio::Kodlayici::yeni(ch, ch == 1, 64000);
        ASSERT_TRUE(k) << k.error().to_string();
        auto d = audio::Cozucu::yeni(ch);
        ASSERT_TRUE(d) << d.error().to_string();
        const auto tone = medya::sinus(1, 1000, 0.5f, ch);
        std::vector<float> out(ch * 960), all;
        // Steps by whole frames of 960 samples per channel, 20 ms at 48 kHz, because kodla refuses
        // other sizes. Encoder and decoder are kept for the whole tone, as Opus carries state from
        // one packet to the next.
        for (std::size_t off = 0; off + ch * 960 <= tone.size(); off += ch * 960) {
            auto p = k->kodla(std::span(tone).subspan(off, ch * 960));
            ASSERT_TRUE(p) << p.error().to_string();
            ASSERT_LE(p->size(), audio::kEnBuyukPaket);
            auto n = d->coz(*p, out);
            ASSERT_TRUE(n) << n.error().to_string();
            // The count is per channel: stereo also gives 960, although out then holds 1920
            // values.
            ASSERT_EQ(*n, 960u);
            all.insert(all.end(), out.begin(), out.end());
        }
        const auto left = medya::kanal(all, ch, 0);
        // The tolerance is wider than in the resampler test because Opus is lossy.
        EXPECT_NEAR(medya::genlik(left, 9600, 19200, 1000), 0.5, 0.03);
        // A lost frame is concealed, and junk is a decode error.
        EXPECT_EQ(d->coz({}, out).value_or(0), 960u);
        const std::vector<std::uint8_t> junk = {0xff, 0xff, 0xff, 0xff, 0xff};
        EXPECT_FALSE(d->coz(junk, out));
    }
}

TEST(Kodlayici, RefusesOtherFrameSizesAndBadSettings) {
    auto k = audio::Kodlayici::yeni(2, false, 64000);
    ASSERT_TRUE(k);
    std::vector<float> v(100);
    auto r = k->kodla(v);
    ASSERT_FALSE(r);
    // The message gives the number of values passed in, not of sample frames. A stereo encoder
    // wants 1920 values, so 960, right for mono, is refused too.
    EXPECT_EQ(r.error().to_string(), "çerçeve boyu 100 beklenmiyordu");
    v.assign(960, 0.0f);  // a mono frame for a stereo encoder
    EXPECT_EQ(k->kodla(v).error().to_string(), "çerçeve boyu 960 beklenmiyordu");
    auto bad = audio::Kodlayici::yeni(3, false, 64000);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("Opus kodlayıcı kurulamadı: ")) << bad.error().to_string();
    // Something must follow the prefix, the reason for the failure; its wording is not pinned
    // here.
    EXPECT_GT(bad.error().to_string().size(), std::string("Opus kodlayıcı kurulamadı: ").size());
}

TEST(Kodlayici, BitRateIsClampedAndShapesThePackets) {
    // Noise fills every band, so the packet size follows the target rate.
    std::vector<float> noise(2 * 960);
    std::uint32_t x = 12345;
    auto average = [&](audio::Kodlayici& k) {
        std::size_t total = 0;
        for (int f = 0; f < 50; ++f) {
            for (auto& s : noise) {
                // A fixed start value and wrapping 32-bit arithmetic give the same noise in every
                // run. The upper 24 bits fit a float exactly and are scaled to the range from -0.5
                // up to, but not including, 0.5.
                x = x * 1664525u + 1013904223u;
                s = float(x >> 8) / float(1 << 24) - 0.5f;
            }
            total += k.kodla(noise)->size();
        }
        return total / 50;
    };
    auto k = audio::Kodlayici::yeni(2, false, 5000);
    ASSERT_TRUE(k);
    // The limits of 16000 and 128000 hold at creation as well as for later changes: 5000 is raised
    // here, 500000 and 200000 are lowered below.
    EXPECT_EQ(k->bit_hizi(), 16000u);
    EXPECT_LT(average(*k), 60u);  // 16000 bit/s is 40 bytes per 20 ms
    k->bit_hizi_ayarla(500000);
    EXPECT_EQ(k->bit_hizi(), 128000u);
    // The first 50 packets after the change are encoded but not judged, which leaves the encoder
    // time to settle at the new rate.
    average(*k);
    EXPECT_GT(average(*k), 250u);  // 128000 bit/s is 320 bytes
    auto m = audio::Kodlayici::yeni(1, true, 200000);
    EXPECT_EQ(m->bit_hizi(), 128000u);
}

}  // namespace
