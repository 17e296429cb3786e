// Screen capture of one RandR monitor: MIT-SHM grabs, scaled into NV12, only
// when XDamage (or a drawn cursor's move) says the monitor changed, and only of
// the rows that changed (the NV12 picture, and for a scaled one the shared
// image, keep the rest from the grabs before). One serial
// worker thread, "zeltrix.capture", owns the X connection and runs the grabs,
// the 100 ms refresh timer and every posted control, so none of them overlap.
// The capture's handle owns the worker and joins it when the capture stops.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/base/stages.hpp"
#include "core/base/thread.hpp"
#include "core/native/convert.hpp"
#include "core/native/grab_pacing.hpp"
#include "core/native/qrz.h"
#include "core/native/shim.hpp"
#include "core/native/x11.hpp"

namespace qrz {
namespace {

constexpr std::uint64_t kTimerUs = 100000;        // refresh timer period
constexpr std::uint64_t kStillUs = 250001;        // a refresh needs this long without a new frame
constexpr int kMaxRefreshes = 3;                  // refreshes after each new frame
constexpr auto kStopWait = std::chrono::seconds(3);
constexpr int kMaxSide = 8192;
constexpr unsigned kMonitorCheckTicks = 5;

const char* const kStopped = "Ekran yakalama durdu: ";

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// Rows [first, last) of the monitor; none when first >= last.
struct Rows {
    int first = 0, last = 0;
    bool empty() const { return first >= last; }
    void add(int a, int b) {
        if (a >= b) return;
        if (empty()) {
            first = a;
            last = b;
        } else {
            first = std::min(first, a);
            last = std::max(last, b);
        }
    }
    void add(const Rows& r) { add(r.first, r.last); }
    // Within [0, height), widened to whole row pairs (a chroma row each).
    Rows pairs_within(int height) const {
        Rows r{std::max(first, 0) & ~1, std::min((last + 1) & ~1, height)};
        return r.empty() ? Rows{} : r;
    }
};

// One shared-memory image the server writes grabs into. The segment is marked
// for removal as soon as both sides are attached, so it cannot outlive us.
class ShmImage {
public:
    ~ShmImage() { reset(); }

    // "" on success, else the reason.
    std::string create(::Display* d, int w, int h) {
        reset();
        display_ = d;
        const int screen = DefaultScreen(d);
        x11::ErrorTrap trap(d);
        image_ = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, nullptr,
                                 &info_, unsigned(w), unsigned(h));
        if (image_ == nullptr) return "XShmCreateImage başarısız";
        if (image_->bits_per_pixel != 32 || image_->red_mask != 0xff0000 || image_->green_mask != 0xff00 ||
            image_->blue_mask != 0xff || image_->byte_order != LSBFirst) {
            reset();
            return "desteklenmeyen piksel biçimi";
        }
        info_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * std::size_t(h), IPC_CREAT | 0600);
        if (info_.shmid < 0) {
            const std::string reason = std::strerror(errno);
            reset();
            return reason;
        }
        void* addr = shmat(info_.shmid, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            const std::string reason = std::strerror(errno);
            shmctl(info_.shmid, IPC_RMID, nullptr);
            info_.shmid = -1;
            reset();
            return reason;
        }
        info_.shmaddr = image_->data = static_cast<char*>(addr);
        info_.readOnly = False;
        const Bool attached = XShmAttach(d, &info_);
        const int error = trap.sync();
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (!attached || error != 0) {
            const std::string reason = error != 0 ? x11::error_text(d, error) : "XShmAttach başarısız";
            attached_ = false;
            reset();
            return reason;
        }
        attached_ = true;
        return {};
    }

    void reset() {
        if (image_ != nullptr) {
            if (attached_ && display_ != nullptr) XShmDetach(display_, &info_);
            image_->data = nullptr;  // the segment is not Xlib's to free
            XDestroyImage(image_);
            image_ = nullptr;
        }
        if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
        info_ = XShmSegmentInfo{};
        info_.shmid = -1;
        attached_ = false;
    }

    XImage* get() const { return image_; }

    // Grabs rows [first, last) of the drawable's rectangle at (x, y) into the
    // image from its row `at` on; the other rows stay as they are. The request
    // takes the rows from the image's height and data offset.
    Bool get_rows(::Drawable drawable, int x, int y, const Rows& rows, int at) {
        const int height = image_->height;
        char* const data = image_->data;
        image_->height = rows.last - rows.first;
        image_->data = data + std::ptrdiff_t(at) * image_->bytes_per_line;
        const Bool ok = XShmGetImage(display_, drawable, image_, x, y + rows.first, AllPlanes);
        image_->height = height;
        image_->data = data;
        return ok;
    }

private:
    ::Display* display_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo info_{0, -1, nullptr, False};
    bool attached_ = false;
};

enum class Cmd { Keyframe, Resume };

class Capture {
public:
    Capture(int w, int h, int fps, bool cursor, qrz_frame_callback cb, void* ctx)
        : out_w_(w),
          out_h_(h),
          fps_(std::max(fps, 1)),
          show_cursor_(cursor),
          cb_(cb),
          ctx_(ctx),
          pacing_(GrabPacing::for_fps(fps_)) {
        stride_ = std::size_t(out_w_ + (out_w_ & 1));
        last_.assign(stride_ * std::size_t(out_h_) + stride_ * std::size_t((out_h_ + 1) / 2), 0);
    }
    ~Capture() {
        stop();
        if (wake_fd_ >= 0) ::close(wake_fd_);
        if (x_fd_ >= 0) ::close(x_fd_);
    }

    // On the caller's thread: everything that can fail at start. "" on success.
    std::string setup(std::uint32_t display_id);
    // Starts the worker. "" on success, else the reason.
    std::string start();
    void post(Cmd c) {
        {
            std::lock_guard lock(queue_mutex_);
            queue_.push_back(c);
        }
        wake();
    }
    void stop();

    std::atomic<int> force_key{1};  // consumed by a hardware encoder, which X does not have
    std::atomic<int> paused{0};
    std::atomic<int> pending{0};

private:
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    }
    void run();
    void cleanup();
    void pump_events();
    void changed();
    void poll_cursor();
    void on_timer(std::uint64_t now);
    void new_sample();
    void publish_sample();
    bool grab(std::string& reason);
    // Draws the cursor into the image, whose row 0 is the monitor's row `first_row`.
    void draw_cursor(XImage* img, const XFixesCursorImage& cur, int first_row);
    // Unscaled, the image holds a band of rows at a time: each band is
    // grabbed, has the cursor drawn in and is converted before the next, so
    // the shared segment stays small. A scaled picture needs the whole screen.
    static constexpr int kBandRows = 128;
    bool banded() const { return out_w_ == mon_.w && out_h_ == mon_.h; }
    int image_rows() const { return banded() ? std::min(mon_.h, kBandRows) : mon_.h; }
    bool refresh_monitor();  // false when the monitor is gone
    void deliver_last();
    void fail(const std::string& detail);

    // configuration
    const int out_w_, out_h_, fps_;
    const bool show_cursor_;
    std::size_t stride_;

    // callback: cleared by a stop that gave up waiting, so it is read under the mutex
    std::mutex cb_mutex_;
    qrz_frame_callback cb_;
    void* ctx_;

    // control
    std::mutex queue_mutex_;
    std::vector<Cmd> queue_;
    bool stop_ = false;
    int wake_fd_ = -1;
    core::Thread thread_;
    std::mutex exit_mutex_;
    std::condition_variable exit_cv_;
    bool exited_ = false;
    // A second descriptor of the X connection's socket, kept until the
    // capture goes: a stop that gives up waiting shuts the socket's reading
    // side through it, which fails the worker's pending X call at once.
    int x_fd_ = -1;

    // worker-owned
    std::unique_ptr<x11::Connection> conn_;
    ::Display* d_ = nullptr;
    Window root_ = 0;
    Atom monitor_ = 0;
    Rect mon_;
    ShmImage shm_;
    int damage_event_ = 0, fixes_event_ = 0, randr_event_ = 0;
    Damage damage_ = 0;
    XserverRegion region_ = 0;
    GrabPacing pacing_;
    std::uint64_t changed_at_us_ = 0;  // the last change before the next grab, with stage timing on
    Rows dirty_;           // rows changed since the last grab
    bool whole_ = true;    // the next grab takes every row (the image is new or the monitor moved)
    Rows cursor_rows_;     // rows the cursor was drawn into at the last grab
    bool dead_ = false;   // an error was reported; no more frames
    bool stale_ = false;  // the screen changed during a pause; `last_` is older than it
    std::vector<std::uint8_t> last_;
    bool have_last_ = false;
    std::uint64_t last_frame_us_ = 0;
    int refresh_count_ = 0;
    int cursor_x_ = -1, cursor_y_ = -1;
};

bool find_monitor(::Display* d, Window root, Atom want, bool or_first, Atom& found, Rect& rect) {
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(d, root, True, &n);
    if (mons == nullptr) return false;
    int pick = -1;
    for (int i = 0; i < n; ++i)
        if (mons[i].name == want) pick = i;
    if (pick < 0 && or_first && n > 0) pick = 0;
    if (pick >= 0) {
        found = mons[pick].name;
        rect = {mons[pick].x, mons[pick].y, mons[pick].width, mons[pick].height};
    }
    XRRFreeMonitors(mons);
    return pick >= 0;
}

std::string Capture::setup(std::uint32_t display_id) {
    const std::string no_screen = "Ekran içeriği alınamadı (X sunucusuna bağlanılabiliyor mu?): ";
    const std::string no_output = "Akış çıkışı eklenemedi: ";
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return no_output + std::strerror(errno);
    conn_ = x11::Connection::open();
    if (!conn_) return no_screen + "X ekranı açılamadı (" + XDisplayName(nullptr) + ")";
    d_ = conn_->get();
    root_ = DefaultRootWindow(d_);
    x_fd_ = ::fcntl(ConnectionNumber(d_), F_DUPFD_CLOEXEC, 0);
    if (x_fd_ < 0) return no_output + std::strerror(errno);

    int err = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d_, &randr_event_, &err) || !XRRQueryVersion(d_, &major, &minor) ||
        (major == 1 && minor < 5))
        return "Ekran bulunamadı";
    if (!find_monitor(d_, root_, Atom(display_id), true, monitor_, mon_)) return "Ekran bulunamadı";

    Bool pixmaps = False;
    if (!XShmQueryVersion(d_, &major, &minor, &pixmaps)) return no_output + "MIT-SHM eklentisi yok";
    if (!XDamageQueryExtension(d_, &damage_event_, &err)) return no_output + "DAMAGE eklentisi yok";
    if (!XFixesQueryExtension(d_, &fixes_event_, &err)) return no_output + "XFIXES eklentisi yok";

    if (const std::string reason = shm_.create(d_, mon_.w, image_rows()); !reason.empty()) return no_output + reason;

    // Changes are tracked from before the first grab, so none slips between.
    damage_ = XDamageCreate(d_, root_, XDamageReportNonEmpty);
    region_ = XFixesCreateRegion(d_, nullptr, 0);
    XRRSelectInput(d_, root_, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    if (show_cursor_) XFixesSelectCursorInput(d_, root_, XFixesDisplayCursorNotifyMask);
    // A new damage object reports the whole screen once. That report is older
    // than the grab below, so it is dropped rather than answered with a second
    // grab before the first frame.
    XSync(d_, False);
    for (XEvent ev; XCheckTypedEvent(d_, damage_event_ + XDamageNotify, &ev);) {
    }
    XDamageSubtract(d_, damage_, None, None);

    // The pointer where the first frame draws it: its first poll is no move.
    if (show_cursor_) {
        Window root_ret = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d_, root_, &root_ret, &child, &cursor_x_, &cursor_y_, &wx, &wy, &mask))
            cursor_x_ = cursor_y_ = -1;
    }
    std::string reason;
    pacing_.grabbed(monotonic_us());
    if (!grab(reason)) return "Ekran yakalama başlatılamadı: " + reason;
    return {};
}

std::string Capture::start() {
    auto started = core::Thread::start("zeltrix.capture", [this] {
        try {
            run();
        } catch (...) {
            try {
                fail("beklenmeyen hata");
            } catch (...) {
            }
        }
        cleanup();
        {
            std::lock_guard lock(exit_mutex_);
            exited_ = true;
        }
        exit_cv_.notify_all();
    });
    if (!started) return started.error().message();
    thread_ = std::move(*started);
    return {};
}

void Capture::stop() {
    if (!thread_.running()) return;
    {
        std::lock_guard lock(queue_mutex_);
        stop_ = true;
    }
    wake();
    std::unique_lock lock(exit_mutex_);
    if (!exit_cv_.wait_for(lock, kStopWait, [this] { return exited_; })) {
        lock.unlock();
        // The worker is stuck in a call to a server that does not answer:
        // no more frames, and the connection's reading side is shut, which
        // fails that call (the connection counts as lost) and lets the
        // worker end.
        {
            std::lock_guard cb(cb_mutex_);
            cb_ = nullptr;
        }
        if (x_fd_ >= 0) ::shutdown(x_fd_, SHUT_RD);
    }
    thread_.stop();
}

void Capture::run() {
    const std::uint64_t interval = 1000000u / std::uint64_t(fps_);
    std::uint64_t next_tick = monotonic_us() + kTimerUs;
    std::uint64_t next_cursor = 0;
    unsigned ticks = 0;
    // The picture grabbed at setup is the first frame, sent at once; changes
    // since then are in the damage already.
    if (have_last_) publish_sample();
    for (;;) {
        std::vector<Cmd> cmds;
        {
            std::lock_guard lock(queue_mutex_);
            if (stop_) break;
            cmds.swap(queue_);
        }
        std::uint64_t drained = 0;
        [[maybe_unused]] ssize_t n = ::read(wake_fd_, &drained, sizeof drained);

        for (Cmd c : cmds) {
            if (dead_) break;
            if (c == Cmd::Keyframe) {
                if (have_last_ && paused.load() == 0) stale_ ? new_sample() : deliver_last();
            } else {
                new_sample();
            }
        }
        if (!dead_) pump_events();
        std::uint64_t now = monotonic_us();
        if (!dead_ && show_cursor_ && now >= next_cursor) {
            poll_cursor();
            next_cursor = now + interval;
        }
        if (!dead_ && pacing_.due(now)) {
            if (paused.load() != 0) {
                // Grabbed on resume instead: only the newest picture is wanted.
                pending.store(1);
                stale_ = true;
                pacing_.set_aside();
            } else {
                new_sample();
            }
        }
        now = monotonic_us();
        if (now >= next_tick) {
            on_timer(now);
            while (next_tick <= now) next_tick += kTimerUs;
            // Virtual monitors come and go without an event; look now and then.
            if (++ticks % kMonitorCheckTicks == 0 && !dead_) refresh_monitor();
        }

        std::uint64_t wake_at = next_tick;
        if (!dead_) wake_at = std::min(wake_at, std::max(pacing_.wake_at(), now));
        if (!dead_ && show_cursor_) wake_at = std::min(wake_at, next_cursor);
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
        nfds_t count = 1;
        if (!dead_) {
            XFlush(d_);
            // Events already read into Xlib's queue would not wake poll.
            if (XEventsQueued(d_, QueuedAlready) > 0) continue;
            fds[1].fd = ConnectionNumber(d_);
            count = 2;
        }
        // To the microsecond: a wait rounded up to whole milliseconds would
        // stretch every frame interval of a busy screen.
        const std::uint64_t wait_us = wake_at > now ? wake_at - now : 0;
        const timespec wait{time_t(wait_us / 1000000), long(wait_us % 1000000) * 1000};
        ::ppoll(fds, count, &wait, nullptr);
    }
}

void Capture::cleanup() {
    if (conn_ && !conn_->lost()) {
        if (damage_ != 0) XDamageDestroy(d_, damage_);
        if (region_ != 0) XFixesDestroyRegion(d_, region_);
    }
    shm_.reset();
    conn_.reset();
}

void Capture::fail(const std::string& detail) {
    dead_ = true;
    const std::string text = kStopped + detail;
    std::lock_guard lock(cb_mutex_);
    if (cb_ != nullptr)
        cb_(ctx_, 2, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr, 0, 0, 0, 0, 0);
}

void Capture::pump_events() {
    bool damaged = false;
    bool layout_changed = false;
    while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == damage_event_ + XDamageNotify) {
            damaged = true;
        } else if (ev.type == fixes_event_ + XFixesCursorNotify) {
            if (show_cursor_) changed();
        } else if (ev.type == randr_event_ + RRScreenChangeNotify || ev.type == randr_event_ + RRNotify) {
            XRRUpdateConfiguration(&ev);
            layout_changed = true;
        }
    }
    if (conn_->lost()) {
        fail("X sunucusuyla bağlantı koptu");
        return;
    }
    if (layout_changed && !refresh_monitor()) return;
    if (damaged) {
        // Take the damage collected so far and keep only what touches our monitor.
        XDamageSubtract(d_, damage_, None, region_);
        int n = 0;
        XRectangle* rects = XFixesFetchRegion(d_, region_, &n);
        for (int i = 0; i < n; ++i) {
            const XRectangle& r = rects[i];
            if (r.x < mon_.x + mon_.w && r.x + r.width > mon_.x && r.y < mon_.y + mon_.h && r.y + r.height > mon_.y) {
                dirty_.add(std::max<int>(r.y, mon_.y) - mon_.y, std::min<int>(r.y + r.height, mon_.y + mon_.h) - mon_.y);
                changed();
            }
        }
        if (rects != nullptr) XFree(rects);
        if (conn_->lost()) fail("X sunucusuyla bağlantı koptu");
    }
}

// The picture changed: a grab is wanted.
void Capture::changed() {
    pacing_.changed(monotonic_us());
    if (core::stages::enabled()) changed_at_us_ = core::stages::now_us();
}

void Capture::poll_cursor() {
    Window root_ret = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d_, root_, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return;
    if (rx == cursor_x_ && ry == cursor_y_) return;
    const bool was_inside = cursor_x_ >= mon_.x && cursor_x_ < mon_.x + mon_.w && cursor_y_ >= mon_.y &&
                            cursor_y_ < mon_.y + mon_.h;
    const bool inside = rx >= mon_.x && rx < mon_.x + mon_.w && ry >= mon_.y && ry < mon_.y + mon_.h;
    cursor_x_ = rx;
    cursor_y_ = ry;
    if (was_inside || inside) changed();
}

// The monitor's present rectangle; a new size gets a new image. False (after
// reporting) when the monitor is gone.
bool Capture::refresh_monitor() {
    Atom found = 0;
    Rect rect;
    if (!find_monitor(d_, root_, monitor_, false, found, rect)) {
        if (conn_->lost())
            fail("X sunucusuyla bağlantı koptu");
        else
            fail("ekran kayboldu");
        return false;
    }
    if (rect == mon_) return true;
    const bool resized = rect.w != mon_.w || rect.h != mon_.h;
    mon_ = rect;
    whole_ = true;
    if (resized) {
        if (const std::string reason = shm_.create(d_, mon_.w, image_rows()); !reason.empty()) {
            fail(reason);
            return false;
        }
    }
    changed();
    return true;
}

bool Capture::grab(std::string& reason) {
    XImage* img = shm_.get();
    const int height = mon_.h;
    const bool timed = core::stages::enabled();
    if (timed) {
        auto& marks = core::stages::on_this_thread();
        marks[core::stages::kChanged] = std::exchange(changed_at_us_, 0);
        marks[core::stages::kGrabStart] = core::stages::now_us();
    }
    // The cursor is looked up first: its rows, and those it was drawn into
    // last time, are grabbed again with the changed ones.
    std::unique_ptr<XFixesCursorImage, int (*)(void*)> cur(show_cursor_ ? XFixesGetCursorImage(d_) : nullptr,
                                                            &XFree);
    Rows cur_rows;
    if (cur) {
        const int top = cur->y - cur->yhot - mon_.y;
        cur_rows = Rows{top, top + int(cur->height)}.pairs_within(height);
    }
    Rows rows = whole_ || !have_last_ ? Rows{0, height} : dirty_;
    rows.add(cursor_rows_);
    rows.add(cur_rows);
    rows = rows.pairs_within(height);
    const auto failed = [&](const x11::ErrorTrap& trap) {
        reason = trap.code() != 0 ? trap.text()
                                  : (conn_->lost() ? "X sunucusuyla bağlantı koptu" : "XShmGetImage başarısız");
        whole_ = true;
        return false;
    };
    const auto* src = reinterpret_cast<const std::uint8_t*>(img->data);
    const std::size_t src_stride = std::size_t(img->bytes_per_line);
    std::uint8_t* const chroma = last_.data() + stride_ * std::size_t(out_h_);
    if (banded()) {
        // Each row pair converts alone: only the grabbed ones, band by band.
        // The grab's stage mark counts the time spent grabbing and drawing.
        std::uint64_t grabbing_us = 0;
        for (int first = rows.first; first < rows.last; first += img->height) {
            const Rows band{first, std::min(first + img->height, rows.last)};
            const std::uint64_t t0 = timed ? core::stages::now_us() : 0;
            x11::ErrorTrap trap(d_);
            if (!shm_.get_rows(root_, mon_.x, mon_.y, band, 0)) return failed(trap);
            if (cur) draw_cursor(img, *cur, band.first);
            if (timed) grabbing_us += core::stages::now_us() - t0;
            const int n = band.last - band.first;
            bgrx_to_nv12(src, src_stride, img->width, n, last_.data() + std::size_t(band.first) * stride_,
                         chroma + std::size_t(band.first / 2) * stride_, stride_, out_w_, n);
        }
        if (timed) {
            auto& marks = core::stages::on_this_thread();
            marks[core::stages::kGrabEnd] = marks[core::stages::kGrabStart] + grabbing_us;
        }
    } else {
        if (!rows.empty()) {
            x11::ErrorTrap trap(d_);
            if (!shm_.get_rows(root_, mon_.x, mon_.y, rows, rows.first)) return failed(trap);
        }
        if (cur) draw_cursor(img, *cur, 0);
        if (timed) core::stages::on_this_thread()[core::stages::kGrabEnd] = core::stages::now_us();
        bgrx_to_nv12(src, src_stride, img->width, img->height, last_.data(), chroma, stride_, out_w_, out_h_);
    }
    cursor_rows_ = cur ? cur_rows : Rows{};
    dirty_ = Rows{};
    whole_ = false;
    have_last_ = true;
    return true;
}

void Capture::draw_cursor(XImage* img, const XFixesCursorImage& cursor, int first_row) {
    const XFixesCursorImage* cur = &cursor;
    const int left = cur->x - cur->xhot - mon_.x;
    const int top = cur->y - cur->yhot - mon_.y - first_row;
    for (int cy = 0; cy < cur->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= img->height) continue;
        auto* row = reinterpret_cast<std::uint8_t*>(img->data) + std::size_t(y) * std::size_t(img->bytes_per_line);
        for (int cx = 0; cx < cur->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= img->width) continue;
            // Premultiplied ARGB in the low 32 bits of each long.
            const unsigned long p = cur->pixels[std::size_t(cy) * cur->width + std::size_t(cx)];
            const unsigned a = (p >> 24) & 0xff;
            if (a == 0) continue;
            std::uint8_t* px = row + std::size_t(x) * 4;
            const unsigned inv = 255 - a;
            px[0] = std::uint8_t(std::min(255u, unsigned(p & 0xff) + (px[0] * inv + 127) / 255));
            px[1] = std::uint8_t(std::min(255u, unsigned((p >> 8) & 0xff) + (px[1] * inv + 127) / 255));
            px[2] = std::uint8_t(std::min(255u, unsigned((p >> 16) & 0xff) + (px[2] * inv + 127) / 255));
        }
    }
}

void Capture::new_sample() {
    pacing_.grabbed(monotonic_us());
    std::string reason;
    if (!grab(reason)) {
        if (conn_->lost()) {
            fail("X sunucusuyla bağlantı koptu");
            return;
        }
        // A monitor that moved or changed size fails the grab once; a vanished one ends the capture.
        const Rect before = mon_;
        if (!refresh_monitor()) return;
        if (mon_ == before) fail(reason);
        return;
    }
    publish_sample();
}

// The picture just grabbed is the newest frame.
void Capture::publish_sample() {
    stale_ = false;
    last_frame_us_ = monotonic_us();
    refresh_count_ = 0;
    if (paused.load() != 0)
        pending.store(1);
    else
        deliver_last();
}

void Capture::on_timer(std::uint64_t now) {
    // A stale picture is never re-sent: the change seen during a pause is due.
    if (dead_ || !have_last_ || stale_ || paused.load() != 0) return;
    if (now - last_frame_us_ < kStillUs) return;
    if (refresh_count_ >= kMaxRefreshes) return;
    ++refresh_count_;
    last_frame_us_ = now;
    deliver_last();
}

void Capture::deliver_last() {
    std::lock_guard lock(cb_mutex_);
    if (cb_ == nullptr) return;
    const std::uint8_t* chroma = last_.data() + stride_ * std::size_t(out_h_);
    cb_(ctx_, 1, last_.data(), stride_, chroma, stride_, out_w_, out_h_, 0, monotonic_us());
}

struct Handle {
    std::unique_ptr<Capture> capture;
};

}  // namespace
}  // namespace qrz

extern "C" {

void* qrz_cap_start(uint32_t display, int width, int height, int fps, int show_cursor, int, int,
                    qrz_frame_callback cb, void* ctx, char* err, int err_cap, int* hw) noexcept {
    try {
        if (hw != nullptr) *hw = 0;
        if (width < 1 || height < 1 || width > qrz::kMaxSide || height > qrz::kMaxSide) {
            qrz::write_out(err, err_cap, "Ekran yakalama başlatılamadı: geçersiz boyut");
            return nullptr;
        }
        auto capture = std::make_unique<qrz::Capture>(width, height, fps, show_cursor != 0, cb, ctx);
        if (const std::string reason = capture->setup(display); !reason.empty()) {
            qrz::write_out(err, err_cap, reason);
            return nullptr;
        }
        if (const std::string reason = capture->start(); !reason.empty()) {
            qrz::write_out(err, err_cap, "Ekran yakalama başlatılamadı: " + reason);
            return nullptr;
        }
        return new qrz::Handle{std::move(capture)};
    } catch (const std::exception& e) {
        qrz::write_out(err, err_cap, std::string("Ekran yakalama başlatılamadı: ") + e.what());
        return nullptr;
    } catch (...) {
        qrz::write_out(err, err_cap, "Ekran yakalama başlatılamadı: bilinmeyen hata");
        return nullptr;
    }
}

void qrz_cap_request_keyframe(void* handle) noexcept {
    if (handle == nullptr) return;
    try {
        auto& cap = *static_cast<qrz::Handle*>(handle)->capture;
        cap.force_key.store(1);
        cap.post(qrz::Cmd::Keyframe);
    } catch (...) {
    }
}

void qrz_cap_set_paused(void* handle, int paused) noexcept {
    if (handle == nullptr) return;
    try {
        auto& cap = *static_cast<qrz::Handle*>(handle)->capture;
        cap.paused.store(paused != 0 ? 1 : 0);
        if (paused == 0 && cap.pending.exchange(0) != 0) cap.post(qrz::Cmd::Resume);
    } catch (...) {
    }
}

// There is no encoder session on this side to take a bit rate.
void qrz_cap_set_bitrate(void*, int) noexcept {}

void qrz_cap_stop(void* handle) noexcept {
    if (handle == nullptr) return;
    auto* h = static_cast<qrz::Handle*>(handle);
    try {
        h->capture->stop();
    } catch (...) {
    }
    delete h;
}

}  // extern "C"
