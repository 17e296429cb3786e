// A test on the private X server with one connection of its own to it.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>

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

    std::unique_ptr<qrz::x11::Connection> conn_;
    ::Display* d_ = nullptr;
    Window root_ = 0;
};

}  // namespace testx
