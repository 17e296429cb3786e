#include "core/native/x11.hpp"

#include <cstdlib>

#include <mutex>

#include "core/base/log.hpp"

namespace qrz::x11 {

namespace {

struct TrapState {
    ::Display* display;
    int code = 0;
};

thread_local TrapState* t_trap = nullptr;

int on_error(::Display* d, XErrorEvent* e) {
    if (t_trap != nullptr && t_trap->display == d) {
        if (t_trap->code == 0) t_trap->code = e->error_code;
        return 0;
    }
    // Nobody waits for this one (an asynchronous request of some owner); the
    // default handler would end the process.
    core::log::get("x11")->debug("X hatası {} (istek {}.{})", int(e->error_code), int(e->request_code),
                                 int(e->minor_code));
    return 0;
}

// Xlib calls this before the exit handler; it only has to not exit.
int on_io_error(::Display*) { return 0; }

}  // namespace

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(on_error);
        XSetIOErrorHandler(on_io_error);
    });
}

Connection::Connection(::Display* d) : display_(d) {}

std::unique_ptr<Connection> Connection::open() {
    init();
    ::Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return nullptr;
    std::unique_ptr<Connection> c(new Connection(d));
    XSetIOErrorExitHandler(d, &Connection::on_io_error_exit, c.get());
    return c;
}

void Connection::on_io_error_exit(::Display*, void* self) {
    // Returning here leaves the display marked broken: every later call on it
    // fails at once, and XCloseDisplay still frees it.
    static_cast<Connection*>(self)->lost_.store(true, std::memory_order_release);
}

Connection::~Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

namespace detail {

std::mutex& query_mutex() {
    static std::mutex mu;
    return mu;
}

Connection* query_connection_locked() {
    static std::unique_ptr<Connection> conn;
    static std::string name;
    const char* env = std::getenv("DISPLAY");
    const std::string wanted = env != nullptr ? env : "";
    if (conn && (conn->lost() || wanted != name)) conn.reset();
    if (!conn) {
        conn = Connection::open();
        name = wanted;
    }
    return conn.get();
}

}  // namespace detail

ErrorTrap::ErrorTrap(::Display* d) : display_(d), previous_(t_trap) {
    t_trap = new TrapState{d};
}

ErrorTrap::~ErrorTrap() {
    delete t_trap;
    t_trap = static_cast<TrapState*>(previous_);
}

int ErrorTrap::sync() {
    XSync(display_, False);
    return code();
}

int ErrorTrap::code() const { return t_trap != nullptr ? t_trap->code : 0; }

std::string ErrorTrap::text() const {
    const int c = code();
    return c == 0 ? std::string() : error_text(display_, c);
}

std::string error_text(::Display* d, int code) {
    char buf[256] = {};
    XGetErrorText(d, code, buf, sizeof buf);
    return buf;
}

}  // namespace qrz::x11
