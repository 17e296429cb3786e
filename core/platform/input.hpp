// Input injection: the viewer's events turned into synthetic system events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "core/platform/display.hpp"
#include "proto/session.hpp"

namespace platform {

class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void handle(const Display& display, const proto::InputEvent& event) = 0;
    // Releases every key and button the sink holds.
    virtual void release_all() = 0;
};

namespace mac {

// The native posting calls; the shim by default, a recording fake in tests.
class InputPoster {
public:
    virtual ~InputPoster() = default;
    virtual void mouse(int kind, int button, int clicks, std::uint64_t flags, double x, double y) = 0;
    virtual void scroll(int first, int second, std::uint64_t flags) = 0;
    virtual void key(int vk, bool pressed, std::uint64_t flags) = 0;
    virtual void text(std::u16string_view units) = 0;
    virtual double double_click_interval() = 0;
};

// The poster that calls the qrz_ shim.
std::unique_ptr<InputPoster> native_poster();

class MacInput : public InputSink {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Posts through the shim, timing clicks on the steady clock.
    MacInput();
    MacInput(std::unique_ptr<InputPoster> poster, Clock clock);

    void handle(const Display& display, const proto::InputEvent& event) override;
    void release_all() override;

    std::uint64_t modifier_flags() const { return flags_; }
    bool caps_lock() const { return caps_lock_; }
    const std::set<std::uint16_t>& held_keys() const { return held_; }

private:
    void map_position(const Display& display, float fx, float fy);

    std::unique_ptr<InputPoster> poster_;
    Clock clock_;
    std::chrono::duration<double> double_click_interval_;
    std::optional<std::chrono::steady_clock::time_point> last_click_time_;
    double last_click_x_ = 0, last_click_y_ = 0;
    std::uint8_t last_click_button_ = 0;
    std::uint32_t last_click_count_ = 0;
    std::set<std::uint16_t> held_;
    std::uint64_t flags_ = 0;
    double pointer_x_ = 0, pointer_y_ = 0;
    bool left_ = false, right_ = false, other_ = false;
    bool caps_lock_ = false;
};

// f32 to i32 for values from the peer: halves away from zero, saturated, NaN to 0.
std::int32_t round_saturate(float v);

}  // namespace mac
}  // namespace platform
