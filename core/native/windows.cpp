// What the shell asks of X for its windows: pointer input passing through a
// window, and the desktop's scale from the X resources.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "core/native/qrz.h"
#include "core/native/window_scale.hpp"
#include "core/native/x11.hpp"

namespace qrz {

double scale_from_resources(std::string_view resources) {
    // One "name:\tvalue" per line; the last Xft.dpi wins, as xrdb merges.
    double scale = 1.0;
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
        constexpr std::string_view kName = "Xft.dpi:";
        if (line.substr(0, kName.size()) != kName) continue;
        line.remove_prefix(kName.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        double dpi = 0;
        std::size_t digits = 0;
        bool point = false;
        double place = 0.1;
        for (char c : line) {
            if (c >= '0' && c <= '9') {
                if (point) {
                    dpi += (c - '0') * place;
                    place /= 10;
                } else {
                    dpi = dpi * 10 + (c - '0');
                }
                ++digits;
            } else if (c == '.' && !point) {
                point = true;
            } else {
                break;
            }
        }
        // A dpi outside what a screen has is a typing slip: ignored.
        if (digits > 0 && dpi >= 24 && dpi <= 960) scale = dpi / 96.0;
    }
    return scale;
}

}  // namespace qrz

int qrz_window_click_through(unsigned long xid, int on) noexcept {
    try {
        auto conn = qrz::x11::Connection::open();
        if (!conn) return 0;
        ::Display* d = conn->get();
        int event_base = 0, error_base = 0;
        if (!XShapeQueryExtension(d, &event_base, &error_base)) return 0;
        qrz::x11::ErrorTrap trap(d);
        if (on)
            XShapeCombineRectangles(d, ::Window(xid), ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        else
            XShapeCombineMask(d, ::Window(xid), ShapeInput, 0, 0, None, ShapeSet);
        return trap.sync() == 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

double qrz_window_scale(void) noexcept {
    try {
        auto conn = qrz::x11::Connection::open();
        if (!conn) return 1.0;
        const char* resources = XResourceManagerString(conn->get());
        return resources ? qrz::scale_from_resources(resources) : 1.0;
    } catch (...) {
        return 1.0;
    }
}
