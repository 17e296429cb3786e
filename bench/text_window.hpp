// The moving, text-filled window the picture benchmarks draw: a bordered
// white page of grey word blocks that change a little every 30 steps, like a
// document being scrolled. Include after the project's headers (Xlib macros).
#pragma once

#include <vector>

#include <X11/Xlib.h>

namespace bench {

// Draws step `n` of the window at (wx, wy) on `root`, clearing its border to `ground`.
inline void draw_text_window(::Display* d, Window root, GC gc, int wx, int wy, int n, unsigned long ground,
                             std::vector<XRectangle>& text) {
    XSetForeground(d, gc, ground);
    XFillRectangle(d, root, gc, wx - 9, wy - 5, 720, 470);
    XSetForeground(d, gc, 0xf4f4f4);
    XFillRectangle(d, root, gc, wx, wy, 700, 460);
    XSetForeground(d, gc, 0x202020);
    text.clear();
    for (int line = 0; line < 26; ++line)
        for (int word = 0; word < 14; ++word)
            if ((line * 7 + word * 3 + n / 30) % 5 != 0)
                text.push_back({short(wx + 12 + word * 48), short(wy + 12 + line * 17), 38, 9});
    XFillRectangles(d, root, gc, text.data(), int(text.size()));
}

}  // namespace bench
