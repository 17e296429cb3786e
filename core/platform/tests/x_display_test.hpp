// A test on the private X server with one connection of its own to it.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <string>

#include "core/native/x11.hpp"
#include "tests/support/xvfb.hpp"

namespace testx {

class XDisplayTest : public XServerTest {
protected:
    void SetUp() override {
        XServerTest::SetUp();
        conn_ = qrz::x11::Connection::open();
        ASSERT_NE(conn_, nullptr);
        d_ = conn_->get();
        root_ = DefaultRootWindow(d_);
    }

    // Declares a monitor over part of the screen, as a second screen or a
    // virtual display would appear.
    void add_monitor(const std::string& name, int x, int y, int w, int h, bool primary = false) {
        XRRMonitorInfo* mi = XRRAllocateMonitor(d_, 0);
        mi->name = XInternAtom(d_, name.c_str(), False);
        mi->x = x;
        mi->y = y;
        mi->width = w;
        mi->height = h;
        mi->mwidth = w / 4;
        mi->mheight = h / 4;
        mi->primary = primary;
        XRRSetMonitor(d_, root_, mi);
        XRRFreeMonitors(mi);
        XSync(d_, False);
    }

    std::unique_ptr<qrz::x11::Connection> conn_;
    ::Display* d_ = nullptr;
    Window root_ = 0;
};

}  // namespace testx
