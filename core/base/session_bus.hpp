// The session bus a process uses, settled before any library looks for one.
#pragma once

namespace core {

// Without DBUS_SESSION_BUS_ADDRESS, libdbus (SDL's) and GLib (libsecret's,
// GTK children's) start a bus of their own for the X display through
// dbus-launch, and that bus and dbus-launch outlive the program. So: when
// the address is unset, name the user's bus socket ($XDG_RUNTIME_DIR/bus,
// where a desktop's bus listens) if there is one, else an address that no
// library can reach, so that whatever needs a bus finds none and says so.
// Once per process; children inherit the result. Call it before threads
// that read the environment run, or at least before the first bus user.
void settle_session_bus();

// The address settle_session_bus sets when there is no bus.
inline constexpr const char* kNoSessionBus = "disabled:";

}  // namespace core
