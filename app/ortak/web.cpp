#include "app/ortak/web.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/base/dil.hpp"
#include "core/base/library.hpp"

namespace web {

namespace {

std::mutex g_ca_mu;
std::string g_ca_file;

struct Transfer {
    const std::function<bool(std::span<const std::uint8_t>)>* sink = nullptr;
    bool stopped_by_sink = false;
    const std::stop_token* stop = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    if (!(*t->sink)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), len))) {
        t->stopped_by_sink = true;
        return len == 0 ? 1 : 0;  // anything but len ends the transfer
    }
    return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->stop->stop_requested() ? 1 : 0;
}

// libcurl, opened on the first request (or the window's start): the roles
// that never fetch anything, such as the window-less host, map neither it nor
// the TLS, Kerberos and LDAP libraries it brings.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
};

// Null when the library or one of its entry points is missing. Loaded and
// initialised once.
const Curl* curl() {
    static const Curl* const loaded = core::load_library<Curl>("libcurl.so.4", [](void* lib, Curl& c) {
        return core::look_up(lib, "curl_global_init", c.global_init) &&
               core::look_up(lib, "curl_easy_init", c.easy_init) &&
               core::look_up(lib, "curl_easy_setopt", c.easy_setopt) &&
               core::look_up(lib, "curl_easy_perform", c.easy_perform) &&
               core::look_up(lib, "curl_easy_strerror", c.easy_strerror) &&
               core::look_up(lib, "curl_easy_cleanup", c.easy_cleanup) && c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
    return loaded;
}

struct EasyFree {
    void operator()(CURL* c) const { curl()->easy_cleanup(c); }
};

}  // namespace

void global_init() { (void)curl(); }

void set_ca_file(std::string path) {
    std::lock_guard lock(g_ca_mu);
    g_ca_file = std::move(path);
}

core::Result<void> get(std::string_view url, const Options& options,
                       const std::function<bool(std::span<const std::uint8_t>)>& sink) {
    const Curl* const api = curl();
    std::unique_ptr<CURL, EasyFree> easy(api != nullptr ? api->easy_init() : nullptr);
    if (!easy) return core::fail(std::string(dil::t("HTTP istemcisi kurulamadı")), std::string(kRequest));
    CURL* c = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.sink = &sink;
    t.stop = &options.stop;
    const std::string target(url);
    std::string ca;
    {
        std::lock_guard lock(g_ca_mu);
        ca = g_ca_file;
    }
    api->easy_setopt(c, CURLOPT_URL, target.c_str());
    api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    api->easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    api->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    api->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    api->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api->easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    api->easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (!ca.empty()) api->easy_setopt(c, CURLOPT_CAINFO, ca.c_str());

    const CURLcode rc = api->easy_perform(c);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stopped_by_sink)) return {};
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(api->easy_strerror(rc));
    return core::fail(std::move(why), std::string(rc == CURLE_HTTP_RETURNED_ERROR ? kStatus : kRequest));
}

core::Result<std::string> get_capped(std::string_view url, const Options& options, std::size_t cap) {
    std::string body;
    auto r = get(url, options, [&](std::span<const std::uint8_t> chunk) {
        const std::size_t room = cap - body.size();
        const std::size_t take = std::min(room, chunk.size());
        body.append(reinterpret_cast<const char*>(chunk.data()), take);
        return body.size() < cap;
    });
    if (!r) return core::fail(r.error());
    return body;
}

}  // namespace web
