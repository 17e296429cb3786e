#include "core/stores/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <sodium.h>
#include <nlohmann/json.hpp>

#include "core/stores/config_util.hpp"
#include "core/base/log.hpp"
#include "core/base/own_files.hpp"
#include "proto/json.hpp"
#include "proto/wire.hpp"

namespace fs = std::filesystem;

namespace config {

namespace {

constexpr const char* kIoKind = "io";

core::Error os_error(int err) {
    return core::Error(std::generic_category().message(err), kIoKind);
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !proto::valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) {
        buf.resize(buf.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return fs::path(found->pw_dir);
}

// The folder that holds per-application configuration folders.
std::optional<fs::path> config_base() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
    if (auto home = home_folder()) return *home / ".config";
    return std::nullopt;
}

bool path_exists(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

// An empty folder path stands for the working directory.
fs::path usable(const fs::path& dir) { return dir.empty() ? fs::path(".") : dir; }

// Creates the folder and its missing parents with mode 0700. The folder is
// the user's own: one found wider is narrowed to 0700, another user's is
// refused, since whoever can write into it could plant links and keys there.
core::Result<void> make_dirs(const fs::path& dir) {
    auto own = core::own_folder(dir);
    if (!own) return tl::unexpected(own.error());
    if (*own)
        core::log::get("config")->warn("ayar klasörü başkalarına açıktı; yalnız sahibine açıldı: {}", dir.string());
    return {};
}

fs::path temp_path(const fs::path& target) {
    fs::path tmp = target;
    tmp.replace_extension("tmp");
    return tmp;
}

core::Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(os_error(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Puts what `fill` writes at `target` through a fresh temporary sibling:
// created 0600 from the start (a stale one is removed first, O_EXCL refuses a
// planted link, and a folder planted at the name is set aside), synced before
// the rename so a crash leaves the old or the new file, never a torn one.
// `mode` is applied before the rename.
template <class Fill>
core::Result<void> replace_file(const fs::path& target, mode_t mode, Fill&& fill) {
    auto made = core::create_temporary(temp_path(target));
    if (!made) return tl::unexpected(made.error());
    const fs::path tmp = made->path;
    const int fd = made->fd;
    core::Result<void> written = fill(fd);
    if (written && mode != 0600 && ::fchmod(fd, mode) != 0) written = tl::unexpected(os_error(errno));
    if (written && ::fsync(fd) != 0) written = tl::unexpected(os_error(errno));
    if (::close(fd) != 0 && written) written = tl::unexpected(os_error(errno));
    if (!written) {
        ::unlink(tmp.c_str());
        return written;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) return tl::unexpected(os_error(errno));
    return {};
}

core::Result<void> copy_fd(int from, int to) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(os_error(errno));
        }
        if (n == 0) return {};
        if (auto w = write_all(to, std::string_view(buf, static_cast<std::size_t>(n))); !w) return w;
    }
}

void migrate(const fs::path& new_dir);

}  // namespace

// ---- store lock -------------------------------------------------------------

struct StoreLock::Slot {
    std::recursive_mutex mutex;
    int depth = 0;  // guarded by mutex
    int fd = -1;    // the folder, flock-ed while depth > 0
    fs::path dir;
};

namespace {

std::mutex g_slots_mutex;
std::map<std::string, std::unique_ptr<StoreLock::Slot>> g_slots;

StoreLock::Slot* slot_for(const fs::path& dir) {
    std::error_code ec;
    fs::path key = fs::canonical(usable(dir), ec);
    if (ec) key = fs::absolute(usable(dir), ec).lexically_normal();
    std::lock_guard lock(g_slots_mutex);
    auto& slot = g_slots[key.string()];
    if (!slot) {
        slot = std::make_unique<StoreLock::Slot>();
        slot->dir = usable(dir);
    }
    return slot.get();
}

}  // namespace

core::Result<StoreLock> lock_stores_in(const fs::path& dir) {
    if (auto made = make_dirs(dir); !made) return tl::unexpected(made.error());
    StoreLock::Slot* slot = slot_for(dir);
    slot->mutex.lock();
    if (slot->depth == 0) {
        int fd = ::open(slot->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            slot->mutex.unlock();
            return tl::unexpected(os_error(err));
        }
        int rc;
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            int err = errno;
            ::close(fd);
            slot->mutex.unlock();
            return tl::unexpected(os_error(err));
        }
        slot->fd = fd;
    }
    ++slot->depth;
    return StoreLock(slot);
}

core::Result<StoreLock> lock_stores() { return lock_stores_in(config_dir()); }

StoreLock::StoreLock(StoreLock&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }

StoreLock::~StoreLock() {
    if (slot_ == nullptr) return;
    if (--slot_->depth == 0) {
        ::close(slot_->fd);  // drops the flock
        slot_->fd = -1;
    }
    slot_->mutex.unlock();
}

// ---- folder -------------------------------------------------------------------

namespace {

// Copies one regular file (links followed) with its permission bits, only
// when it is the user's own: another user's file, reached directly or through
// a link, would otherwise become the user's own settings in the new folder.
// The copy goes through a temporary sibling and a rename, so a process that
// finds the new "config.json" never reads half of it.
void copy_entry(const fs::path& from, const fs::path& to) {
    int src = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (src < 0) return;
    struct stat st{};
    if (::fstat(src, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        if (S_ISREG(st.st_mode) && st.st_uid != ::geteuid())
            core::log::get("config")->warn("{} kullanıcının kendi dosyası değil; taşınmadı", from.string());
        ::close(src);
        return;
    }
    (void)::fcntl(src, F_SETFL, ::fcntl(src, F_GETFL) & ~O_NONBLOCK);
    (void)replace_file(to, st.st_mode & 07777, [&](int out) { return copy_fd(src, out); });
    ::close(src);
}

void migrate(const fs::path& new_dir) {
    auto base = config_base();
    if (!base) return;
    const fs::path old_dir = *base / "qoruzak";
    if (old_dir == new_dir) return;
    if (!path_exists(old_dir / "config.json")) return;
    if (!make_dirs(new_dir)) return;
    // Two processes starting together would both copy; the lock lets the
    // second one see the finished copy instead, and makes stores wait for it.
    auto lock = lock_stores_in(new_dir);
    if (lock && path_exists(new_dir / "config.json")) return;

    std::error_code ec;
    fs::directory_iterator it(old_dir, ec);
    if (ec) return;
    bool has_config = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path name = it->path().filename();
        // "config.json" goes last: once it is there, the folder is complete.
        if (name == "config.json") {
            has_config = true;
            continue;
        }
        copy_entry(it->path(), new_dir / name);
    }
    if (has_config) copy_entry(old_dir / "config.json", new_dir / "config.json");
    core::log::get("config")->info("eski QorUzak yapılandırması {} → {} taşındı", old_dir.string(),
                                   new_dir.string());
}

}  // namespace

fs::path config_dir() {
    if (auto v = env_text("ZELTRIX_HOME")) return fs::path(*v);
    if (auto v = env_text("QORUZAK_HOME")) return fs::path(*v);
    auto base = config_base();
    if (!base) return fs::path(".zeltrix");
    fs::path dir = *base / "zeltrix";
    if (!path_exists(dir / "config.json")) migrate(dir);
    return dir;
}

// ---- store write and read --------------------------------------------------

core::Result<void> store_write(std::string_view name, const nlohmann::ordered_json& value) {
    auto text = proto::json::write(value);
    if (!text) return tl::unexpected(text.error());
    const fs::path dir = config_dir();
    auto lock = lock_stores_in(dir);
    if (!lock) return tl::unexpected(lock.error());
    auto written = replace_file(dir / fs::path(name), 0600, [&](int fd) { return write_all(fd, *text); });
    if (!written) return written;
    // The rename is durable only once the folder itself is synced.
    ::fsync(lock->slot_->fd);
    return {};
}

core::Result<std::optional<std::string>> store_read(std::string_view name, core::SetAsideNotice notice) {
    return core::read_own_file(config_dir() / fs::path(name), notice);
}

StoreDocument store_read_json(std::string_view name) {
    auto text = store_read(name);
    if (!text) return {std::nullopt, true};
    if (!*text) return {};
    if (!proto::valid_utf8(**text)) return {std::nullopt, true};
    auto value = proto::json::parse(**text);
    if (!value) return {std::nullopt, true};
    return {std::move(*value), false};
}

namespace {

// keep_bad for a path: false when no name could take it; `kept` is the name
// it took, empty when nothing stood there.
bool keep_bad_at(const fs::path& path, fs::path& kept) {
    auto log = core::log::get("config");
    auto moved = core::move_to_free_name(path, ".bad");
    if (!moved) {
        log->warn("{} okunamadı ve kenara alınamadı; yerinde bırakıldı, okunmadı, üzerine yazılmadı: {}",
                  path.string(), moved.error().to_string());
        return false;
    }
    if (*moved) {
        log->warn("{} okunamadı; {} olarak saklandı", path.string(), (*moved)->string());
        kept = std::move(**moved);
    }
    return true;
}

}  // namespace

bool keep_bad(std::string_view name) {
    fs::path kept;
    return keep_bad_at(config_dir() / fs::path(name), kept);
}

// ---- settings record ---------------------------------------------------------

namespace {

constexpr std::string_view kConfigFile = "config.json";

// The settings files of this process that could be neither read nor kept
// aside: the record in memory stands in for them, and no save writes over
// one until it has been kept aside after all. `foreign` for one that was
// another user's and could not be set aside under a name of its own.
struct UnreadSettings {
    std::mutex mu;
    std::map<fs::path, bool> foreign;
};

UnreadSettings& unread_settings() {
    static UnreadSettings u;
    return u;
}

void mark_unread(const fs::path& path, bool unread, bool foreign = false) {
    auto& u = unread_settings();
    std::lock_guard lock(u.mu);
    if (unread)
        u.foreign[path] = foreign;
    else
        u.foreign.erase(path);
}

// Whether the settings at `path` are unread, and whether they were another
// user's.
std::optional<bool> unread_state(const fs::path& path) {
    auto& u = unread_settings();
    std::lock_guard lock(u.mu);
    const auto it = u.foreign.find(path);
    if (it == u.foreign.end()) return std::nullopt;
    return it->second;
}

bool is_unread(const fs::path& path) { return unread_state(path).has_value(); }

std::string new_id() {
    ensure_sodium();
    return std::to_string(100000000u + randombytes_uniform(900000000u));
}

std::string new_secret() {
    ensure_sodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex, sizeof bytes * 2);
}

nlohmann::ordered_json device_json(const SavedDevice& d) {
    nlohmann::ordered_json j;
    j["key"] = d.key;
    j["name"] = d.name;
    j["target"] = d.target;
    j["tint"] = d.tint;
    j["favorite"] = d.favorite;
    j["last_connected"] = d.last_connected;
    j["os"] = d.os;
    j["not"] = d.not_;
    j["etiketler"] = d.etiketler;
    j["grup"] = d.grup;
    j["parola_kayitli"] = d.parola_kayitli;
    return j;
}

nlohmann::ordered_json recent_json(const RecentEntry& e) {
    nlohmann::ordered_json j;
    j["target"] = e.target;
    j["name"] = e.name;
    j["os"] = e.os;
    return j;
}

nlohmann::ordered_json perms_json(const proto::SessionPerms& p) {
    nlohmann::ordered_json j;
    proto::to_json(j, p);
    return j;
}

}  // namespace

core::Result<void> read_json(const proto::json::Value& v, SavedDevice& d) {
    proto::json::Fields f(v);
    f.opt("key", d.key)
        .opt("name", d.name)
        .opt("target", d.target)
        .opt("tint", d.tint)
        .opt("favorite", d.favorite)
        .opt("last_connected", d.last_connected)
        .opt("os", d.os)
        .opt("not", d.not_)
        .opt("etiketler", d.etiketler)
        .opt("grup", d.grup)
        .opt("parola_kayitli", d.parola_kayitli);
    return f.finish();
}

core::Result<void> read_json(const proto::json::Value& v, RecentEntry& e) {
    proto::json::Fields f(v);
    f.req("target", e.target).req("name", e.name).req("os", e.os);
    return f.finish();
}

Config Config::defaults() {
    Config c;
    c.display_name = hostname();
    return c;
}

fs::path Config::path() { return config_dir() / kConfigFile; }

core::Result<Config> Config::parse(std::string_view text) {
    if (!proto::valid_utf8(text)) return core::fail("config.json geçerli UTF-8 değil", "json.syntax");
    auto value = proto::json::parse(text);
    if (!value) return tl::unexpected(value.error());
    Config c;
    proto::json::Fields f(*value);
    f.opt("id", c.id)
        .opt("secret", c.secret)
        .opt("server", c.server)
        .opt("server_key", c.server_key)
        .opt("server_fingerprint", c.server_fingerprint)
        .opt("permanent_password_key", c.permanent_password_key)
        .opt("allow_approval", c.allow_approval)
        .opt("accept_incoming", c.accept_incoming)
        .opt("direct_listen", c.direct_listen)
        .opt("direct_port", c.direct_port)
        .opt("clipboard_sync", c.clipboard_sync)
        .opt("display_name", c.display_name)
        .opt("recent", c.recent)
        .opt("devices", c.devices)
        .opt("brand_defaults_applied", c.brand_defaults_applied)
        .opt("language", c.language)
        .opt("viewer_quality", c.viewer_quality)
        .opt("viewer_max_fps", c.viewer_max_fps)
        .opt("viewer_max_width", c.viewer_max_width)
        .opt("swap_cmd_ctrl", c.swap_cmd_ctrl)
        .opt("viewer_fit_resolution", c.viewer_fit_resolution)
        .opt("allow_resize", c.allow_resize)
        .opt("perms_approval", c.perms_approval)
        .opt("perms_unattended", c.perms_unattended)
        .opt("only_known_devices", c.only_known_devices)
        .opt("viewer_audio", c.viewer_audio)
        .opt("viewer_audio_level", c.viewer_audio_level)
        .opt("browse_roots", c.browse_roots)
        .opt("browse_system", c.browse_system)
        .opt("session_log", c.session_log)
        .opt("session_log_days", c.session_log_days)
        .opt("allow_org_support", c.allow_org_support)
        .opt("sync_team_book", c.sync_team_book)
        .opt("service_installed", c.service_installed)
        .opt("deployment_hash", c.deployment_hash);
    if (auto r = f.finish(); !r) return tl::unexpected(r.error());
    // The name lookup may start a process: only when the file has no name.
    if (value->find("display_name") == nullptr) c.display_name = hostname();
    return c;
}

nlohmann::ordered_json Config::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["secret"] = secret;
    j["server"] = server;
    j["server_key"] = server_key;
    j["server_fingerprint"] = server_fingerprint;
    j["permanent_password_key"] = permanent_password_key;
    j["allow_approval"] = allow_approval;
    j["accept_incoming"] = accept_incoming;
    j["direct_listen"] = direct_listen;
    j["direct_port"] = direct_port;
    j["clipboard_sync"] = clipboard_sync;
    j["display_name"] = display_name;
    j["recent"] = nlohmann::ordered_json::array();
    for (const auto& e : recent) j["recent"].push_back(recent_json(e));
    j["devices"] = nlohmann::ordered_json::array();
    for (const auto& d : devices) j["devices"].push_back(device_json(d));
    j["brand_defaults_applied"] = brand_defaults_applied;
    j["language"] = language;
    j["viewer_quality"] = viewer_quality;
    j["viewer_max_fps"] = viewer_max_fps;
    j["viewer_max_width"] = viewer_max_width;
    j["swap_cmd_ctrl"] = swap_cmd_ctrl;
    j["viewer_fit_resolution"] = viewer_fit_resolution;
    j["allow_resize"] = allow_resize;
    j["perms_approval"] = perms_json(perms_approval);
    j["perms_unattended"] = perms_json(perms_unattended);
    j["only_known_devices"] = only_known_devices;
    j["viewer_audio"] = viewer_audio;
    // The writer prints every float in its shortest 32-bit form.
    j["viewer_audio_level"] = static_cast<double>(viewer_audio_level);
    j["browse_roots"] = browse_roots;
    j["browse_system"] = browse_system;
    j["session_log"] = session_log;
    j["session_log_days"] = session_log_days;
    j["allow_org_support"] = allow_org_support;
    j["sync_team_book"] = sync_team_book;
    j["service_installed"] = service_installed;
    j["deployment_hash"] = deployment_hash;
    return j;
}

core::Result<void> Config::save() const {
    const fs::path file = path();
    if (const auto foreign = unread_state(file)) {
        auto lock = lock_stores();
        if (!lock) return tl::unexpected(lock.error());
        // A name may have come free since, or the file gone.
        fs::path kept;
        if (!keep_bad_at(file, kept))
            return tl::unexpected(
                core::Error("Okunamayan ve kenara alınamayan ayar dosyasının üzerine yazılmadı", kUnreadSettingsKind)
                    .caused_by(file.string()));
        mark_unread(file, false);
        // Another user's settings, kept where unreadable ones go since every
        // name for planted files was taken: the person hears of them as of
        // any planted settings, under the name they went to.
        if (*foreign && !kept.empty()) {
            core::log::get("config")->warn("{} kullanıcının kendi dosyası değildi; kullanılmadı, {} olarak kenara alındı",
                                           file.string(), kept.string());
            core::tell_set_aside(core::SetAside{file, kept});
        }
    }
    return store_write(kConfigFile, to_json());
}

std::optional<fs::path> unsaved_settings() {
    fs::path file = Config::path();
    if (!is_unread(file)) return std::nullopt;
    return file;
}

core::Result<Config> Config::load() {
    // Held from the read to the save, so two processes starting together on
    // an empty folder end up with one ID rather than each its own.
    auto lock = lock_stores();
    // A folder that cannot be made or is another user's is not used at all.
    if (!lock) return tl::unexpected(lock.error());
    bool missing = false;
    bool unreadable = false;
    Config c;
    // Settings another user could have written (their password, their port)
    // are set aside, and the person told: the defaults below stand in.
    auto text = store_read(kConfigFile, core::SetAsideNotice::Person);
    // Another user's file that no name was free to set aside under.
    bool foreign = false;
    if (!text) {
        unreadable = true;
        foreign = text.error().kind() == core::kNoFreeNameKind;
    } else if (!text->has_value()) {
        missing = true;
    } else if (auto parsed = parse(**text)) {
        c = std::move(*parsed);
    } else {
        unreadable = true;
    }
    if (missing || unreadable) c = defaults();
    // Until it is kept aside, what stands there is not written over: the
    // save below and every later one of this process first try to keep it.
    mark_unread(path(), unreadable, foreign);

    bool needs_save = false;
    if (c.devices.empty() && !c.recent.empty()) {
        for (std::size_t i = 0; i < c.recent.size(); ++i) {
            SavedDevice d;
            d.key = new_key();
            d.name = std::move(c.recent[i].name);
            d.target = std::move(c.recent[i].target);
            d.os = std::move(c.recent[i].os);
            d.tint = static_cast<std::uint8_t>(i % 6);
            c.devices.push_back(std::move(d));
        }
        c.recent.clear();
        needs_save = true;
    }
    if (c.id.size() != 9) {
        c.id = new_id();
        needs_save = true;
    }
    if (c.secret.empty()) {
        c.secret = new_secret();
        needs_save = true;
    }
    if (needs_save || missing) {
        // What could not be kept aside is not written over either: this
        // start runs on the settings above without saving them.
        if (auto saved = c.save(); !saved) {
            if (saved.error().kind() != kUnreadSettingsKind) return tl::unexpected(saved.error());
            core::log::get("config")->warn("ayarlar kaydedilmedi: {} yerinde duruyor", path().string());
        }
    }
    return c;
}

const SavedDevice* Config::device_by_target(std::string_view target) const {
    const std::string wanted = norm_target(target);
    for (const auto& d : devices) {
        if (norm_target(d.target) == wanted) return &d;
    }
    return nullptr;
}

SavedDevice* Config::device_by_target(std::string_view target) {
    return const_cast<SavedDevice*>(std::as_const(*this).device_by_target(target));
}

}  // namespace config
