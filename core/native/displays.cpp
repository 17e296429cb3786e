// Displays: RandR monitors, and fitting a monitor's output mode to a wish.
// X has no application-only mode change, so every CRTC is remembered before
// its first change and put back by qrz_restore_display_sizes (also at exit).
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/native/modes.hpp"
#include "core/native/qrz.h"
#include "core/native/x11.hpp"

namespace qrz {

namespace modes {

// Picks the mode with the largest area that fits inside the wish; equal areas go to the refresh
// rate nearest the current one. If nothing fits, the smallest eligible mode is returned, and
// nullopt if no mode is eligible. With 1920x1080, 1440x900 and 1280x720 listed, a wish of 1600x900
// gives 1440x900 (1296000 beats 921600), and a wish of 800x600 falls back to 1280x720.
std::optional<std::size_t> choose(const Mode& current, std::span<const Mode> list, std::int32_t want_w,
                                  std::int32_t want_h) {
    // Only modes of the same kind, scaled or unscaled, are compared with the current one. Modes
    // built by to_mode have equal pixel and plain sizes, so for them this is false throughout.
    const bool hidpi = current.pixel_width > current.width;
    auto area = [](const Mode& m) { return std::int64_t(m.width) * std::int64_t(m.height); };
    auto distance = [&](const Mode& m) { return std::fabs(m.refresh - current.refresh); };
    std::optional<std::size_t> best, smallest;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Mode& m = list[i];
        if (!m.usable || m.width < 640 || m.height < 480 || (m.pixel_width > m.width) != hidpi) continue;
        if (m.width <= want_w && m.height <= want_h) {
            if (!best || area(m) > area(list[*best]) ||
                (area(m) == area(list[*best]) && distance(m) < distance(list[*best])))
                best = i;
        }
        // Tracked for each eligible mode, including those that fit, because whether anything fits
        // is known only after the whole list has been seen.
        if (!smallest || area(m) < area(list[*smallest]) ||
            (area(m) == area(list[*smallest]) && distance(m) < distance(list[*smallest])))
            smallest = i;
    }
    return best ? best : smallest;
}

}  // namespace modes

namespace {

// What XRRSetCrtcConfig needs to put one CRTC back. The outputs are copied, so the record outlives
// the RandR resources it was read from.
struct SavedCrtc {
    RRCrtc crtc = 0;
    int x = 0, y = 0;
    RRMode mode = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
};

// An empty crtcs list means nothing has been changed since the last restore, and the sizes then
// carry no meaning.
struct Saved {
    std::vector<SavedCrtc> crtcs;
    int width = 0, height = 0, mm_width = 0, mm_height = 0;  // screen before the first change
};

// Guards g_saved and g_atexit_registered. The functions ending in _locked expect the caller to
// hold it; they do not take it themselves, and the mutex is not recursive.
std::mutex g_saved_mutex;
Saved g_saved;
bool g_atexit_registered = false;

// Owns the array from XRRGetMonitors and frees it on every return path. Pointers into list, such
// as the chosen monitor, are valid only while this object lives.
struct Monitors {
    XRRMonitorInfo* list = nullptr;
    int count = 0;
    ~Monitors() {
        if (list != nullptr) XRRFreeMonitors(list);
    }
};

// Monitor objects arrived with RandR 1.5, so a server with 1.4 is refused before XRRGetMonitors is
// called, while 1.5 and 2.0 pass.
bool has_monitors(::Display* d) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &event, &error)) return false;
    if (!XRRQueryVersion(d, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

// A mask test rather than a comparison, because a Rotation can carry reflection bits beside the
// angle.
bool sideways(Rotation r) { return (r & (RR_Rotate_90 | RR_Rotate_270)) != 0; }

// The result points into res, so it must not be used after those resources are freed. A disabled
// CRTC, whose mode is None, gives nullptr.
const XRRModeInfo* find_mode(const XRRScreenResources* res, RRMode id) {
    for (int i = 0; i < res->nmode; ++i)
        if (res->modes[i].id == id) return &res->modes[i];
    return nullptr;
}

modes::Mode to_mode(const XRRModeInfo& m) {
    modes::Mode out;
    out.width = out.pixel_width = std::int32_t(m.width);
    out.height = out.pixel_height = std::int32_t(m.height);
    const double total = double(m.hTotal) * double(m.vTotal);
    // Pixels per second divided by pixels per frame, blanking included: 148500000 / (2200 * 1125)
    // is 60 Hz. A mode without totals gets 0 instead of a division by zero.
    out.refresh = total > 0 ? double(m.dotClock) / total : 0;
    // Interlaced and double-scanned modes stay in the table but are never chosen, since choose
    // skips unusable entries.
    out.usable = (m.modeFlags & (RR_Interlace | RR_DoubleScan)) == 0;
    return out;
}

struct CrtcState {
    RRCrtc crtc;
    int x, y;
    RRMode mode;
    Rotation rotation;
    std::vector<RROutput> outputs;
    unsigned width, height;  // extent on the screen
};

// Every CRTC's present configuration.
std::vector<CrtcState> read_crtcs(::Display* d, XRRScreenResources* res) {
    std::vector<CrtcState> out;
    for (int i = 0; i < res->ncrtc; ++i) {
        XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, res->crtcs[i]);
        // A CRTC that cannot be read is left out, so the result may be shorter than res->crtcs and
        // its indices need not match.
        if (c == nullptr) continue;
        out.push_back({res->crtcs[i], c->x, c->y, c->mode, c->rotation,
                       std::vector<RROutput>(c->outputs, c->outputs + c->noutput), c->width, c->height});
        XRRFreeCrtcInfo(c);
    }
    return out;
}

// Width the CRTC covers on the screen, from its mode and not from the server's present state, so
// it also holds for a mode not yet set. A quarter turn swaps the sides: 1920x1080 rotated by 90
// degrees is 1080 wide and 1920 high.
unsigned extent_w(const XRRScreenResources* res, const CrtcState& c) {
    const XRRModeInfo* m = find_mode(res, c.mode);
    if (m == nullptr) return 0;
    return sideways(c.rotation) ? m->height : m->width;
}
unsigned extent_h(const XRRScreenResources* res, const CrtcState& c) {
    const XRRModeInfo* m = find_mode(res, c.mode);
    if (m == nullptr) return 0;
    return sideways(c.rotation) ? m->width : m->height;
}

// Applies a set of CRTC configurations and a final screen size. The screen
// first grows to hold both the old and the new layout, so no CRTC ever lies
// outside it, and shrinks to the final size afterwards.
bool apply_layout(::Display* d, Window root, XRRScreenResources* res, const std::vector<CrtcState>& targets,
                  int final_w, int final_h, int final_mm_w, int final_mm_h) {
    x11::ErrorTrap trap(d);
    const int cur_w = DisplayWidth(d, DefaultScreen(d));
    const int cur_h = DisplayHeight(d, DefaultScreen(d));
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    if (!XRRGetScreenSizeRange(d, root, &min_w, &min_h, &max_w, &max_h)) return false;
    // Tested before the first request, so a size the server cannot take leaves the layout
    // untouched.
    if (final_w < min_w || final_h < min_h || final_w > max_w || final_h > max_h) return false;
    // Each axis grows on its own: going from 1920x1080 to 1280x1440 passes through 1920x1440.
    const int grow_w = std::max(cur_w, final_w), grow_h = std::max(cur_h, final_h);
    if (grow_w != cur_w || grow_h != cur_h) {
        XRRSetScreenSize(d, root, grow_w, grow_h, DisplayWidthMM(d, DefaultScreen(d)) * grow_w / std::max(cur_w, 1),
                         DisplayHeightMM(d, DefaultScreen(d)) * grow_h / std::max(cur_h, 1));
        // XRRSetScreenSize has no reply, so a refusal shows up only once the connection is
        // synchronised. Moving CRTCs before knowing this could place them outside the screen.
        if (trap.sync() != 0) return false;
    }
    for (const auto& t : targets) {
        std::vector<RROutput> outs = t.outputs;
        // A saved CRTC that was off has mode None and no outputs, which RandR takes as a request
        // to disable it; hence the null pointer with count 0.
        const Status s = XRRSetCrtcConfig(d, res, t.crtc, CurrentTime, t.x, t.y, t.mode, t.rotation,
                                          outs.empty() ? nullptr : outs.data(), int(outs.size()));
        if (s != RRSetConfigSuccess || trap.sync() != 0) return false;
    }
    if (final_w != grow_w || final_h != grow_h) {
        XRRSetScreenSize(d, root, final_w, final_h, final_mm_w, final_mm_h);
        if (trap.sync() != 0) return false;
    }
    return true;
}

// Puts all remembered CRTCs and the screen size back through a connection of its own. Call it with
// g_saved_mutex held; with nothing remembered it returns without opening a connection.
void restore_locked() {
    if (g_saved.crtcs.empty()) return;
    Saved saved = std::move(g_saved);
    // Moving leaves the plain integers behind, so the state is reset explicitly. The empty list
    // makes a second restore do nothing and makes the next change record a new starting layout.
    g_saved = Saved{};
    auto conn = x11::Connection::open();
    if (!conn) return;
    ::Display* d = conn->get();
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
    if (res == nullptr) return;
    std::vector<CrtcState> targets;
    // The two zeros are the extents, which apply_layout does not read.
    for (const auto& s : saved.crtcs)
        targets.push_back({s.crtc, s.x, s.y, s.mode, s.rotation, s.outputs, 0, 0});
    apply_layout(d, root, res, targets, saved.width, saved.height, saved.mm_width, saved.mm_height);
    XRRFreeScreenResources(res);
}

void restore_at_exit() {
    // An exception leaving an atexit handler would call std::terminate, so it ends here.
    try {
        // A thread caught in the middle of a change at exit would hold the
        // lock for good; the exit must not wait for it.
        std::unique_lock lock(g_saved_mutex, std::try_to_lock);
        if (lock.owns_lock()) restore_locked();
    } catch (...) {
    }
}

// Remembers a CRTC's configuration before its first change, and the screen size
// before the first change of all.
void remember_locked(::Display* d, const CrtcState& c) {
    // Only the first configuration counts: after two changes in a row, a restore must lead back to
    // the layout before the first, not to the one between them.
    for (const auto& s : g_saved.crtcs)
        if (s.crtc == c.crtc) return;
    if (g_saved.crtcs.empty()) {
        const int screen = DefaultScreen(d);
        g_saved.width = DisplayWidth(d, screen);
        g_saved.height = DisplayHeight(d, screen);
        g_saved.mm_width = DisplayWidthMM(d, screen);
        g_saved.mm_height = DisplayHeightMM(d, screen);
    }
    g_saved.crtcs.push_back({c.crtc, c.x, c.y, c.mode, c.rotation, c.outputs});
    // The flag stays set after a restore, so the handler is registered once however many rounds of
    // change and restore follow.
    if (!g_atexit_registered) {
        g_atexit_registered = true;
        std::atexit(restore_at_exit);
    }
}

// Returns -1 on failure, 0 when the chosen size is already set, and 1 when the size was changed
// or, with apply 0, would be. mode_out is filled as soon as a mode is chosen, so a dry run also
// reports what the wish would give.
int set_display_size(std::uint32_t id, int width, int height, int apply, qrz_display_mode* mode_out) {
    auto conn = x11::Connection::open();
    if (!conn) return -1;
    ::Display* d = conn->get();
    if (!has_monitors(d)) return -1;
    const Window root = DefaultRootWindow(d);

    Monitors mons;
    mons.list = XRRGetMonitors(d, root, True, &mons.count);
    const XRRMonitorInfo* mon = nullptr;
    for (int i = 0; i < mons.count; ++i)
        if (std::uint32_t(mons.list[i].name) == id) mon = &mons.list[i];
    // A virtual monitor has no output whose mode could change.
    if (mon == nullptr || mon->noutput < 1) return -1;

    // The Current variant returns what the server already knows and does not probe the outputs
    // again, which can be slow.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
    if (res == nullptr) return -1;
    struct ResGuard {
        XRRScreenResources* r;
        ~ResGuard() { XRRFreeScreenResources(r); }
    } res_guard{res};

    XRROutputInfo* out = XRRGetOutputInfo(d, res, mon->outputs[0]);
    if (out == nullptr) return -1;
    const RRCrtc crtc = out->crtc;
    std::vector<RRMode> output_modes(out->modes, out->modes + out->nmode);
    XRRFreeOutputInfo(out);
    if (crtc == None) return -1;

    std::vector<CrtcState> crtcs = read_crtcs(d, res);
    auto self = std::find_if(crtcs.begin(), crtcs.end(), [&](const CrtcState& c) { return c.crtc == crtc; });
    if (self == crtcs.end()) return -1;
    const XRRModeInfo* current_info = find_mode(res, self->mode);
    if (current_info == nullptr) return -1;
    const modes::Mode current = to_mode(*current_info);

    std::vector<modes::Mode> table;
    // Runs parallel to table, so the index from choose selects both the mode and its RandR id.
    // Modes without an entry in res are left out of both.
    std::vector<RRMode> ids;
    for (RRMode m : output_modes) {
        if (const XRRModeInfo* info = find_mode(res, m)) {
            table.push_back(to_mode(*info));
            ids.push_back(m);
        }
    }
    const auto chosen = modes::choose(current, table, width, height);
    if (!chosen) return -1;
    const modes::Mode& m = table[*chosen];
    if (mode_out != nullptr) *mode_out = {m.width, m.height, m.pixel_width, m.pixel_height};
    // The refresh rate is not compared: a mode of the same size at another rate counts as no
    // change.
    if (m.width == current.width && m.height == current.height && m.pixel_width == current.pixel_width) return 0;
    if (apply == 0) return 1;

    std::lock_guard lock(g_saved_mutex);
    remember_locked(d, *self);
    // Must come after remember_locked, which needs the old mode, and before the loop, which
    // measures the layout with the new one.
    self->mode = ids[*chosen];
    int bbox_w = 0, bbox_h = 0;
    for (const auto& c : crtcs) {
        // A disabled CRTC covers nothing and must not stretch the screen.
        if (c.mode == None) continue;
        bbox_w = std::max(bbox_w, c.x + int(extent_w(res, c)));
        bbox_h = std::max(bbox_h, c.y + int(extent_h(res, c)));
    }
    const int screen = DefaultScreen(d);
    const int cur_w = std::max(DisplayWidth(d, screen), 1), cur_h = std::max(DisplayHeight(d, screen), 1);
    // Scales the physical size with the pixels to keep the DPI: 1185 mm at 4480 pixels becomes 846
    // mm at 3200.
    const int mm_w = DisplayWidthMM(d, screen) * bbox_w / cur_w;
    const int mm_h = DisplayHeightMM(d, screen) * bbox_h / cur_h;
    return apply_layout(d, root, res, {*self}, bbox_w, bbox_h, mm_w, mm_h) ? 1 : -1;
}

}  // namespace
}  // namespace qrz

extern "C" {

// Fills at most cap records, and never more than 16, and returns how many were written. Failure
// and an absence of monitors both give 0.
int qrz_list_displays(qrz_display_record* out, int cap) noexcept {
    try {
        if (out == nullptr || cap < 1) return 0;
        return qrz::x11::with_query_display(0, [&](::Display* d) {
            if (!qrz::has_monitors(d)) return 0;
            qrz::Monitors mons;
            mons.list = XRRGetMonitors(d, DefaultRootWindow(d), True, &mons.count);
            if (mons.list == nullptr || mons.count < 1) return 0;
            const int n = std::min({mons.count, cap, 16});
            // Exactly one record is marked as main: the first primary monitor among those
            // returned, or the first record if none of them is primary.
            int main_index = 0;
            for (int i = 0; i < n; ++i) {
                if (mons.list[i].primary) {
                    main_index = i;
                    break;
                }
            }
            for (int i = 0; i < n; ++i) {
                const XRRMonitorInfo& m = mons.list[i];
                // The id is the monitor's name atom, the same value set_display_size looks for.
                out[i] = {std::uint32_t(m.name), m.x, m.y, m.width, m.height, m.width, m.height, i == main_index ? 1 : 0};
            }
            return n;
        });
    } catch (...) {
        return 0;
    }
}

int qrz_set_display_size(uint32_t id, int width, int height, int apply, qrz_display_mode* mode) noexcept {
    try {
        return qrz::set_display_size(id, width, height, apply, mode);
    } catch (...) {
        return -1;
    }
}

void qrz_restore_display_sizes(void) noexcept {
    try {
        std::lock_guard lock(qrz::g_saved_mutex);
        qrz::restore_locked();
    } catch (...) {
    }
}

}  // extern "C"
