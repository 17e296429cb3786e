/*
 * Runs a blocking HTTPS GET through a libcurl that is loaded at run time. get builds a handle,
 * sets the options, performs the transfer and turns libcurl's code into a result; meanwhile
 * libcurl calls back into on_body and on_progress, which reach the caller's sink and stop token
 * through a Transfer on get's stack. get_capped is get with a sink that collects the body. The
 * certificate path and the test seam are shared between threads and copied out under g_ca_mu.
 */
#include "app/ortak/web.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/base/dil.hpp"
#include "core/base/library.hpp"

namespace web {

namespace {

std::mutex g_ca_mu;  // also guards the seam below
std::string g_ca_file;
std::function<bool(int)> g_refuse_option;

// One request's state, handed to both callbacks as their user pointer. It only borrows the sink
// and the stop token, which is enough because get does not return before the transfer is over.
struct Transfer {
    const std::function<bool(std::span<const std::uint8_t>)>* sink = nullptr;
    bool stopped_by_sink = false;
    const std::stop_token* stop = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    // Returning a count other than len makes libcurl fail with CURLE_WRITE_ERROR; the flag lets
    // get tell this stop from a real write error.
    if (!(*t->sink)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), len))) {
        t->stopped_by_sink = true;
        return len == 0 ? 1 : 0;  // anything but len ends the transfer
    }
    return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A non-zero value aborts the transfer, which get then reports as a kRequest failure.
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
    // The static runs this once even when several threads arrive together, and a failed load is
    // remembered too. global_init stands last in the chain, so it is called only after the six
    // entry points are found.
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
    // unique_ptr skips its deleter for a null handle, so a handle here means curl() gave a
    // library.
    void operator()(CURL* c) const { curl()->easy_cleanup(c); }
};

}  // namespace

void global_init() { (void)curl(); }

void refuse_options_for_tests(std::function<bool(int option)> refuse) {
    std::lock_guard lock(g_ca_mu);
    g_refuse_option = std::move(refuse);
}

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
    // A string_view need not end in a zero byte, which libcurl expects of a URL.
    const std::string target(url);
    std::string ca;
    {
        // Copied so that the lock is not held while the transfer runs.
        std::lock_guard lock(g_ca_mu);
        ca = g_ca_file;
    }
    // Every option is required: a libcurl that refuses one (too old for the
    // https-only lists, say) must not run the request without it.
    std::function<bool(int)> refuse;
    {
        std::lock_guard lock(g_ca_mu);
        refuse = g_refuse_option;
    }
    CURLcode refused = CURLE_OK;
    // Keeps the first refusal and goes on; the check after the last option stops the request.
    // value reaches a variadic function with the type it was written with, hence the 1L and the
    // casts to long and void*.
    const auto set = [&](CURLoption option, auto value) {
        const CURLcode r = refuse && refuse(int(option)) ? CURLE_UNKNOWN_OPTION : api->easy_setopt(c, option, value);
        if (refused == CURLE_OK) refused = r;
    };
    set(CURLOPT_URL, target.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_USERAGENT, options.user_agent.c_str());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    set(CURLOPT_ERRORBUFFER, static_cast<char*>(errbuf));
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
    if (!ca.empty()) set(CURLOPT_CAINFO, ca.c_str());
    if (refused != CURLE_OK)
        return core::fail(core::Error(std::string(dil::t("HTTP istemcisi kurulamadı")), std::string(kRequest))
                              .caused_by(api->easy_strerror(refused)));

    const CURLcode rc = api->easy_perform(c);
    // A write error counts as success only if the sink asked for the end.
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stopped_by_sink)) return {};
    // errbuf starts zeroed, so an empty one means libcurl left no detail and the general text for
    // the code is used.
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(api->easy_strerror(rc));
    return core::fail(std::move(why), std::string(rc == CURLE_HTTP_RETURNED_ERROR ? kStatus : kRequest));
}

core::Result<std::string> get_capped(std::string_view url, const Options& options, std::size_t cap) {
    std::string body;
    auto r = get(url, options, [&](std::span<const std::uint8_t> chunk) {
        // Cannot wrap, since body never grows past cap. With a cap of 10 and two chunks of 6
        // bytes, the first is taken whole, the second has room for 4, and the sink then returns
        // false.
        const std::size_t room = cap - body.size();
        const std::size_t take = std::min(room, chunk.size());
        body.append(reinterpret_cast<const char*>(chunk.data()), take);
        return body.size() < cap;
    });
    // What had arrived before a failure is thrown away.
    if (!r) return core::fail(r.error());
    return body;
}

}  // namespace web
