/*
 * Shows an icon with a menu in the desktop panel by serving StatusNotifierItem and dbusmenu
 * objects on the session bus. Menu is a locked table that other threads may change; a change
 * reaches BusIcon through a listener, which notes the item's id and wakes the bus thread to
 * announce it. Clicks travel the other way, from the panel's Event call to on_click on the bus
 * thread. The connection is used by the creating thread until start() has finished, then by the
 * bus thread, and again by the destroying thread once the bus thread has been joined.
 */
#include "app/tray/tray.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include <systemd/sd-bus.h>

#include "core/base/log.hpp"

namespace tray {

// ---- the menu table ---------------------------------------------------------

std::vector<MenuItem> Menu::items() const {
    // Returns a copy, so callers can walk the items without holding the lock and while other
    // threads change the table.
    std::lock_guard lock(mu_);
    return items_;
}

// Grows by one for each real change; setting a value the item already has leaves it alone.
std::uint32_t Menu::revision() const {
    std::lock_guard lock(mu_);
    return revision_;
}

void Menu::set_label(std::int32_t id, std::string label) {
    {
        // The lock ends with this block because changed() takes the same mutex again, and
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(mu_);
        auto it = std::find_if(items_.begin(), items_.end(), [&](const MenuItem& m) { return m.id == id; });
        // An unknown id and an unchanged label both end here, so neither raises the revision nor
        // wakes the listener.
        if (it == items_.end() || it->label == label) return;
        it->label = std::move(label);
        ++revision_;
    }
    changed(id);
}

// Works like set_label. With item 2 checked, set_checked(2, false) raises the revision and reports
// id 2; calling it again does nothing.
void Menu::set_checked(std::int32_t id, bool checked) {
    {
        std::lock_guard lock(mu_);
        auto it = std::find_if(items_.begin(), items_.end(), [&](const MenuItem& m) { return m.id == id; });
        if (it == items_.end() || it->checked == checked) return;
        it->checked = checked;
        ++revision_;
    }
    changed(id);
}

// Holds one listener at a time: a new one replaces the old, and nullptr turns reporting off.
void Menu::set_listener(std::function<void(std::int32_t)> on_change) {
    std::lock_guard lock(mu_);
    listener_ = std::move(on_change);
}

void Menu::changed(std::int32_t id) {
    std::function<void(std::int32_t)> l;
    {
        std::lock_guard lock(mu_);
        // Copied under the lock and called without it, so the listener may itself call items() or
        // another method of the menu.
        l = listener_;
    }
    if (l) l(id);
}

// ---- the icon on the session bus ----------------------------------------------

namespace {

// Serves as bus name and as interface name in the registration call, and as the name looked for in
// owner changes.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
// Used for registering the menu object, for its signals and in the icon's Menu property. The three
// must agree, or the panel looks for the menu in the wrong place.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";

// sd-bus returns negative error numbers while errno is positive; both signs give the same text.
std::string errno_text(int r) { return std::strerror(r < 0 ? -r : r); }

// dbusmenu reads "_" as a mnemonic mark.
std::string escape_label(const std::string& s) {
    // Turns "aç_kapa" into "aç__kapa". Going byte by byte does not harm UTF-8, because the bytes
    // of a multi-byte character are never equal to an ASCII underscore.
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

// An sd_bus connection must not be used by two threads at once. Code that runs on other threads
// while the bus thread lives therefore touches just dirty_, stop_ and the eventfd, and leaves the
// sending to the bus thread.
class BusIcon final : public Icon {
public:
    // Does nothing that can fail; start() does the rest and reports errors. The destructor copes
    // with a start that stopped at any step.
    explicit BusIcon(IconSpec spec) : spec_(std::move(spec)) {}
    ~BusIcon() override {
        // The flag is set before the wake, so the thread sees it when poll returns. The destructor
        // must not run from on_click, since that runs on the very thread being joined here.
        stop_ = true;
        wake();
        // Not joinable when start() failed before creating the thread. After the join, the
        // connection belongs to this thread again.
        if (thread_.joinable()) thread_.join();
        // The menu is shared and may outlive the icon, and its listener holds a pointer to this
        // object.
        spec_.menu->set_listener(nullptr);
        // The slots go before the connection they are attached to, which is then flushed so that
        // messages still queued are sent.
        if (item_slot_) sd_bus_slot_unref(item_slot_);
        if (menu_slot_) sd_bus_slot_unref(menu_slot_);
        if (match_slot_) sd_bus_slot_unref(match_slot_);
        if (bus_) sd_bus_flush_close_unref(bus_);
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    // Sets up in a fixed order: connection, objects, name, watch for owner changes, registration,
    // listener, thread. Any failure returns at once and leaves the cleaning up to the destructor.
    core::Result<void> start() {
        int r = sd_bus_open_user(&bus_);
        if (r < 0) return core::fail("oturum veri yolu açılamadı: " + errno_text(r));
        // Non-blocking, so the bus thread cannot get stuck reading it. Wakes add up in its
        // counter, and one read takes them all.
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) return core::fail("eventfd: " + errno_text(errno));
        // Pid plus a fixed number allows one icon per process at a time: a second one would ask
        // for a name that is already owned, and its start would fail.
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
        // Both objects are in place before the name is requested, so a client that sees the name
        // finds them behind it.
        r = sd_bus_add_object_vtable(bus_, &item_slot_, kItemPath, kItemIface, item_vtable(), this);
        if (r < 0) return core::fail("simge nesnesi eklenemedi: " + errno_text(r));
        r = sd_bus_add_object_vtable(bus_, &menu_slot_, kMenuPath, kMenuIface, menu_vtable(), this);
        if (r < 0) return core::fail("menü nesnesi eklenemedi: " + errno_text(r));
        r = sd_bus_request_name(bus_, name_.c_str(), 0);
        if (r < 0) return core::fail("veri yolu adı alınamadı: " + errno_text(r));
        // A watcher that restarts (the panel came back) gets the icon again.
        r = sd_bus_match_signal(bus_, &match_slot_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", &BusIcon::on_owner_changed, this);
        if (r < 0) return core::fail("veri yolu izlenemedi: " + errno_text(r));
        // A watcher that does not answer costs the icon, not the window.
        sd_bus_set_method_call_timeout(bus_, 2'000'000);
        // Without a watcher the start fails at once; the watch for owner changes helps just an
        // icon that has started once.
        if (auto present = watcher_present(); !present) return present;
        if (auto reg = register_with_watcher(); !reg) return reg;
        // Runs on whichever thread changed the menu, so it leaves the connection alone and merely
        // notes the id and wakes the bus thread.
        spec_.menu->set_listener([this](std::int32_t id) {
            {
                std::lock_guard lock(mu_);
                dirty_.insert(id);
            }
            wake();
        });
        // Started last: from here on the connection belongs to this thread, which will also
        // receive the answer to the registration.
        thread_ = std::thread([this] { run(); });
        return {};
    }

private:
    // Whether a watcher owns its name; the bus daemon answers this itself.
    core::Result<void> watcher_present() {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &err, &reply, "s", kWatcher);
        // The text is copied out before the error is freed, because the message belongs to the
        // error.
        std::string why = err.message ? err.message : errno_text(r);
        sd_bus_error_free(&err);
        // An int and not a bool, because sd-bus writes a "b" value through an int pointer.
        int has = 0;
        if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        if (r < 0) return core::fail("StatusNotifierWatcher sorulamadı: " + why);
        if (!has) return core::fail("StatusNotifierWatcher yok");
        return {};
    }

    // Asynchronous: a watcher may read the icon's properties before it
    // answers, and this connection serves them only while it is not blocked.
    core::Result<void> register_with_watcher() {
        // No slot is kept, so the pending call belongs to the connection itself. Runs in start()
        // before the thread exists, and later on the bus thread from on_owner_changed, so never on
        // two threads at once.
        const int r = sd_bus_call_method_async(bus_, nullptr, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                               "RegisterStatusNotifierItem", &BusIcon::on_registered, this, "s",
                                               name_.c_str());
        if (r < 0) return core::fail("StatusNotifierWatcher'a kayıt gönderilemedi: " + errno_text(r));
        return {};
    }

    // A refusal and a timeout both arrive here as an error message. They are logged and the icon
    // keeps running, so a later owner change can still register it.
    static int on_registered(sd_bus_message* m, void*, sd_bus_error*) {
        if (const sd_bus_error* e = sd_bus_message_get_error(m))
            core::log::get("zeltrix::main_ui")
                ->warn("menü çubuğu simgesi kaydedilemedi: {}", e->message ? e->message : e->name);
        return 0;
    }

    void wake() {
        // The destructor calls this even when start() failed before the eventfd was made.
        if (wake_fd_ < 0) return;
        const std::uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
    }

    // The bus thread: serves calls, announces menu changes, ends on stop.
    void run() {
        pthread_setname_np(pthread_self(), "menu-cubugu");
        while (!stop_) {
            int r;
            // Works until nothing is left to do. Messages already read into sd-bus's own queue
            // would not make poll return, so polling earlier could leave them waiting.
            while ((r = sd_bus_process(bus_, nullptr)) > 0) {
            }
            if (r < 0) {
                core::log::get("zeltrix::main_ui")->warn("menü çubuğu bağlantısı koptu: {}", errno_text(r));
                // A lost connection ends the thread for good; the destructor can still join it.
                return;
            }
            announce();
            // The events are asked for after announce(), so that a signal not yet fully written
            // makes poll wait for room to write as well.
            pollfd fds[2] = {{sd_bus_get_fd(bus_), short(sd_bus_get_events(bus_)), 0}, {wake_fd_, POLLIN, 0}};
            std::uint64_t usec = 0;
            // -1 waits until something happens. With a call still unanswered, sd-bus has a
            // deadline, and waking every 50 ms lets sd_bus_process notice that it has passed;
            // UINT64_MAX means there is none.
            int timeout = -1;
            if (sd_bus_get_timeout(bus_, &usec) >= 0 && usec != UINT64_MAX) timeout = 50;
            ::poll(fds, 2, timeout);
            // Reading sets the counter back to zero; otherwise poll would return at once from then
            // on and the loop would spin.
            if (fds[1].revents & POLLIN) {
                std::uint64_t n;
                (void)!::read(wake_fd_, &n, sizeof n);
            }
        }
    }

    void announce() {
        std::set<std::int32_t> ids;
        {
            std::lock_guard lock(mu_);
            // Takes the whole set in one step under the lock. An id noted while the signal is
            // being built goes into the next round, whose wake is already pending.
            ids.swap(dirty_);
        }
        if (ids.empty()) return;
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_signal(bus_, &m, kMenuPath, kMenuIface, "ItemsPropertiesUpdated") < 0) return;
        sd_bus_message_open_container(m, 'a', "(ia{sv})");
        // Values are read now and not when the change was made, so several changes to one item
        // since the last round give one entry with the latest state.
        for (const auto& item : spec_.menu->items())
            if (ids.count(item.id)) {
                sd_bus_message_open_container(m, 'r', "ia{sv}");
                sd_bus_message_append(m, "i", item.id);
                // Sends the item's full set of properties, since just the id was noted and not
                // which value changed.
                append_props(m, item);
                sd_bus_message_close_container(m);
            }
        sd_bus_message_close_container(m);
        // The second argument of the signal lists removed properties; 0 is the number of entries,
        // so it is empty.
        sd_bus_message_append(m, "a(ias)", 0);
        sd_bus_send(bus_, m, nullptr);
        // Drops this function's own reference; sd-bus holds one of its own while the message waits
        // to be sent.
        sd_bus_message_unref(m);
    }

    // Writes one key with its variant value. The signature decides how value is read: "s" as a C
    // string, "b" as an int and "i" as an int32, so the pointer must fit it.
    static void append_prop(sd_bus_message* m, const char* key, const char* sig, const void* value) {
        sd_bus_message_open_container(m, 'e', "sv");
        sd_bus_message_append(m, "s", key);
        sd_bus_message_open_container(m, 'v', sig);
        if (sig[0] == 's') sd_bus_message_append(m, "s", static_cast<const char*>(value));
        else if (sig[0] == 'b') sd_bus_message_append(m, "b", *static_cast<const int*>(value));
        else if (sig[0] == 'i') sd_bus_message_append(m, "i", *static_cast<const std::int32_t*>(value));
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
    }

    static bool wanted(const std::vector<std::string>& names, const char* key) {
        // An empty list of names asks for all properties, following the dbusmenu convention.
        return names.empty() || std::find(names.begin(), names.end(), key) != names.end();
    }

    static void append_props(sd_bus_message* m, const MenuItem& item, const std::vector<std::string>& names = {}) {
        sd_bus_message_open_container(m, 'a', "{sv}");
        // A separator carries its type and nothing else. The type is left out for other kinds,
        // which dbusmenu readers take as a standard item.
        if (item.kind == MenuItem::Kind::Separator) {
            if (wanted(names, "type")) append_prop(m, "type", "s", "separator");
        } else {
            const std::string label = escape_label(item.label);
            if (wanted(names, "label")) append_prop(m, "label", "s", label.c_str());
            // Widened to int because append_prop reads a "b" value through an int pointer; the
            // address of a bool would be read past its end.
            const int enabled = item.enabled;
            if (wanted(names, "enabled")) append_prop(m, "enabled", "b", &enabled);
            if (item.kind == MenuItem::Kind::Check) {
                if (wanted(names, "toggle-type")) append_prop(m, "toggle-type", "s", "checkmark");
                const std::int32_t state = item.checked ? 1 : 0;
                if (wanted(names, "toggle-state")) append_prop(m, "toggle-state", "i", &state);
            }
        }
        sd_bus_message_close_container(m);
    }

    // Writes a node as id, properties and children. The menu is one level deep: a root with four
    // items gives four nested nodes, each with an empty child list.
    static void append_layout(sd_bus_message* m, std::int32_t id, const std::vector<MenuItem>& items) {
        sd_bus_message_open_container(m, 'r', "ia{sv}av");
        sd_bus_message_append(m, "i", id);
        // Id 0 stands for the root, so no menu item may use it; an item with id 0 would make this
        // call itself without end.
        if (id == 0) {
            sd_bus_message_open_container(m, 'a', "{sv}");
            append_prop(m, "children-display", "s", "submenu");
            sd_bus_message_close_container(m);
            sd_bus_message_open_container(m, 'a', "v");
            for (const auto& item : items) {
                sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
                append_layout(m, item.id, items);
                sd_bus_message_close_container(m);
            }
            sd_bus_message_close_container(m);
        } else {
            // The id must be in the list, as the result is used unchecked. get_layout has tested
            // the parent, and the root branch passes ids taken from the same list.
            const auto it = std::find_if(items.begin(), items.end(), [&](const MenuItem& x) { return x.id == id; });
            append_props(m, *it);
            sd_bus_message_append(m, "av", 0);
        }
        sd_bus_message_close_container(m);
    }

    // Reads a whole array of strings. A read gives a positive result for each string and 0 at the
    // end of the array, so a negative one after the loop is a real error.
    static int read_strings(sd_bus_message* m, std::vector<std::string>& out) {
        int r = sd_bus_message_enter_container(m, 'a', "s");
        if (r < 0) return r;
        const char* s = nullptr;
        while ((r = sd_bus_message_read(m, "s", &s)) > 0) out.emplace_back(s);
        if (r < 0) return r;
        return sd_bus_message_exit_container(m);
    }

    bool known(std::int32_t id) const {
        const auto items = spec_.menu->items();
        return std::any_of(items.begin(), items.end(), [&](const MenuItem& x) { return x.id == id; });
    }

    // Passes on just "clicked"; other event kinds are dropped. Disabled items, separators and
    // unknown ids are ruled out here too, because a panel may send any id.
    void event(std::int32_t id, const char* what) {
        if (std::strcmp(what, "clicked") != 0) return;
        // Walks a copy of the items with no lock held, so on_click may change the menu. It runs on
        // the bus thread, so a slow handler holds up the answers to the panel.
        for (const auto& item : spec_.menu->items())
            if (item.id == id && item.enabled && item.kind != MenuItem::Kind::Separator && spec_.on_click)
                spec_.on_click(id);
    }

    // -- com.canonical.dbusmenu ---------------------------------------------

    static int get_layout(sd_bus_message* m, void* ud, sd_bus_error* err) {
        auto* self = static_cast<BusIcon*>(ud);
        std::int32_t parent = 0, depth = 0;
        int r = sd_bus_message_read(m, "ii", &parent, &depth);
        if (r < 0) return r;
        std::vector<std::string> names;
        if ((r = read_strings(m, names)) < 0) return r;
        // The root is asked for as 0, which is not an item id and so needs its own test. Setting
        // the error returns a negative number, which sd-bus turns into an error reply.
        if (parent != 0 && !self->known(parent))
            return sd_bus_error_set(err, "com.canonical.dbusmenu.Error.UnknownId", "bilinmeyen öğe");
        sd_bus_message* reply = nullptr;
        if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
        // The revision is read before the items. A change in between gives new items under the
        // older number, never old items under a newer one.
        sd_bus_message_append(reply, "u", self->spec_.menu->revision());
        append_layout(reply, parent, self->spec_.menu->items());
        r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    // An empty id list means all items. Unknown ids are passed over, and the answer follows the
    // order of the menu, not that of the request.
    static int get_group_properties(sd_bus_message* m, void* ud, sd_bus_error*) {
        auto* self = static_cast<BusIcon*>(ud);
        std::vector<std::int32_t> ids;
        int r = sd_bus_message_enter_container(m, 'a', "i");
        if (r < 0) return r;
        std::int32_t id;
        while ((r = sd_bus_message_read(m, "i", &id)) > 0) ids.push_back(id);
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
        std::vector<std::string> names;
        if ((r = read_strings(m, names)) < 0) return r;
        sd_bus_message* reply = nullptr;
        if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
        sd_bus_message_open_container(reply, 'a', "(ia{sv})");
        for (const auto& item : self->spec_.menu->items())
            if (ids.empty() || std::find(ids.begin(), ids.end(), item.id) != ids.end()) {
                sd_bus_message_open_container(reply, 'r', "ia{sv}");
                sd_bus_message_append(reply, "i", item.id);
                append_props(reply, item, names);
                sd_bus_message_close_container(reply);
            }
        sd_bus_message_close_container(reply);
        r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    // Answers just for properties that fit the item's kind: asking a plain item for "toggle-state"
    // or a separator for "label" is refused like an unknown name.
    static int get_property(sd_bus_message* m, void* ud, sd_bus_error* err) {
        auto* self = static_cast<BusIcon*>(ud);
        std::int32_t id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &name);
        if (r < 0) return r;
        for (const auto& item : self->spec_.menu->items()) {
            if (item.id != id) continue;
            sd_bus_message* reply = nullptr;
            if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
            const std::string n = name;
            const std::string label = escape_label(item.label);
            const int enabled = item.enabled;
            const std::int32_t state = item.checked ? 1 : 0;
            if (n == "label" && item.kind != MenuItem::Kind::Separator) sd_bus_message_append(reply, "v", "s", label.c_str());
            else if (n == "enabled") sd_bus_message_append(reply, "v", "b", enabled);
            else if (n == "type" && item.kind == MenuItem::Kind::Separator) sd_bus_message_append(reply, "v", "s", "separator");
            else if (n == "toggle-type" && item.kind == MenuItem::Kind::Check) sd_bus_message_append(reply, "v", "s", "checkmark");
            else if (n == "toggle-state" && item.kind == MenuItem::Kind::Check) sd_bus_message_append(reply, "v", "i", state);
            else {
                // Drops the half-built answer, so that the error is the one reply to this call.
                sd_bus_message_unref(reply);
                return sd_bus_error_set(err, SD_BUS_ERROR_INVALID_ARGS, "bilinmeyen özellik");
            }
            r = sd_bus_send(nullptr, reply, nullptr);
            sd_bus_message_unref(reply);
            return r;
        }
        return sd_bus_error_set(err, "com.canonical.dbusmenu.Error.UnknownId", "bilinmeyen öğe");
    }

    // Message fields are read in order, so the unused event data has to be stepped over to reach
    // the timestamp behind it.
    static int skip_variant(sd_bus_message* m) { return sd_bus_message_skip(m, "v"); }

    static int on_event(sd_bus_message* m, void* ud, sd_bus_error*) {
        auto* self = static_cast<BusIcon*>(ud);
        std::int32_t id = 0;
        const char* what = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &what);
        if (r < 0) return r;
        std::string ev = what;
        if ((r = skip_variant(m)) < 0) return r;
        std::uint32_t ts = 0;
        if ((r = sd_bus_message_read(m, "u", &ts)) < 0) return r;
        // Answers before running the handler, so the panel does not wait for on_click. A caller
        // may therefore see its call succeed before the click has had any effect.
        if ((r = sd_bus_reply_method_return(m, "")) < 0) return r;
        self->event(id, ev.c_str());
        return 1;
    }

    // Handles a batch in three steps: read it all, answer with the unknown ids, then run the rest
    // in order. For the ids 1, 99 and 2 the answer is [99], and then 1 and 2 are run.
    static int on_event_group(sd_bus_message* m, void* ud, sd_bus_error*) {
        auto* self = static_cast<BusIcon*>(ud);
        std::vector<std::pair<std::int32_t, std::string>> events;
        std::vector<std::int32_t> unknown;
        int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
        if (r < 0) return r;
        while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
            std::int32_t id = 0;
            const char* what = nullptr;
            std::uint32_t ts = 0;
            if ((r = sd_bus_message_read(m, "is", &id, &what)) < 0) return r;
            std::string ev = what;
            if ((r = skip_variant(m)) < 0 || (r = sd_bus_message_read(m, "u", &ts)) < 0) return r;
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
            if (self->known(id)) events.emplace_back(id, ev);
            else unknown.push_back(id);
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
        sd_bus_message* reply = nullptr;
        if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
        // The length is given in bytes, so the count is multiplied by the size of one id. With no
        // unknown ids it is 0 and the answer is an empty array.
        sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
        r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        for (const auto& [id, ev] : events) self->event(id, ev.c_str());
        return r;
    }

    static int about_to_show(sd_bus_message* m, void*, sd_bus_error*) {
        std::int32_t id = 0;
        int r = sd_bus_message_read(m, "i", &id);
        if (r < 0) return r;
        // False tells the panel that its copy of the menu needs no refresh before it is shown;
        // changes are announced when they happen.
        return sd_bus_reply_method_return(m, "b", 0);
    }

    static int about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
        int r = sd_bus_message_skip(m, "ai");
        if (r < 0) return r;
        // Two empty arrays: no menu needs a refresh, and no id is reported as unknown.
        return sd_bus_reply_method_return(m, "aiai", 0, 0);
    }

    static int prop_u(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                      sd_bus_error*) {
        (void)property;
        return sd_bus_message_append(reply, "u", 3u);
    }

    static int prop_s(sd_bus*, const char*, const char* iface, const char* property, sd_bus_message* reply, void* ud,
                      sd_bus_error*) {
        auto* self = static_cast<BusIcon*>(ud);
        const std::string p = property;
        // Both objects have a "Status" property with different answers, "normal" for the menu and
        // "Active" for the icon, so the interface is compared before the property name.
        if (std::strcmp(iface, kMenuIface) == 0) {
            if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
            return sd_bus_message_append(reply, "s", "normal");
        }
        if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
        if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
        if (p == "Id" || p == "Title") return sd_bus_message_append(reply, "s", self->spec_.title.c_str());
        // Reached by the icon name properties, which stay empty; the picture comes from IconPixmap
        // instead.
        return sd_bus_message_append(reply, "s", "");
    }

    static int prop_icon_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                    sd_bus_error*) {
        return sd_bus_message_append(reply, "as", 0);
    }

    static int append_pixmaps(sd_bus_message* reply, const std::vector<std::uint8_t>& rgba) {
        int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        if (r < 0) return r;
        // A buffer of any other size gives an empty list and not an error, so the icon works on
        // without a picture.
        if (rgba.size() == 44u * 44u * 4u) {
            // ARGB32 in network byte order: A, R, G, B.
            std::vector<std::uint8_t> argb(rgba.size());
            for (std::size_t i = 0; i < rgba.size(); i += 4) {
                // Moves alpha from the last place to the first: the bytes 10, 20, 30, 40 as R, G,
                // B, A become 40, 10, 20, 30.
                argb[i] = rgba[i + 3];
                argb[i + 1] = rgba[i];
                argb[i + 2] = rgba[i + 1];
                argb[i + 3] = rgba[i + 2];
            }
            sd_bus_message_open_container(reply, 'r', "iiay");
            sd_bus_message_append(reply, "ii", 44, 44);
            sd_bus_message_append_array(reply, 'y', argb.data(), argb.size());
            sd_bus_message_close_container(reply);
        }
        return sd_bus_message_close_container(reply);
    }

    static int prop_pixmap(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* ud,
                           sd_bus_error*) {
        auto* self = static_cast<BusIcon*>(ud);
        // Just the main picture has pixels; the overlay and attention pixmaps share this getter
        // and get an empty list.
        if (std::strcmp(property, "IconPixmap") == 0) return append_pixmaps(reply, self->spec_.rgba);
        return sd_bus_message_append(reply, "a(iiay)", 0);
    }

    static int prop_tooltip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* ud,
                            sd_bus_error*) {
        auto* self = static_cast<BusIcon*>(ud);
        // The fields are icon name, pixmaps, title and text, in this order; just the title is
        // filled.
        sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        sd_bus_message_append(reply, "s", "");
        sd_bus_message_append(reply, "a(iiay)", 0);
        sd_bus_message_append(reply, "ss", self->spec_.title.c_str(), "");
        return sd_bus_message_close_container(reply);
    }

    static int prop_true(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 1);
    }

    static int prop_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "o", kMenuPath);
    }

    static int prop_window(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "i", 0);
    }

    // Activation by a click on the icon opens the menu (ItemIsMenu); a host
    // that calls these anyway gets an empty answer.
    static int ignore_call(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

    static const sd_bus_vtable* item_vtable() {
        // Static because sd-bus keeps the pointer and uses the table for as long as the object is
        // registered. The CONST flags promise values that do not change, which holds because spec_
        // is not altered after construction.
        static const sd_bus_vtable v[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Category", "s", prop_s, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Id", "s", prop_s, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Title", "s", prop_s, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Status", "s", prop_s, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("WindowId", "i", prop_window, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("IconName", "s", prop_s, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("IconPixmap", "a(iiay)", prop_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("OverlayIconName", "s", prop_s, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", prop_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("AttentionIconName", "s", prop_s, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", prop_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("AttentionMovieName", "s", prop_s, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", prop_tooltip, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("ItemIsMenu", "b", prop_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Menu", "o", prop_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_METHOD("ContextMenu", "ii", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("Activate", "ii", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("SecondaryActivate", "ii", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("Scroll", "is", "", ignore_call, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("NewTitle", "", 0),
            SD_BUS_SIGNAL("NewIcon", "", 0),
            SD_BUS_SIGNAL("NewToolTip", "", 0),
            SD_BUS_SIGNAL("NewStatus", "s", 0),
            SD_BUS_VTABLE_END,
        };
        return v;
    }

    static const sd_bus_vtable* menu_vtable() {
        // sd-bus compares a call's signature with the one given here and refuses a mismatch before
        // the handler runs. A handler's reads and its answer must therefore follow these strings
        // exactly.
        static const sd_bus_vtable v[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Version", "u", prop_u, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("TextDirection", "s", prop_s, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Status", "s", prop_s, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("IconThemePath", "as", prop_icon_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("GetProperty", "is", "v", get_property, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("Event", "isvu", "", on_event, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("AboutToShow", "i", "b", about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
            SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
            SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
            SD_BUS_VTABLE_END,
        };
        return v;
    }

    static int on_owner_changed(sd_bus_message* m, void* ud, sd_bus_error*) {
        auto* self = static_cast<BusIcon*>(ud);
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
        // The signal comes for any name on the bus, so others are passed over. A watcher restart
        // gives two signals: one with an empty new owner, ignored here, and one with the new
        // owner, which registers the icon again.
        if (std::strcmp(name, kWatcher) != 0 || !new_owner || !*new_owner) return 0;
        if (auto r = self->register_with_watcher(); !r)
            core::log::get("zeltrix::main_ui")->warn("menü çubuğu simgesi yeniden kaydedilemedi: {}",
                                                     r.error().to_string());
        return 0;
    }

    // Not changed after construction, so the bus thread reads it without a lock; the menu inside
    // it has a lock of its own.
    IconSpec spec_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* item_slot_ = nullptr;
    sd_bus_slot* menu_slot_ = nullptr;
    sd_bus_slot* match_slot_ = nullptr;
    std::string name_;
    int wake_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards dirty_ alone, which menu changes fill from other threads and announce() empties.
    std::mutex mu_;
    std::set<std::int32_t> dirty_;
};

}  // namespace

core::Result<std::unique_ptr<Icon>> create_icon(IconSpec spec) {
    auto icon = std::make_unique<BusIcon>(std::move(spec));
    // On failure the half-started icon is destroyed on return, which releases what start() had
    // opened. The destructor uses the menu, so the spec needs a menu that is not null even then.
    if (auto r = icon->start(); !r) return core::fail(r.error());
    return std::unique_ptr<Icon>(std::move(icon));
}

}  // namespace tray
