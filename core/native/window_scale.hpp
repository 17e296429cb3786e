// The desktop's scale read from the X resources (RESOURCE_MANAGER), apart
// from X so that its rules can be checked on their own.
#pragma once

#include <string_view>

namespace qrz {

// Xft.dpi / 96 from the resource text, else 1.
double scale_from_resources(std::string_view resources);

}  // namespace qrz
