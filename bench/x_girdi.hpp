// The pointer and the keys of an X display driven through XTest, as a person
// would, and a window's pixels as the server holds them. Xlib stays in the
// source file: window ids are plain numbers here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class XGirdi {
public:
    // The display DISPLAY names; ok() is false when it cannot be opened or
    // lacks XTest.
    XGirdi();
    ~XGirdi();
    XGirdi(const XGirdi&) = delete;
    XGirdi& operator=(const XGirdi&) = delete;
    bool ok() const { return dpy_ != nullptr; }

    // The viewable top-level window whose name (_NET_WM_NAME, else WM_NAME)
    // begins with `prefix`; 0 when there is none.
    unsigned long window(const std::string& prefix);
    // Moves the pointer to (x, y) of the window and clicks the left button.
    bool click(unsigned long w, int x, int y);
    // Gives the window the keyboard (no window manager runs on a private Xvfb).
    void focus(unsigned long w);
    // Presses and releases the key that types `c` (a-z, 0-9); false when the
    // keyboard has no such key.
    bool type(char c);
    // The window's size in pixels; false when it is gone.
    bool size(unsigned long w, int& width, int& height);
    // The window's pixels in x0..x1 × y0..y1 as RGBA; empty on failure.
    std::vector<std::uint8_t> pixels(unsigned long w, int x0, int y0, int x1, int y1);

private:
    void* dpy_ = nullptr;  // Display*
};

// Writes an RGBA picture as a PNG; false on failure.
bool write_png(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgba);

}  // namespace bench
