// A window of the test's own on an X display: covers the screen with a known
// picture (colour blocks over a gradient, or four plain quadrants), takes the
// keyboard focus and records the keys and pointer buttons that reach it, and
// reads the screen and the pointer back from the server.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testx {

// The whole screen of `display` as RGB rows, read from the server without a
// window of our own; empty when the display cannot be opened.
struct Screen {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    std::array<int, 3> px(int x, int y) const {
        const auto* p = &rgb[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
};
Screen read_screen(const std::string& display);

class Canvas {
public:
    enum class Picture { Blocks, Quadrants };
    // The quadrants' colours, top left, top right, bottom left, bottom right.
    static constexpr std::array<std::uint32_t, 4> kQuadrants{0xd02020, 0x20b040, 0x2040d0, 0xe0e040};

    explicit Canvas(const std::string& display, Picture picture = Picture::Blocks);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    int width() const { return w_; }
    int height() const { return h_; }

    // Paints the picture again.
    void draw();
    // The screen as RGB, read back from the server.
    std::vector<std::uint8_t> screen();
    // The pointer on the screen.
    std::pair<int, int> pointer();
    // Everything typed so far, as text.
    const std::string& typed();
    // Every key press and release so far, in order: "+a", "-a", "+Control_L"…
    const std::vector<std::string>& keys();
    // Every pointer button pressed on it so far, in order, by its X number
    // (4 and 5 the vertical wheel up and down, 6 and 7 the horizontal one
    // left and right).
    const std::vector<unsigned>& buttons();

private:
    void pump();

    void* dpy_ = nullptr;  // Display*: Xlib stays out of the tests' headers
    unsigned long win_ = 0;
    int w_ = 0, h_ = 0;
    Picture picture_;
    std::string typed_;
    std::vector<std::string> keys_;
    std::vector<unsigned> buttons_;
};

}  // namespace testx
