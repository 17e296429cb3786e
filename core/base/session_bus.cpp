/*
 * Chooses a D-Bus address from the environment or a check of the file system, and writes it back
 * with setenv under a once flag.
 */
#include "core/base/session_bus.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace core {

void settle_session_bus() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // An empty value counts as unset.
        if (address != nullptr && address[0] != '\0') return;
        std::string value = kNoSessionBus;
        if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
            const std::string socket = std::string(run) + "/bus";
            struct stat st {};
            // The type check rejects a plain file named bus.
            if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) value = "unix:path=" + socket;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", value.c_str(), 1);
    });
}

}  // namespace core
