// The kit gallery's scene as an application: the gallery program runs it in
// a window, the kit benchmark headless.
#pragma once

#include <memory>
#include <string>

#include "qor-cizici/uygulama.hpp"

namespace galeri {

// With a report file, the rectangles of what it placed are written there
// on the fifth frame as "rect NAME x0 y0 x1 y1".
std::unique_ptr<qor_cizici::Uygulama> sahne(std::string rapor = {});

}  // namespace galeri
