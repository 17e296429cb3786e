// A box around content of any height: margins, rounded fill and outline,
// the fill drawn beneath the content once its height is known.
#pragma once

#include <functional>

#include "app/brand.hpp"
#include "app/kit/theme.hpp"

namespace kit {

// As wide as the available space; `mx` and `my` are the inner margins. The
// content may hold child windows, but no other split of the window's draw
// list.
void framed_box(float mx, float my, float radius, brand::Colour fill, Stroke outline,
                const std::function<void()>& content);

}  // namespace kit
