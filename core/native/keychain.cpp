// Keychain items over the freedesktop Secret Service (libsecret). The
// service is asked only for what it can answer without user interaction:
// nothing is unlocked, no prompt is shown, and every call has a deadline, so
// a missing or locked keyring gives "not available" instead of a hang.
//
// libsecret (and with it GLib and GIO) is opened on the first keychain call
// only: a host that never touches the keyring never maps them.
#include "core/base/library.hpp"
#include "core/base/session_bus.hpp"
#include "core/native/qrz.h"
#include "proto/wire.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <libsecret/secret.h>
#include <unicode/utf8.h>

namespace {

constexpr int32_t kBadArgument = -1;
constexpr int32_t kNotUtf8 = -2;
constexpr int32_t kItemNotFound = -25300;
constexpr int32_t kNotAvailable = -25291;

// Long enough for a D-Bus activation of the service, short enough for a
// caller on a user-interface thread.
constexpr auto kDeadline = std::chrono::seconds(5);

constexpr const char* kService = "Zeltrix";

// The library's entry points, looked up once. Its own soname is asked for,
// so the dynamic linker finds it where it finds every other library.
struct Api {
    decltype(&g_cancellable_new) cancellable_new = nullptr;
    decltype(&g_cancellable_cancel) cancellable_cancel = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
    decltype(&g_clear_error) clear_error = nullptr;
    decltype(&g_list_free_full) list_free_full = nullptr;
    decltype(&g_hash_table_unref) hash_table_unref = nullptr;
    decltype(&secret_error_get_quark) error_quark = nullptr;
    decltype(&secret_attributes_build) attributes_build = nullptr;
    decltype(&secret_value_new) value_new = nullptr;
    decltype(&secret_value_get) value_get = nullptr;
    decltype(&secret_value_unref) value_unref = nullptr;
    decltype(&secret_service_get_sync) service_get_sync = nullptr;
    decltype(&secret_service_search_sync) service_search_sync = nullptr;
    decltype(&secret_service_store_sync) service_store_sync = nullptr;
    decltype(&secret_collection_for_alias_sync) collection_for_alias_sync = nullptr;
    decltype(&secret_collection_get_locked) collection_get_locked = nullptr;
    decltype(&secret_item_delete_sync) item_delete_sync = nullptr;
    decltype(&secret_item_get_locked) item_get_locked = nullptr;
    decltype(&secret_item_get_secret) item_get_secret = nullptr;
};

// Null when the library or one of its entry points is missing; then there
// is no keyring. The library stays open for the rest of the process.
const Api* api() {
    // GLib would start a bus of its own when the environment names none.
    core::settle_session_bus();
    static const Api* const loaded = core::load_library<Api>("libsecret-1.so.0", [](void* lib, Api& a) {
        return core::look_up(lib, "g_cancellable_new", a.cancellable_new) &&
               core::look_up(lib, "g_cancellable_cancel", a.cancellable_cancel) &&
               core::look_up(lib, "g_object_unref", a.object_unref) &&
               core::look_up(lib, "g_clear_error", a.clear_error) &&
               core::look_up(lib, "g_list_free_full", a.list_free_full) &&
               core::look_up(lib, "g_hash_table_unref", a.hash_table_unref) &&
               core::look_up(lib, "secret_error_get_quark", a.error_quark) &&
               core::look_up(lib, "secret_attributes_build", a.attributes_build) &&
               core::look_up(lib, "secret_value_new", a.value_new) &&
               core::look_up(lib, "secret_value_get", a.value_get) &&
               core::look_up(lib, "secret_value_unref", a.value_unref) &&
               core::look_up(lib, "secret_service_get_sync", a.service_get_sync) &&
               core::look_up(lib, "secret_service_search_sync", a.service_search_sync) &&
               core::look_up(lib, "secret_service_store_sync", a.service_store_sync) &&
               core::look_up(lib, "secret_collection_for_alias_sync", a.collection_for_alias_sync) &&
               core::look_up(lib, "secret_collection_get_locked", a.collection_get_locked) &&
               core::look_up(lib, "secret_item_delete_sync", a.item_delete_sync) &&
               core::look_up(lib, "secret_item_get_locked", a.item_get_locked) &&
               core::look_up(lib, "secret_item_get_secret", a.item_get_secret);
    });
    return loaded;
}

// Items are matched by service and account alone, like keychain generic
// passwords, so items stored by other tools under those attributes count.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "org.zeltrix.Password";
        v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

// Without a session bus address GLib would try to autolaunch a bus (and
// leave a daemon behind); no bus means no keyring.
bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    std::string path = std::string(runtime) + "/bus";
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Cancels the call's GCancellable when the deadline passes first.
class Deadline {
public:
    explicit Deadline(const Api& lib) : lib_(lib), cancellable_(lib.cancellable_new()) {
        watcher_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!done_cv_.wait_for(lock, kDeadline, [this] { return done_; }))
                lib_.cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        watcher_.join();
        lib_.object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }

private:
    const Api& lib_;
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread watcher_;
};

struct ErrorOwner {
    GError* e = nullptr;
    ~ErrorOwner() { api()->clear_error(&e); }
};

struct ObjectOwner {
    gpointer p = nullptr;
    ~ObjectOwner() {
        if (p != nullptr) api()->object_unref(p);
    }
};

struct ItemsOwner {
    GList* list = nullptr;
    ~ItemsOwner() { api()->list_free_full(list, api()->object_unref); }
};

struct AttributesOwner {
    GHashTable* table;
    explicit AttributesOwner(const char* account)
        : table(api()->attributes_build(schema(), "service", kService, "account", account, nullptr)) {}
    ~AttributesOwner() {
        if (table != nullptr) api()->hash_table_unref(table);
    }
};

struct ValueOwner {
    SecretValue* v = nullptr;
    ~ValueOwner() {
        if (v != nullptr) api()->value_unref(v);
    }
};

int32_t status_of(const GError* e) {
    if (e != nullptr && e->domain == api()->error_quark() && e->code == SECRET_ERROR_NO_SUCH_OBJECT)
        return kItemNotFound;
    return kNotAvailable;
}

// One call's connection to the service; status() is 0 when it is usable.
class Session {
public:
    Session() {
        if (!session_bus_known() || api() == nullptr) return;
        deadline_.emplace(*api());
        ErrorOwner err;
        service_.p = api()->service_get_sync(SECRET_SERVICE_NONE, deadline_->cancellable(), &err.e);
        if (service_.p != nullptr) status_ = 0;
    }
    int32_t status() const { return status_; }
    SecretService* service() const { return static_cast<SecretService*>(service_.p); }
    GCancellable* cancellable() const { return deadline_ ? deadline_->cancellable() : nullptr; }

private:
    std::optional<Deadline> deadline_;
    ObjectOwner service_;
    int32_t status_ = kNotAvailable;
};

// The default collection must exist and be unlocked: storing into a missing
// or locked one would ask the user through a prompt.
int32_t default_collection_writable(const Session& s) {
    ErrorOwner err;
    ObjectOwner collection;
    collection.p = api()->collection_for_alias_sync(s.service(), SECRET_COLLECTION_DEFAULT,
                                                    SECRET_COLLECTION_NONE, s.cancellable(), &err.e);
    if (collection.p == nullptr) return kNotAvailable;
    if (api()->collection_get_locked(static_cast<SecretCollection*>(collection.p))) return kNotAvailable;
    return 0;
}

int32_t delete_all(const Session& s, const char* account) {
    AttributesOwner attributes(account);
    if (attributes.table == nullptr) return kNotAvailable;
    ErrorOwner err;
    ItemsOwner items;
    items.list = api()->service_search_sync(s.service(), schema(), attributes.table, SECRET_SEARCH_ALL,
                                            s.cancellable(), &err.e);
    if (err.e != nullptr) return status_of(err.e);
    int32_t status = 0;
    for (GList* l = items.list; l != nullptr; l = l->next) {
        ErrorOwner del;
        if (!api()->item_delete_sync(static_cast<SecretItem*>(l->data), s.cancellable(), &del.e)) {
            int32_t st = status_of(del.e);
            if (st != kItemNotFound) status = st;
        }
    }
    return status;
}

}  // namespace

extern "C" int32_t qrz_keychain_set(const char* account, const char* secret) noexcept {
    if (account == nullptr || secret == nullptr) return kBadArgument;
    try {
        Session s;
        if (s.status() != 0) return s.status();
        if (int32_t st = default_collection_writable(s); st != 0) return st;
        (void)delete_all(s, account);

        AttributesOwner attributes(account);
        if (attributes.table == nullptr) return kNotAvailable;
        ValueOwner value;
        value.v = api()->value_new(secret, -1, "text/plain");
        std::string label = std::string(kService) + " (" + account + ")";
        ErrorOwner err;
        if (!api()->service_store_sync(s.service(), schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value.v, s.cancellable(), &err.e))
            return kNotAvailable;
        return 0;
    } catch (...) {
        return kNotAvailable;
    }
}

extern "C" int32_t qrz_keychain_get(const char* account, char* buf, int32_t size) noexcept {
    if (size < 1 || account == nullptr || buf == nullptr) return kBadArgument;
    buf[0] = '\0';
    try {
        Session s;
        if (s.status() != 0) return s.status();
        AttributesOwner attributes(account);
        if (attributes.table == nullptr) return kNotAvailable;
        ErrorOwner err;
        ItemsOwner items;
        items.list = api()->service_search_sync(s.service(), schema(), attributes.table,
                                                SECRET_SEARCH_LOAD_SECRETS, s.cancellable(), &err.e);
        if (err.e != nullptr) return status_of(err.e);
        if (items.list == nullptr) return kItemNotFound;
        auto* item = static_cast<SecretItem*>(items.list->data);
        if (api()->item_get_locked(item)) return kNotAvailable;

        ValueOwner value;
        value.v = api()->item_get_secret(item);
        if (value.v == nullptr) return 0;
        gsize length = 0;
        const gchar* data = api()->value_get(value.v, &length);
        if (data == nullptr || length == 0) return 0;
        if (!proto::valid_utf8(std::string_view(data, length))) return kNotUtf8;
        std::size_t n = length < static_cast<std::size_t>(size) - 1 ? length : static_cast<std::size_t>(size) - 1;
        std::memcpy(buf, data, n);
        buf[n] = '\0';
        return 0;
    } catch (...) {
        buf[0] = '\0';
        return kNotAvailable;
    }
}

extern "C" int32_t qrz_keychain_delete(const char* account) noexcept {
    if (account == nullptr) account = "";
    try {
        Session s;
        if (s.status() != 0) return s.status();
        return delete_all(s, account);
    } catch (...) {
        return kNotAvailable;
    }
}
