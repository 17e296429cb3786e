/*
 * Starts a private Xvfb process, points DISPLAY at it and undoes both when the owning object goes
 * away. Startup has two gates: the display number read from the child's output, then a client
 * connection that succeeds, which is kept open. The suite fixture holds one such server for all
 * its tests, while the screen changer and the monitor helper each open their own Xlib connection
 * to alter what clients see.
 */
#include "tests/support/xvfb.hpp"

#include <cstdlib>
#include <stdexcept>

#include "core/native/x11.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"

// Last: Xlib's macros (Status, None, Bool) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace testx {

std::unique_ptr<Xvfb> Xvfb::start(std::string& reason, const std::string& screen) {
    std::unique_ptr<Xvfb> x(new Xvfb());
    // Xvfb writes its display number on standard output once clients can connect.
    testsupport::ChildOptions o;
    o.out_pipe = true;
    try {
        x->child_ = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, o);
    } catch (const std::runtime_error&) {
        reason = "Xvfb başlatılamadı";
        return nullptr;
    }
    const auto number = x->child_->line(std::chrono::seconds(20));
    // Returning here destroys `x` with `name_` still empty, so its destructor leaves DISPLAY
    // alone. A failure further down has a name and does put DISPLAY back.
    if (!number || number->empty()) {
        reason = "Xvfb ekran numarası vermedi";
        return nullptr;
    }
    x->name_ = ":" + *number;
    // Copied before setenv, which may invalidate the pointer from getenv. It stays empty if
    // DISPLAY was unset, and the destructor then unsets it again.
    if (const char* before = std::getenv("DISPLAY")) x->display_before_ = before;
    setenv("DISPLAY", x->name_.c_str(), 1);
    qrz::x11::init();
    const bool up = testsupport::eventually(
        [&] {
            x->keeper_ = qrz::x11::Connection::open();
            return x->keeper_ != nullptr;
        },
        std::chrono::seconds(20));
    if (!up) {
        reason = "Xvfb yanıt vermedi";
        return nullptr;
    }
    return x;
}

pid_t Xvfb::pid() const { return child_ ? child_->pid() : -1; }

void Xvfb::kill_now() {
    if (child_) child_->kill_now();
    keeper_.reset();
}

Xvfb::~Xvfb() {
    keeper_.reset();
    child_.reset();
    // DISPLAY goes back to what it was, unless it has moved on since: the
    // number of a stopped server is the next one's to take, and a later test
    // of this program would then speak to another program's server.
    if (name_.empty()) return;
    const char* now = std::getenv("DISPLAY");
    if (now == nullptr || name_ != now) return;
    if (display_before_)
        setenv("DISPLAY", display_before_->c_str(), 1);
    else
        unsetenv("DISPLAY");
}

struct ScreenChanger::Impl {
    ::Display* d = nullptr;
    bool lighter = false;
};

ScreenChanger::ScreenChanger() : impl_(std::make_unique<Impl>()) {
    impl_->d = XOpenDisplay(nullptr);
    // A throwing constructor never reaches the destructor, so XCloseDisplay is not called with
    // null.
    if (impl_->d == nullptr) throw std::runtime_error("X sunucusuna bağlanılamadı");
}

ScreenChanger::~ScreenChanger() { XCloseDisplay(impl_->d); }

void ScreenChanger::change() {
    // Covers the flip and the drawing together, so concurrent calls still alternate the two greys.
    std::lock_guard lock(mu_);
    ::Display* d = impl_->d;
    impl_->lighter = !impl_->lighter;
    const unsigned long grey = impl_->lighter ? 0xFFFFFFul : 0xF4F4F4ul;
    XSetWindowBackground(d, DefaultRootWindow(d), grey);
    // Setting the background paints nothing by itself; the clear fills the window with it.
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
}

std::unique_ptr<Xvfb> XServerTest::server_;
std::string XServerTest::failure_;

bool set_monitor(const std::string& display, const std::string& name, int x, int y, int w, int h, bool present,
                 bool primary) {
    ::Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    const Window root = DefaultRootWindow(d);
    const Atom atom = XInternAtom(d, name.c_str(), False);
    if (present) {
        XRRMonitorInfo* mi = XRRAllocateMonitor(d, 0);
        mi->name = atom;
        mi->x = x;
        mi->y = y;
        mi->width = w;
        mi->height = h;
        // Millimetres at four pixels each: 1920 pixels give 480 mm, about 102 dpi.
        mi->mwidth = w / 4;
        mi->mheight = h / 4;
        mi->primary = primary;
        XRRSetMonitor(d, root, mi);
        XRRFreeMonitors(mi);
    } else {
        XRRDeleteMonitor(d, root, atom);
    }
    // Waits until the server has handled the request, so the change is in place on return.
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

void XServerTest::SetUpTestSuite() { server_ = Xvfb::start(failure_); }

void XServerTest::TearDownTestSuite() { server_.reset(); }

// Fails each test with the stored reason when the suite's server did not start.
void XServerTest::SetUp() { ASSERT_NE(server_, nullptr) << failure_; }

}  // namespace testx
