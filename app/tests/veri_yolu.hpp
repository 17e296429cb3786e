// A private session bus for tray tests: dbus-daemon started and stopped by
// pid, a fake StatusNotifierWatcher that plays the panel, and the calls a
// panel makes on an icon's menu.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

namespace tray_test {

// dbus-daemon on a socket of its own; DBUS_SESSION_BUS_ADDRESS points at it
// while it lives.
class PrivateBus {
public:
    static std::unique_ptr<PrivateBus> start(std::string& why);
    ~PrivateBus();
    const std::string& address() const { return address_; }
    // Ends the daemon at once (SIGKILL): every connection drops without
    // the name changes an orderly shutdown announces.
    void kill_now();

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Owns org.kde.StatusNotifierWatcher and records every registration.
class FakeWatcher {
public:
    FakeWatcher();
    ~FakeWatcher();
    bool ok() const { return bus_ != nullptr; }
    std::vector<std::string> registrations();
    // Gives the name up and takes it again, as a restarted panel does.
    void restart();

private:
    static int on_register(::sd_bus_message* m, void* ud, ::sd_bus_error*);
    void run();
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::mutex mu_;
    std::vector<std::string> regs_;
    std::atomic<bool> stop_{false};
    std::atomic<int> restart_{0};
    std::thread thread_;
};

struct Item {
    std::int32_t id = 0;
    std::map<std::string, std::string> props;  // every value as text; booleans "1"/"0"
};

// The panel's side: synchronous calls on a connection of its own.
class Panel {
public:
    Panel();
    ~Panel();
    bool ok() const { return bus_ != nullptr; }
    // The root's children, or nothing when the call fails.
    std::optional<std::vector<Item>> layout(const std::string& service);
    bool click(const std::string& service, std::int32_t id);
    std::optional<std::string> string_property(const std::string& service, const char* name);
    // Width, height and byte count of each pixmap.
    std::vector<std::tuple<int, int, std::size_t>> pixmaps(const std::string& service);
    std::optional<std::string> tooltip_title(const std::string& service);
    std::optional<bool> item_is_menu(const std::string& service);
    // An error name when the call with a wrong signature is refused.
    std::string malformed_get_layout(const std::string& service);

private:
    sd_bus* bus_ = nullptr;
};

}  // namespace tray_test
