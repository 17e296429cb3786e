// Reads what the window manager would of a window on the test's X server:
// its size hints, its icon and its pixels. Xlib stays in x_okuyucu.cpp, so
// the tests that use this compile in batches.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "qor-cizici/tests/destek.hpp"

struct _XDisplay;

namespace ana_pencere_test {

struct XWindow {
    _XDisplay* d;  // null when the display did not open
    XWindow();
    explicit XWindow(const std::string& display);
    ~XWindow();
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    std::optional<std::pair<int, int>> min_size(unsigned long w) const;
    // The window's pixels as RGBA, from the X server.
    std::optional<shell_test::Resim> grab(unsigned long w) const;
    std::optional<std::pair<unsigned long, unsigned long>> icon_size(unsigned long w) const;
    // A text property ("WM_NAME", "_NET_WM_NAME") as UTF-8, decoded by the
    // type the window gave it as a window manager decodes it; none when the
    // window has no such property or its bytes do not convert.
    std::optional<std::string> text(unsigned long w, const char* property) const;
};

}  // namespace ana_pencere_test
