// What tests may change or observe in the shim, without an X header.
#pragma once

#include <string>
#include <vector>

namespace qrz::seams {

enum class Command { Restart, Lock };

// Replaces the argument vector a command runs; an empty vector restores the
// real one ("systemctl reboot", "loginctl lock-session").
void set_command(Command which, std::vector<std::string> argv);

// Whether the display-sleep suspension is held.
bool sleep_held();

}  // namespace qrz::seams
