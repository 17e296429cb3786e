// Starting a viewer: the program runs itself again with the target on its
// command line and the password as one line on a pipe to its standard
// input, never in its arguments or environment.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/base_error/error.hpp"

namespace main_ui {

struct ViewerLauncher {
    // The program to start: the running executable unless a test sets another.
    std::function<core::Result<std::string>()> executable;
};

// The running executable's path, from /proc/self/exe.
core::Result<std::string> running_executable();

// The child's arguments: exe, "--connect", target, "--password-stdin" and,
// for a support connection, "--destek".
std::vector<std::string> viewer_arguments(const std::string& exe, std::string_view target, bool support);

// Starts the viewer for a trimmed target; standard output, errors,
// environment and folder are inherited. The password line goes down the
// pipe and the pipe is closed; the child is collected when it ends. On
// failure, the notice to show.
tl::expected<void, std::string> launch_viewer(const ViewerLauncher& launcher, std::string_view target,
                                              std::string_view password, bool support);

}  // namespace main_ui
