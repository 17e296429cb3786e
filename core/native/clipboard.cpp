// The CLIPBOARD selection on X: a hidden window owns it or asks its owner to
// convert it. Other clients ask this window at any time, so every wait here
// keeps handling events while it looks for its answer.
#include "core/native/qrz.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/native/x11.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAnswerWait = std::chrono::seconds(1);
constexpr auto kTransferWait = std::chrono::seconds(5);
// A requestor that stops taking pieces is given up after this long.
constexpr auto kIncrSendIdle = std::chrono::seconds(5);
// Reads rotate over a few property names, so that a late answer to an
// abandoned read is never taken for the answer to the current one.
constexpr int kReadProperties = 4;

struct Offer {
    Atom target;
    std::shared_ptr<const std::vector<uint8_t>> data;
};

// One reply going out in pieces.
struct IncrSend {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::vector<uint8_t>> data;
    size_t offset = 0;
    Clock::time_point last;
};

}  // namespace

struct qrz_pasteboard {
    std::unique_ptr<qrz::x11::Connection> conn;
    ::Display* d = nullptr;
    Window w = None;
    Atom clipboard = None, targets = None, incr = None, atom_pair = None, multiple = None;
    Atom read_props[kReadProperties] = {};
    int next_prop = 0;
    bool has_xfixes = false;
    int xfixes_event = 0;
    bool changed = false;
    bool owning = false;
    std::vector<Offer> offers;
    std::vector<IncrSend> sends;
    size_t chunk = 0;  // the largest reply sent at once

    Atom intern(const char* name) { return XInternAtom(d, name, False); }

    bool lost() const { return conn->lost(); }

    // --------------------------------------------------------------- serving

    const Offer* find(Atom target) const {
        for (const auto& o : offers)
            if (o.target == target) return &o;
        return nullptr;
    }

    void answer(const XSelectionRequestEvent& r) {
        // Obsolete clients leave the property unset and mean the target.
        Atom property = r.property != None ? r.property : r.target;
        qrz::x11::ErrorTrap trap(d);
        if (r.selection != clipboard || !owning || r.owner != w) {
            property = None;
        } else if (r.target == targets) {
            std::vector<Atom> list = {targets};
            for (const auto& o : offers) list.push_back(o.target);
            XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        } else if (const Offer* o = find(r.target)) {
            if (o->data->size() > chunk) {
                // Too large for one request: announce the size, then send a
                // piece each time the requestor deletes the property.
                XSelectInput(d, r.requestor, PropertyChangeMask);
                const long size = long(o->data->size());
                XChangeProperty(d, r.requestor, property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                sends.push_back(IncrSend{r.requestor, property, o->target, o->data, 0, Clock::now()});
            } else {
                XChangeProperty(d, r.requestor, property, o->target, 8, PropModeReplace, o->data->data(),
                                int(o->data->size()));
            }
        } else {
            property = None;
        }
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.property = property;
        reply.xselection.time = r.time;
        XSendEvent(d, r.requestor, False, NoEventMask, &reply);
        // A requestor that vanished meanwhile only costs its transfer.
        if (trap.sync() != 0 && !sends.empty() && sends.back().requestor == r.requestor) sends.pop_back();
    }

    // Stops watching a requestor's window once no transfer to it is left.
    void release_window(Window requestor) {
        for (const auto& s : sends)
            if (s.requestor == requestor) return;
        qrz::x11::ErrorTrap trap(d);
        XSelectInput(d, requestor, NoEventMask);
        trap.sync();
    }

    void continue_send(const XPropertyEvent& e) {
        if (e.state != PropertyDelete) return;
        for (auto it = sends.begin(); it != sends.end(); ++it) {
            if (it->requestor != e.window || it->property != e.atom) continue;
            const size_t n = std::min(chunk, it->data->size() - it->offset);
            qrz::x11::ErrorTrap trap(d);
            XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace,
                            it->data->data() + it->offset, int(n));
            it->offset += n;
            it->last = Clock::now();
            // The empty piece after the data ends the transfer.
            if (trap.sync() != 0 || n == 0) {
                const Window requestor = it->requestor;
                sends.erase(it);
                release_window(requestor);
            }
            return;
        }
    }

    void expire_sends() {
        const auto now = Clock::now();
        std::vector<Window> gone;
        std::erase_if(sends, [&](const IncrSend& s) {
            if (now - s.last <= kIncrSendIdle) return false;
            gone.push_back(s.requestor);
            return true;
        });
        for (Window g : gone) release_window(g);
    }

    // Everything that is not the awaited event.
    void handle(XEvent& ev) {
        if (has_xfixes && ev.type == xfixes_event + XFixesSelectionNotify) {
            if (reinterpret_cast<XFixesSelectionNotifyEvent&>(ev).selection == clipboard) changed = true;
            return;
        }
        switch (ev.type) {
        case SelectionRequest:
            answer(ev.xselectionrequest);
            break;
        case SelectionClear:
            // A clear is news only while X no longer names this window the
            // owner: the one our own giving up caused (clearing before new
            // offers) is read after those offers took the selection back.
            if (ev.xselectionclear.selection == clipboard && XGetSelectionOwner(d, clipboard) != w) {
                owning = false;
                offers.clear();
            }
            break;
        case PropertyNotify:
            continue_send(ev.xproperty);
            break;
        default:
            break;
        }
    }

    void pump() {
        while (!lost() && XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            handle(ev);
        }
        expire_sends();
    }

    // Handles events until one satisfies `match` (returned in `out`) or the
    // deadline passes.
    bool wait_for(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline, XEvent& out) {
        for (;;) {
            while (!lost() && XPending(d) > 0) {
                XNextEvent(d, &out);
                if (match(out)) return true;
                handle(out);
            }
            if (lost()) return false;
            const auto now = Clock::now();
            if (now >= deadline) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            const int r = ::poll(&p, 1, int(left));
            if (r < 0 && errno != EINTR) return false;
        }
    }

    // --------------------------------------------------------------- reading

    // The whole of an 8-bit property, deleting it; false for other formats.
    bool take_property(Atom prop, size_t room, std::vector<uint8_t>& out, bool& more, Atom* type_out = nullptr) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // One unit more than the room, so `more` tells whether data was left.
        const long units = long(std::min<size_t>(room / 4 + 1, 0x7fffffff / 4));
        const int rc = XGetWindowProperty(d, w, prop, 0, units, True, AnyPropertyType, &type, &format, &items,
                                          &after, &data);
        if (rc != Success) return false;
        std::unique_ptr<unsigned char, int (*)(void*)> hold(data, XFree);
        if (type_out != nullptr) *type_out = type;
        if (type == incr) return true;
        if (items == 0) {
            more = after > 0;
            return type != None || after == 0;
        }
        if (format != 8) return false;
        const size_t n = std::min<size_t>(items, room);
        out.insert(out.end(), data, data + n);
        more = items > room || after > 0;
        if (after > 0) XDeleteProperty(d, w, prop);
        return true;
    }

    int32_t read(const char* target_name, size_t limit, qrz_bytes_callback cb, void* ctx) {
        if (lost()) return -1;
        const Atom target = intern(target_name);
        const Window owner = XGetSelectionOwner(d, clipboard);
        if (owner == None) return 0;
        if (owner == w && owning) {
            // Waiting for an answer from ourselves would never end.
            const Offer* o = find(target);
            if (o == nullptr) return 0;
            const size_t n = std::min(limit, o->data->size());
            cb(ctx, o->data->data(), n);
            return o->data->size() > limit ? 2 : 1;
        }
        const Atom prop = read_props[next_prop];
        next_prop = (next_prop + 1) % kReadProperties;
        XDeleteProperty(d, w, prop);
        XConvertSelection(d, clipboard, target, prop, w, CurrentTime);
        XFlush(d);
        const auto whole = Clock::now() + kTransferWait;
        XEvent ev;
        const bool answered = wait_for(
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == w && e.xselection.selection == clipboard &&
                       e.xselection.target == target && (e.xselection.property == prop || e.xselection.property == None);
            },
            Clock::now() + kAnswerWait, ev);
        if (!answered) return -1;
        if (ev.xselection.property == None) return 0;

        std::vector<uint8_t> out;
        bool more = false;
        Atom type = None;
        // Room for one byte past the limit tells a longer value apart.
        if (!take_property(prop, limit + 1, out, more, &type)) return -1;
        if (type == incr) {
            out.clear();
            for (;;) {
                const bool piece = wait_for(
                    [&](const XEvent& e) {
                        return e.type == PropertyNotify && e.xproperty.window == w && e.xproperty.atom == prop &&
                               e.xproperty.state == PropertyNewValue;
                    },
                    std::min(Clock::now() + kAnswerWait, whole), ev);
                if (!piece) return -1;
                const size_t before = out.size();
                bool piece_more = false;
                if (!take_property(prop, limit + 1 - std::min(limit + 1, out.size()), out, piece_more)) return -1;
                if (out.size() == before && !piece_more) break;  // the empty closing piece
                if (out.size() > limit || piece_more) {
                    more = true;
                    break;  // the rest is left unread
                }
            }
        }
        if (out.size() > limit) {
            out.resize(limit);
            more = true;
        }
        cb(ctx, out.data(), out.size());
        return more ? 2 : 1;
    }
};

extern "C" {

qrz_pasteboard* qrz_pasteboard_open(void) noexcept {
    try {
        auto conn = qrz::x11::Connection::open();
        if (!conn) return nullptr;
        auto p = std::make_unique<qrz_pasteboard>();
        p->d = conn->get();
        p->conn = std::move(conn);
        ::Display* d = p->d;
        p->w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(d, p->w, PropertyChangeMask);
        p->clipboard = p->intern("CLIPBOARD");
        p->targets = p->intern("TARGETS");
        p->incr = p->intern("INCR");
        for (int i = 0; i < kReadProperties; ++i)
            p->read_props[i] = p->intern(("ZELTRIX_PANO_" + std::to_string(i)).c_str());
        // Pieces stay well inside one request (the size is in 4-byte units).
        p->chunk = size_t(XMaxRequestSize(d)) * 4 - 1024;
        int error_base = 0;
        if (XFixesQueryExtension(d, &p->xfixes_event, &error_base)) {
            int major = 0, minor = 0;
            XFixesQueryVersion(d, &major, &minor);
            XFixesSelectSelectionInput(d, p->w, p->clipboard,
                                       XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
            p->has_xfixes = true;
        }
        XSync(d, False);
        if (p->lost()) return nullptr;
        return p.release();
    } catch (...) {
        return nullptr;
    }
}

void qrz_pasteboard_close(qrz_pasteboard* p) noexcept {
    if (p == nullptr) return;
    if (!p->lost()) XDestroyWindow(p->d, p->w);
    delete p;
}

int32_t qrz_pasteboard_fd(const qrz_pasteboard* p) noexcept { return p != nullptr ? ConnectionNumber(p->d) : -1; }

int32_t qrz_pasteboard_pump(qrz_pasteboard* p) noexcept {
    if (p == nullptr) return -1;
    try {
        p->pump();
    } catch (...) {
        return -1;
    }
    if (p->lost()) return -1;
    const bool changed = p->changed || !p->has_xfixes;
    p->changed = false;
    return changed ? 1 : 0;
}

int32_t qrz_pasteboard_read(qrz_pasteboard* p, const char* target, size_t limit, qrz_bytes_callback cb,
                            void* ctx) noexcept {
    if (p == nullptr || target == nullptr || cb == nullptr) return -1;
    try {
        return p->read(target, limit, cb, ctx);
    } catch (...) {
        return -1;
    }
}

int32_t qrz_pasteboard_write(qrz_pasteboard* p, const char* const* targets, const uint8_t* const* data,
                             const size_t* lens, size_t n) noexcept {
    if (p == nullptr || p->lost()) return 0;
    try {
        std::vector<Offer> offers;
        for (size_t i = 0; i < n; ++i)
            offers.push_back(Offer{p->intern(targets[i]),
                                   std::make_shared<const std::vector<uint8_t>>(data[i], data[i] + lens[i])});
        p->offers = std::move(offers);
        XSetSelectionOwner(p->d, p->clipboard, p->w, CurrentTime);
        p->owning = XGetSelectionOwner(p->d, p->clipboard) == p->w;
        if (!p->owning) p->offers.clear();
        return p->owning ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void qrz_pasteboard_clear(qrz_pasteboard* p) noexcept {
    if (p == nullptr || p->lost()) return;
    XSetSelectionOwner(p->d, p->clipboard, None, CurrentTime);
    XFlush(p->d);
    p->owning = false;
    p->offers.clear();
}

}  // extern "C"
