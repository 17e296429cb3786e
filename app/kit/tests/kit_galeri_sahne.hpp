// The kit gallery's scene as an application: the gallery program runs it in
// a window, the kit benchmark headless.
#pragma once

#include <memory>
#include <string>

#include "qor-cizici/uygulama.hpp"

namespace galeri {

// With a report file, the rectangles of what it placed are written there
// as "rect NAME x0 y0 x1 y1" once the scene has settled: on the fifth frame,
// or later when the switch is still on its way (a screenshot that waits for
// the file shows the settled scene).
std::unique_ptr<qor_cizici::Uygulama> sahne(std::string rapor = {});

}  // namespace galeri
