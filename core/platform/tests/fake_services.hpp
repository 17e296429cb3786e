// System services for tests: answers a test sets and a record of every call,
// in place of the shim's for the whole process while a FakeServices::InPlace
// lives.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/services.hpp"

namespace platform_test {

class FakeServices final : public platform::Services {
public:
    std::atomic<bool> screen{true};
    std::atomic<bool> input{true};
    std::atomic<bool> mic{true};
    std::atomic<bool> system_audio{true};
    std::atomic<bool> restart_accepted{true};
    std::atomic<bool> lock_accepted{true};

    bool screen_access(bool ask) override { return note(flagged("screen_access", ask), screen.load()); }
    bool input_access(bool ask) override { return note(flagged("input_access", ask), input.load()); }
    bool mic_access(bool ask) override { return note(flagged("mic_access", ask), mic.load()); }
    bool system_audio_available() override { return note("system_audio_available", system_audio.load()); }
    void prevent_sleep(bool on) override { note(flagged("prevent_sleep", on), true); }
    bool restart() override { return note("restart", restart_accepted.load()); }
    bool lock_screen() override { return note("lock_screen", lock_accepted.load()); }

    // Each call so far, in order: its name, with " 1" or " 0" after it for
    // the flag of the calls that take one.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    std::size_t count(const std::string& call) const {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& c : calls_) n += c == call;
        return n;
    }

    // Puts a fake in place of the process's services while it lives, and
    // what was there back afterwards. Threads still holding the fake keep it
    // alive.
    class InPlace {
    public:
        InPlace() : fake_(std::make_shared<FakeServices>()), before_(platform::set_services(fake_)) {}
        ~InPlace() { platform::set_services(std::move(before_)); }
        InPlace(const InPlace&) = delete;
        InPlace& operator=(const InPlace&) = delete;
        FakeServices* operator->() const { return fake_.get(); }
        FakeServices& operator*() const { return *fake_; }

    private:
        std::shared_ptr<FakeServices> fake_;
        std::shared_ptr<platform::Services> before_;
    };

private:
    static std::string flagged(const char* name, bool flag) { return std::string(name) + (flag ? " 1" : " 0"); }
    bool note(std::string call, bool answer) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(call));
        return answer;
    }

    mutable std::mutex mu_;
    std::vector<std::string> calls_;
};

}  // namespace platform_test
