/*
 * Fetches a small JSON feed over and over, compares its version with the app's and starts a
 * download job when a newer one is offered. check_loop runs on its own thread: each round fetches,
 * parses, records the outcome in the shared CheckStatus under its mutex, may start a job,
 * repaints, then waits for the period or a request. The feed's version must pass version_text
 * before it is stored, while the comparison works on the numbers parse_version extracts.
 */
#include "app/update/check.hpp"

#include <algorithm>
#include <charconv>

#include "app/update/install.hpp"
#include "app/update/state.hpp"
#include "app/ortak/web.hpp"
#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/main_ui/repaint.hpp"
#include "proto/json.hpp"

namespace update {

namespace {

// Reading stops silently here: a longer reply parses only as far as this.
constexpr std::size_t kBodyCap = 65536;

// Anything but a plain number that fits 64 bits counts as 0: "12" gives 12, while "rc1", "3a", an
// empty piece and an overflowing one give 0.
std::uint64_t piece_value(std::string_view piece) {
    if (piece.empty()) return 0;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
    // from_chars takes no sign, but make sure only digits were there.
    if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    return v;
}

}  // namespace

// Accepts one to four dot-separated numbers with an optional leading "v" and one optional tag; the
// length limit counts the "v". "v1.2.3-rc1" passes; "1.", "1..2" and "1.2.3.4.5" do not.
bool version_text(std::string_view text) {
    if (text.empty() || text.size() > kVersionChars) return false;
    if (text.front() == 'v') text.remove_prefix(1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto suffix_char = [&](char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.'; };
    std::size_t parts = 0, i = 0;
    for (;;) {
        const std::size_t start = i;
        while (i < text.size() && digit(text[i])) ++i;
        // An empty part fails here, which also covers a lone "v" and a trailing dot; so does a
        // fifth part.
        if (i == start || ++parts > 4) return false;
        if (i == text.size()) return true;
        if (text[i] != '.') break;
        ++i;
    }
    // A pre-release or build tag: "-beta", "-rc1", "+7".
    if (text[i] != '-' && text[i] != '+') return false;
    const std::string_view tag = text.substr(i + 1);
    return !tag.empty() && std::all_of(tag.begin(), tag.end(), suffix_char);
}

core::Result<Feed> parse_feed(std::string_view body) {
    auto v = proto::json::parse(body);
    if (!v) return core::fail(v.error());
    Feed feed;
    proto::json::Fields f(*v);
    f.req("surum", feed.surum);
    if (auto done = f.finish(); !done) return core::fail(done.error());
    // The version reaches the notice, the settings and the menu: only a
    // short version number passes.
    if (!version_text(feed.surum)) return core::fail(std::string(dil::t("Sunucunun bildirdiği sürüm tanınmadı")));
    return feed;
}

// Yields one to three numbers and never fails. "v1.2.3-beta" gives 1, 2, 3 and "1.2-rc1" gives 1,
// 2, 0, since a tag is split off like any other piece.
std::vector<std::uint64_t> parse_version(std::string_view text) {
    text = core::trim(text);
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find_first_of(".-+", start);
        const std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        out.push_back(piece_value(piece));
        if (out.size() == 3 || at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

// Compares number by number after padding with zeros, so "1.10" beats "1.9" and "1.2" equals
// "1.2.0". A fourth part or a tag after three numbers is ignored: "1.2.3-beta" is not older than
// "1.2.3".
bool is_newer(std::string_view offered, std::string_view own) {
    auto a = parse_version(offered);
    auto b = parse_version(own);
    a.resize(3, 0);
    b.resize(3, 0);
    return a > b;
}

bool checks_enabled(std::string_view update_url) {
    return update_url.size() >= 8 && update_url.starts_with("https://");
}

void check_loop(std::string update_url, core::Receiver<CheckRequest> requests, std::shared_ptr<CheckStatus> status,
                CheckOptions options, std::stop_token stop) {
    auto log = core::log::get("zeltrix::update");
    // The job thread this loop started last; replacing it joins the one
    // before, which has ended by then (its phase let a new job start).
    core::Thread job;
    // A starter given in the options replaces the built-in one, and then the job thread here stays
    // unused.
    auto start_job = options.start_job;
    if (!start_job)
        start_job = [&job](const std::string& version, const std::string& url) {
            DownloadJob j;
            j.version = version;
            j.update_url = url;
            auto t = core::Thread::start("guncelleme", [j = std::move(j)](std::stop_token s) mutable {
                download_and_install(std::move(j), std::move(s));
            });
            if (t) {
                job = std::move(*t);
            } else {
                // With no thread to report its own failure, the phase has to be set from here.
                set_state({UpdateState::Failed{t.error().message()}}, main_ui::repaint_callback);
            }
        };

    for (;;) {
        web::Options o;
        o.timeout = options.timeout;
        o.stop = stop;
        core::Result<Feed> got = [&]() -> core::Result<Feed> {
            // The fetch runs before the status lock is taken, so a slow server doesn't hold up
            // readers of the status.
            auto body = web::get_capped(update_url, o, kBodyCap);
            if (!body) return core::fail(body.error());
            return parse_feed(*body);
        }();
        // A stop during the fetch leaves before the status is touched, so a cancelled request
        // isn't recorded as an error.
        if (stop.stop_requested()) break;

        std::optional<std::string> newer;
        {
            std::lock_guard lock(status->mu);
            ++status->checks;
            // A failed check sets only the error; a newer version found earlier stays and can
            // still be offered below.
            if (!got) {
                // Only the outermost message: the window shows it as it is.
                const std::string message = got.error().message();
                log->debug("sürüm denetlenemedi: {}", message);
                status->error = message;
            } else {
                status->error.reset();
                if (is_newer(got->surum))
                    status->newer_version = got->surum;
                else
                    status->newer_version.reset();
            }
            // Copied under the lock so that the download starts without holding it.
            newer = status->newer_version;
        }
        // begin_download decides whether a job may start, so later rounds that find the same
        // version again rely on its answer.
        if (newer && begin_download(*newer)) start_job(*newer, update_url);
        main_ui::repaint_callback();

        // A request cuts the wait short. Any result but Closed leads to another round, where a
        // stop is noticed right after the fetch.
        const auto r = requests.recv_timeout(options.period, stop);
        if (r.status == core::RecvStatus::Closed) break;
    }
}

std::optional<core::Thread> start_check_thread(std::string update_url, core::Receiver<CheckRequest> requests,
                                               std::shared_ptr<CheckStatus> status, CheckOptions options) {
    // No thread results both when the address isn't https and when the thread can't start; callers
    // can't tell the two apart.
    if (!checks_enabled(update_url)) return std::nullopt;
    auto t = core::Thread::start("surum", [url = std::move(update_url), rx = std::move(requests),
                                           st = std::move(status), o = std::move(options)](std::stop_token stop) mutable {
        check_loop(std::move(url), std::move(rx), std::move(st), std::move(o), std::move(stop));
    });
    if (!t) return std::nullopt;
    return std::move(*t);
}

}  // namespace update
