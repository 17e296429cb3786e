// A screen capturer that follows a script: it records every call, fails its
// starts and frames on cue and delivers small frames of the configured size.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/host/capture_thread.hpp"

namespace oturumtest {

using namespace std::chrono_literals;

struct Script {
    std::mutex mu;
    // Wakes a capturer waiting for its next frame; tests that cue an error
    // notify it so the error comes at once.
    std::condition_variable cue;
    std::vector<std::string> calls;
    std::vector<platform::CaptureConfig> configs;
    std::vector<platform::Display> displays;
    std::vector<std::chrono::microseconds> timeouts;
    int starts_left_ok = 1000;  // starts after this many fail
    int errors_to_give = 0;     // next_frame fails this many times
    std::atomic<std::uint64_t> frames{0};

    void note(std::string s) {
        std::lock_guard l(mu);
        calls.push_back(std::move(s));
    }
    std::vector<std::string> seen() {
        std::lock_guard l(mu);
        return calls;
    }
    int count(const std::string& s) {
        std::lock_guard l(mu);
        return static_cast<int>(std::count(calls.begin(), calls.end(), s));
    }
};

class FakeCapturer final : public platform::Capturer {
public:
    FakeCapturer(std::shared_ptr<Script> s, platform::CaptureConfig c) : s_(std::move(s)), c_(c) {}
    core::Result<std::optional<video::EncodedFrame>> next_frame(std::chrono::microseconds timeout) override {
        // The fake's clock: a frame a millisecond, none while paused until
        // the timeout; a cued error ends the wait at once.
        const auto due = std::chrono::steady_clock::now() +
                         (paused_ ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout)
                                  : std::chrono::steady_clock::duration(1ms));
        {
            std::unique_lock l(s_->mu);
            s_->timeouts.push_back(timeout);
            s_->cue.wait_until(l, due, [&] { return s_->errors_to_give > 0; });
            if (s_->errors_to_give > 0) {
                --s_->errors_to_give;
                return core::fail("akış koptu");
            }
        }
        if (paused_) return std::optional<video::EncodedFrame>();
        video::EncodedFrame f;
        f.width = c_.width;
        f.height = c_.height;
        f.keyframe = key_;
        key_ = false;
        f.data = {0, 0, 0, 1, 0x65};
        f.timestamp_us = ++s_->frames;
        return std::optional(std::move(f));
    }
    void request_keyframe() override {
        key_ = true;
        s_->note("key");
    }
    void set_bitrate(std::uint32_t b) override { s_->note("bitrate " + std::to_string(b)); }
    void set_paused(bool p) override {
        paused_ = p;
        s_->note(p ? "pause" : "resume");
    }
    std::string encoder_name() const override { return "Sahte"; }
    std::pair<std::uint32_t, std::uint32_t> size() const override { return {c_.width, c_.height}; }

private:
    std::shared_ptr<Script> s_;
    platform::CaptureConfig c_;
    bool paused_ = false;
    bool key_ = false;
};

inline host::CaptureEnv fake_env(std::shared_ptr<Script> s) {
    host::CaptureEnv env;
    env.start_capture = [s](const platform::Display& d,
                            const platform::CaptureConfig& c) -> core::Result<std::unique_ptr<platform::Capturer>> {
        {
            std::lock_guard l(s->mu);
            s->configs.push_back(c);
            if (s->starts_left_ok-- <= 0) return core::fail("ekran yok");
        }
        s->note("start " + std::to_string(d.id) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        return std::unique_ptr<platform::Capturer>(std::make_unique<FakeCapturer>(s, c));
    };
    env.displays = [s] {
        std::lock_guard l(s->mu);
        return s->displays;
    };
    env.display_check = 20ms;
    env.error_pause = 10ms;
    return env;
}

}  // namespace oturumtest
