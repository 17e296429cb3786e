// Monitors of a test's X server, declared over part of its screen as a
// second screen or a virtual display appears, and taken away again.
#pragma once

#include <string>

namespace viewer_test {

// Declares (or with `present` false, removes) the monitor `name` of the X
// server `display`; false when the server cannot be reached.
bool set_monitor(const std::string& display, const std::string& name, int x, int y, int w, int h, bool present);

}  // namespace viewer_test
