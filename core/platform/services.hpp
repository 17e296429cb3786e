// The shim's system services as the rest of the program calls them.
#pragma once

#include <filesystem>

#include "core/base/error.hpp"

namespace platform::mac {

// Moves a file or folder to the Trash. A path holding a NUL byte is refused
// before the system is asked.
core::Result<void> cop_kutusuna(const std::filesystem::path& path);

}  // namespace platform::mac
