// The round-trip sampler's window and bit-rate rules, fed a scripted clock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/stream.hpp"
#include "core/host/video_send.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = host::RttSampler::Clock;

// The window is the whole frames that fit in one round trip, at most 12, plus 3. At 150 ms and 30
// fps that is 4.5, cut to 4, giving 7; at 250 ms and 60 fps it is 15, capped to 12, giving 15. The
// 999999us row comes to just under 5 frames and must still count as 4.
TEST(RttSampler, WindowIsFramesPerRoundTripCappedAtTwelvePlusThree) {
    struct Case {
        std::chrono::nanoseconds rtt;
        std::uint32_t fps;
        std::uint32_t window;
    };
    const std::vector<Case> cases = {
        {150ms, 30, 7},   {250ms, 60, 15},   {0ms, 30, 3},          {33ms, 30, 3},
        {100ms, 60, 9},   {999999us, 5, 7},  {10s, 120, 15},        {1500ms, 5, 10},
    };
    for (const auto& c : cases) {
        auto ctl = std::make_shared<host::StreamCtl>();
        ctl->target_bitrate = 5'000'000;
        const auto t0 = Clock::now();
        host::RttSampler s(ctl, c.fps, 600'000, 15'000'000, t0);
        // The sample's time is passed in, so the test needs no sleeping.
        s.sample(c.rtt, t0 + 400ms);
        EXPECT_EQ(ctl->window.load(), c.window) << c.rtt.count() << " ns at " << c.fps << " fps";
    }
}

// Each step: time since start, round trip, congestion events added just
// before it, and the rate expected after it.
struct RateStep {
    // Counted from the start of the script, not from the step before.
    int at_ms;
    int rtt_ms;
    std::uint32_t congestion_added;
    std::uint32_t rate;
};

// start is the target rate before the first sample; min and max are the limits handed to the
// sampler, in the same unit.
struct Script {
    const char* name;
    std::uint32_t start, min, max;
    std::vector<RateStep> steps;
};

// Growth multiplies by 1.12 and a cut by 0.75: 5'000'000 grows to 5'600'000, which is cut to
// 4'200'000. The limits clip the result: 13'440'000 would grow to 15'052'800 but stops at
// 15'000'000. Growth does not restart the 1.2 s wait, so the next sample can grow again; a cut
// does.
TEST(RttSampler, BitRateGrowsAfterCalmAndIsCutByCongestionWithinBounds) {
    const std::vector<Script> scripts = {
        {"calm growth starts only after strictly more than 1.2 s",
         5'000'000,
         600'000,
         15'000'000,
         {{400, 20, 0, 5'000'000},
          {800, 20, 0, 5'000'000},
          {1200, 20, 0, 5'000'000},
          {1600, 20, 0, 5'600'000},
          {2000, 20, 0, 6'272'000}}},
        {"a congestion event cuts by a quarter and restarts the wait",
         5'000'000,
         600'000,
         15'000'000,
         {{400, 20, 0, 5'000'000},
          {1600, 20, 0, 5'600'000},
          {2000, 20, 1, 4'200'000},
          {2400, 20, 0, 4'200'000},
          {3200, 20, 0, 4'200'000},
          {3300, 20, 0, 4'704'000}}},
        {"a round trip above twice the smallest plus 40 ms cuts; exactly that does not",
         5'000'000,
         600'000,
         15'000'000,
         {{400, 20, 0, 5'000'000},
          {800, 80, 0, 5'000'000},
          {1200, 81, 0, 3'750'000},
          {2000, 20, 0, 3'750'000},
          {2500, 20, 0, 4'200'000}}},
        {"growth stops at the level's maximum",
         12'000'000,
         600'000,
         15'000'000,
         {{1300, 20, 0, 13'440'000}, {1700, 20, 0, 15'000'000}, {2100, 20, 0, 15'000'000}}},
        {"cuts stop at the level's minimum",
         700'000,
         600'000,
         15'000'000,
         {{400, 20, 1, 600'000}, {800, 20, 1, 600'000}}},
    };
    for (const auto& sc : scripts) {
        SCOPED_TRACE(sc.name);
        auto ctl = std::make_shared<host::StreamCtl>();
        ctl->target_bitrate = sc.start;
        const auto t0 = Clock::now();
        // One sampler serves the whole script, since the smallest round trip and the time of the
        // last cut must carry over between steps.
        host::RttSampler s(ctl, 30, sc.min, sc.max, t0);
        for (const auto& st : sc.steps) {
            // The counter is a running total. A later step that adds 0 must not cut again, so the
            // sampler has to react to the increase and not to the total.
            ctl->congestion += st.congestion_added;
            s.sample(std::chrono::milliseconds(st.rtt_ms), t0 + std::chrono::milliseconds(st.at_ms));
            EXPECT_EQ(ctl->target_bitrate.load(), st.rate) << "at " << st.at_ms << " ms";
        }
    }
}

}  // namespace
