#include "core/main_ui/kapat.hpp"

#include <chrono>
#include <thread>

namespace main_ui {

using namespace std::chrono_literals;

void disconnect_and_wait(const host::HostHandle& host) {
    host.disconnect_all();
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until && host.running_sessions() > 0)
        std::this_thread::sleep_for(10ms);
}

}  // namespace main_ui
