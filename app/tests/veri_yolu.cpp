#include "app/tests/veri_yolu.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <systemd/sd-bus.h>

#include "tests/support/wait.hpp"

extern char** environ;

namespace tray_test {

std::unique_ptr<PrivateBus> PrivateBus::start(std::string& why) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return why = "pipe", nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    const std::string fd_arg = "--print-address=1";
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", fd_arg.c_str(), nullptr};
    auto bus = std::unique_ptr<PrivateBus>(new PrivateBus);
    const int rc = ::posix_spawnp(&bus->pid_, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        bus->pid_ = -1;
        return why = std::string("dbus-daemon: ") + std::strerror(rc), nullptr;
    }
    // The address line, read with a deadline.
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    const auto nl = line.find('\n');
    if (nl == std::string::npos) return why = "dbus-daemon printed no address", nullptr;
    bus->address_ = line.substr(0, nl);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address_.c_str(), 1);
    return bus;
}

PrivateBus::~PrivateBus() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
}

void PrivateBus::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
}

FakeWatcher::FakeWatcher() {
    if (sd_bus_open_user(&bus_) < 0) {
        bus_ = nullptr;
        return;
    }
    static sd_bus_vtable vt[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &FakeWatcher::on_register, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus_add_object_vtable(bus_, &slot_, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", vt, this);
    if (sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) < 0) {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

FakeWatcher::~FakeWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slot_) sd_bus_slot_unref(slot_);
    if (bus_) sd_bus_flush_close_unref(bus_);
}

int FakeWatcher::on_register(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<FakeWatcher*>(ud);
    const char* service = nullptr;
    int r = sd_bus_message_read(m, "s", &service);
    if (r < 0) return r;
    {
        std::lock_guard lock(self->mu_);
        self->regs_.emplace_back(service);
    }
    return sd_bus_reply_method_return(m, "");
}

std::vector<std::string> FakeWatcher::registrations() {
    std::lock_guard lock(mu_);
    return regs_;
}

void FakeWatcher::restart() {
    restart_ = 1;
    testsupport::eventually([&] { return restart_.load() == -1; }, std::chrono::seconds(10));
    restart_ = 0;
}

void FakeWatcher::run() {
    while (!stop_) {
        if (restart_.load() > 0) {
            sd_bus_release_name(bus_, "org.kde.StatusNotifierWatcher");
            sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0);
            restart_ = -1;
        }
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 20'000);
    }
}

Panel::Panel() {
    if (sd_bus_open_user(&bus_) < 0) bus_ = nullptr;
}

Panel::~Panel() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

namespace {

int read_dict(sd_bus_message* m, std::map<std::string, std::string>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const std::string k = key;
        char type = 0;
        const char* contents = nullptr;
        sd_bus_message_peek_type(m, &type, &contents);
        sd_bus_message_enter_container(m, 'v', contents);
        if (contents[0] == 's') {
            const char* s = nullptr;
            sd_bus_message_read(m, "s", &s);
            out[k] = s;
        } else if (contents[0] == 'b') {
            int b = 0;
            sd_bus_message_read(m, "b", &b);
            out[k] = b ? "1" : "0";
        } else if (contents[0] == 'i') {
            std::int32_t i = 0;
            sd_bus_message_read(m, "i", &i);
            out[k] = std::to_string(i);
        } else {
            sd_bus_message_skip(m, contents);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }
    return sd_bus_message_exit_container(m);
}

}  // namespace

std::optional<std::vector<Item>> Panel::layout(const std::string& service) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &err, &reply,
                               "iias", 0, -1, 0);
    sd_bus_error_free(&err);
    if (r < 0) return std::nullopt;
    std::vector<Item> items;
    std::uint32_t rev = 0;
    std::int32_t root = -1;
    sd_bus_message_read(reply, "u", &rev);
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &root);
    std::map<std::string, std::string> root_props;
    read_dict(reply, root_props);
    sd_bus_message_enter_container(reply, 'a', "v");
    while ((r = sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)")) > 0) {
        Item it;
        sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        sd_bus_message_read(reply, "i", &it.id);
        read_dict(reply, it.props);
        sd_bus_message_skip(reply, "av");
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
        items.push_back(std::move(it));
    }
    sd_bus_message_unref(reply);
    return items;
}

bool Panel::click(const std::string& service, std::int32_t id) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &err,
                                     nullptr, "isvu", id, "clicked", "i", 0, 0u);
    sd_bus_error_free(&err);
    return r >= 0;
}

std::optional<std::string> Panel::string_property(const std::string& service, const char* name) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                             name, &err, &value);
    sd_bus_error_free(&err);
    if (r < 0) return std::nullopt;
    std::string s = value;
    std::free(value);
    return s;
}

std::vector<std::tuple<int, int, std::size_t>> Panel::pixmaps(const std::string& service) {
    std::vector<std::tuple<int, int, std::size_t>> out;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                "IconPixmap", &err, &reply, "a(iiay)");
    sd_bus_error_free(&err);
    if (r < 0) return out;
    sd_bus_message_enter_container(reply, 'a', "(iiay)");
    while ((r = sd_bus_message_enter_container(reply, 'r', "iiay")) > 0) {
        int w = 0, h = 0;
        const void* data = nullptr;
        std::size_t n = 0;
        sd_bus_message_read(reply, "ii", &w, &h);
        sd_bus_message_read_array(reply, 'y', &data, &n);
        sd_bus_message_exit_container(reply);
        out.emplace_back(w, h, n);
    }
    sd_bus_message_unref(reply);
    return out;
}

std::optional<std::string> Panel::tooltip_title(const std::string& service) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip",
                                &err, &reply, "(sa(iiay)ss)");
    sd_bus_error_free(&err);
    if (r < 0) return std::nullopt;
    const char *icon = nullptr, *title = nullptr, *text = nullptr;
    sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
    sd_bus_message_read(reply, "s", &icon);
    sd_bus_message_skip(reply, "a(iiay)");
    sd_bus_message_read(reply, "ss", &title, &text);
    std::optional<std::string> t = title ? std::optional<std::string>(title) : std::nullopt;
    sd_bus_message_unref(reply);
    return t;
}

std::optional<bool> Panel::item_is_menu(const std::string& service) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                "ItemIsMenu", &err, &reply, "b");
    sd_bus_error_free(&err);
    if (r < 0) return std::nullopt;
    int b = 0;
    sd_bus_message_read(reply, "b", &b);
    sd_bus_message_unref(reply);
    return b != 0;
}

std::string Panel::malformed_get_layout(const std::string& service) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &err,
                                     nullptr, "s", "kötü");
    std::string name = r < 0 && err.name ? err.name : "";
    sd_bus_error_free(&err);
    return name;
}

}  // namespace tray_test
