#include "app/web.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/base/dil.hpp"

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

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void set_ca_file(std::string path) {
    std::lock_guard lock(g_ca_mu);
    g_ca_file = std::move(path);
}

core::Result<void> get(std::string_view url, const Options& options,
                       const std::function<bool(std::span<const std::uint8_t>)>& sink) {
    global_init();
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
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
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stopped_by_sink)) return {};
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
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
