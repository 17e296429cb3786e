// The system's services as the rest of the program calls them: access checks,
// keeping the display awake, restart, lock and the Trash.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "core/base_error/error.hpp"

namespace platform {

// What a session asks of the system besides pictures, input and sound. The
// shim answers in the program; a test puts a fake in its place.
class Services {
public:
    virtual ~Services() = default;
    // Whether the screen can be read, input posted, the microphone recorded;
    // `ask` lets the system ask the user where it has such a prompt.
    virtual bool screen_access(bool ask) = 0;
    virtual bool input_access(bool ask) = 0;
    virtual bool mic_access(bool ask) = 0;
    // Whether what the computer plays can be recorded.
    virtual bool system_audio_available() = 0;
    // Keeps the display awake while on: one state, not a count. Any thread.
    virtual void prevent_sleep(bool on) = 0;
    // Asks the system to restart; false when the request was refused. Runs a
    // command, so it blocks.
    virtual bool restart() = 0;
    // Locks the session; false when the request was refused. Runs a
    // command, so it blocks.
    virtual bool lock_screen() = 0;
};

// The services of this process: the shim's unless set_services put others in
// place. Safe from any thread.
std::shared_ptr<Services> services();

// Puts `replacement` in place for the whole process (null: the shim's again)
// and returns what was in place before. A call already under way ends on the
// services it started with.
std::shared_ptr<Services> set_services(std::shared_ptr<Services> replacement);

// Brings the application's window forward (shown, restored, raised,
// focused) through the poster its window registered; nothing before that.
// Any thread.
void show_app();
// Registers what show_app runs; a later call replaces it.
void set_show_app_poster(std::function<void()> poster);

namespace mac {

// The services that call the qrz_ shim.
std::shared_ptr<Services> native_services();

// Moves a file or folder to the Trash. A path holding a NUL byte is refused
// before the system is asked.
core::Result<void> cop_kutusuna(const std::filesystem::path& path);

}  // namespace mac
}  // namespace platform
