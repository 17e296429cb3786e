/*
 * Opens a short-lived X connection for each call and uses RandR to set or delete a monitor
 * identified by its name's atom.
 */
#include "app/viewer/tests/x_monitor.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace viewer_test {

bool set_monitor(const std::string& display, const std::string& name, int x, int y, int w, int h, bool present) {
    ::Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    const Window root = DefaultRootWindow(d);
    const Atom atom = XInternAtom(d, name.c_str(), False);
    if (present) {
        // Zero outputs: the monitor is just a named rectangle of the root window.
        XRRMonitorInfo* mi = XRRAllocateMonitor(d, 0);
        mi->name = atom;
        mi->x = x;
        mi->y = y;
        mi->width = w;
        mi->height = h;
        // Millimetres at four pixels each, about 102 dpi: 1920 pixels give 480 mm.
        mi->mwidth = w / 4;
        mi->mheight = h / 4;
        XRRSetMonitor(d, root, mi);
        XRRFreeMonitors(mi);
    } else {
        XRRDeleteMonitor(d, root, atom);
    }
    // Waits until the server has handled the queued request, before the caller goes on.
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

}  // namespace viewer_test
