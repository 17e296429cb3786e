/*
 * Sends the records of named loggers through one shared dist sink whose child is swapped when a
 * destination is installed, so loggers made earlier follow it without being rebuilt. That sink,
 * the filter and the installed flag sit behind one mutex, which the functions ending in _locked
 * expect to be held already. Each installing function stores the filter first and then calls
 * apply_locked, which takes the levels from it. Until one of them runs, records go to standard
 * error under the default filter.
 */
#include "core/base/log.hpp"
#include "core/base/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "proto/wire.hpp"

namespace core::log {

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// An unknown word, "warning" included, gives nothing instead of some fallback level, which lets
// parse_filter refuse the whole text.
std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
    const auto l = lower_ascii(s);
    if (l == "trace") return spdlog::level::trace;
    if (l == "debug") return spdlog::level::debug;
    if (l == "info") return spdlog::level::info;
    if (l == "warn") return spdlog::level::warn;
    if (l == "error") return spdlog::level::err;
    if (l == "off") return spdlog::level::off;
    return std::nullopt;
}

// "net::quic" passes; an empty name, "net/quic" or one with a space inside does not.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == ':' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The level column: names right-aligned in five, so " INFO" and "ERROR" line up.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace: name = "TRACE"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = " INFO"; break;
            case spdlog::level::warn: name = " WARN"; break;
            // Critical records land here too and read as ERROR.
            default: name = "ERROR"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // Copying a pattern formatter clones its custom flags through this call, so a sink given its
    // own copy keeps the column.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The message as the log shows it: a peer's name or file name cannot move
// the terminal's cursor, clear it, start a false line or turn text around.
class SafeMessageFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string shown = core::for_display(std::string_view(msg.payload.data(), msg.payload.size()));
        dest.append(shown.data(), shown.data() + shown.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SafeMessageFlag>(); }
};

// Writes each line with one write(2) on an O_APPEND descriptor, so processes
// sharing the file never split each other's lines; the base sink's mutex
// keeps this process's threads apart.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    ~FdSink() override { ::close(fd_); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        const char* p = buf.data();
        std::size_t left = buf.size();
        while (left > 0) {
            // An interrupted write is repeated from the same place, and a short one goes on with
            // the rest: if 60 of 100 bytes were taken, p moves on by 60 and 40 are left.
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a lost line is better than a stalled program
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    void flush_() override {}

private:
    int fd_;
};

struct State {
    std::mutex mu;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist;
    Filter filter = default_filter();
    // Stays false while the initial standard-error sink serves, so logging early through get does
    // not keep setup from installing.
    bool installed = false;
};

State& state() {
    // Made once, at first use, and never destroyed: the mutex and the shared sink stay valid while
    // destructors of static objects run at exit.
    static State* s = [] {
        auto* st = new State;
        st->dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        auto err = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
        err->set_formatter(make_formatter());
        st->dist->set_sinks({err});
        return st;
    }();
    return *s;
}

std::shared_ptr<spdlog::logger> make_logger_locked(State& st, const std::string& target) {
    auto logger = std::make_shared<spdlog::logger>(target, st.dist);
    logger->set_level(level_for(st.filter, target));
    // Trace is the lowest level, so every record that passes is flushed at once and none waits in
    // a stream's buffer if the process dies.
    logger->flush_on(spdlog::level::trace);
    return logger;
}

// Re-levels every logger made so far and points the plain interface at the
// shared destination.
void apply_locked(State& st, spdlog::sink_ptr sink, bool format = true) {
    if (format) sink->set_formatter(make_formatter());
    // Replaces the whole list instead of adding to it. The former sink is destroyed once nobody
    // else holds it, and an FdSink then closes its descriptor.
    st.dist->set_sinks({std::move(sink)});
    const Filter filter = st.filter;
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level_for(filter, l->name())); });
    // Records of the plain interface carry this name, so a filter directive for them has to use it
    // as the target.
    auto bridge = make_logger_locked(st, "zeltrix");
    spdlog::set_default_logger(bridge);
}

}  // namespace

// Cuts one piece at a time off the front and keeps the order given: "info, net=debug" becomes {"",
// info} and {"net", debug}. Empty pieces are skipped, so "info,," is valid, but "info,net=loud"
// gives nothing at all.
std::optional<Filter> parse_filter(std::string_view text) {
    Filter out;
    while (true) {
        const auto comma = text.find(',');
        const auto piece = trim(text.substr(0, comma));
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
                auto level = parse_level(piece);
                if (!level) return std::nullopt;
                out.push_back({"", *level});
            } else {
                const auto target = trim(piece.substr(0, eq));
                auto level = parse_level(trim(piece.substr(eq + 1)));
                // The check also refuses "=debug", so an empty target in the result can only come
                // from a bare level.
                if (!level || !valid_target(target)) return std::nullopt;
                out.push_back({std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

Filter default_filter() {
    return {
        {"", spdlog::level::info},
        {std::string(kQuicTarget), spdlog::level::warn},
        {std::string(kGuiTarget), spdlog::level::warn},
        {std::string(kGuiNativeTarget), spdlog::level::warn},
        {std::string(kGuiGlTarget), spdlog::level::warn},
        {std::string(kCodecTarget), spdlog::level::warn},
    };
}

Filter filter_from_environment() {
    const char* v = std::getenv(kFilterVariable);
    // A valid value replaces the default filter and is not merged with it: with just "debug", the
    // library targets log at debug as well.
    if (v == nullptr || !proto::valid_utf8(v)) return default_filter();
    auto parsed = parse_filter(v);
    return parsed ? *parsed : default_filter();
}

// With "info,net=warn,net::quic=debug", the target "net::quic::stream" gets debug, "net::tcp" gets
// warn, and "network" gets info because "::" must follow the prefix.
spdlog::level::level_enum level_for(const Filter& filter, std::string_view target) {
    std::optional<spdlog::level::level_enum> bare;
    std::size_t best_len = 0;
    std::optional<spdlog::level::level_enum> best;
    for (const auto& d : filter) {
        if (d.target.empty()) {
            bare = d.level;
            continue;
        }
        const bool match = target == d.target ||
                           (target.size() > d.target.size() + 1 && target.substr(0, d.target.size()) == d.target &&
                            target.substr(d.target.size(), 2) == "::");
        // Of two directives with equally long targets the later one wins, just as a later bare
        // level replaces an earlier one.
        if (match && d.target.size() >= best_len) {
            best_len = d.target.size();
            best = d.level;
        }
    }
    if (best) return *best;
    return bare.value_or(spdlog::level::info);
}

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, std::string("\n"));
    // Both flags must be added before set_pattern, which compiles the pattern and looks them up
    // then. The time type has to stay UTC because the pattern writes "Z" as plain text.
    f->add_flag<LevelFlag>('*');
    f->add_flag<SafeMessageFlag>('V').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %V");
    return f;
}

core::Result<core::OwnFile> open_log_file(const std::filesystem::path& path) {
    // Never through a link: a planted one would have every start append to,
    // empty or re-mode the file it points to.
    auto opened = core::open_own_file(path, O_WRONLY | O_APPEND);
    if (!opened)
        return core::fail(std::string("günlük dosyası açılamadı: ") + path.string() + ": " + opened.error().message());
    struct stat st {};
    // The size is taken from the open descriptor, not from the path. A file of exactly 2,097,152
    // bytes is kept and one byte more empties it. O_APPEND makes the next write start at the new
    // end, also for another process appending to the file.
    if (::fstat(opened->fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kFileLimit)
        (void)::ftruncate(opened->fd, 0);
    // The log holds peer addresses, device IDs and file names: only its
    // owner reads it, an older file included.
    (void)::fchmod(opened->fd, 0600);
    return *opened;
}

void warn_replaced_log(const std::filesystem::path& path) {
    get("log")->warn("günlük dosyasının yerinde bir bağlantı vardı; izlenmedi, yerine yeni dosya açıldı: {}",
                     path.string());
}

Destination install(const std::optional<std::filesystem::path>& folder, const Filter& filter) {
    Destination dest;
    spdlog::sink_ptr sink;
    bool narrowed = false;
    bool replaced = false;
    if (folder && !folder->empty()) {
        // The folder is the configuration folder, the user's own: one found
        // wider is narrowed, another user's is not written into.
        if (auto own = core::own_folder(*folder)) {
            narrowed = *own;
            const auto path = *folder / kFileName;
            if (auto opened = open_log_file(path)) {
                // From here on the sink owns the descriptor and closes it.
                sink = std::make_shared<FdSink>(opened->fd);
                dest.file = path;
                replaced = opened->replaced;
            }
        }
    }
    if (!sink) {
        const char* no_color = std::getenv("NO_COLOR");
        // An empty NO_COLOR counts as not set. Otherwise colour is forced even when standard
        // output is not a terminal, unlike the automatic mode setup uses.
        const bool plain = no_color != nullptr && no_color[0] != '\0';
        sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(plain ? spdlog::color_mode::never
                                                                           : spdlog::color_mode::always);
    }
    {
        auto& st = state();
        std::lock_guard lock(st.mu);
        st.filter = filter;
        st.installed = true;
        apply_locked(st, std::move(sink));
    }
    // Both warnings wait until the block above has released the mutex, because get locks it again
    // and it is not recursive. They also reach the new destination this way, which is standard
    // output if the folder was narrowed but the file did not open.
    if (replaced) warn_replaced_log(*dest.file);
    if (narrowed) get("log")->warn("yapılandırma klasörü başkalarınca okunabiliyordu; yalnız sahibine açıldı: {}", folder->string());
    return dest;
}

void setup() {
    auto& st = state();
    std::lock_guard lock(st.mu);
    // Leaves a destination that is already installed alone, whereas install and install_sink
    // replace it.
    if (st.installed) return;
    st.installed = true;
    st.filter = filter_from_environment();
    apply_locked(st, std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic));
}

bool installed() {
    auto& st = state();
    std::lock_guard lock(st.mu);
    return st.installed;
}

void install_sink(spdlog::sink_ptr sink, const Filter& filter) {
    auto& st = state();
    std::lock_guard lock(st.mu);
    st.filter = filter;
    st.installed = true;
    apply_locked(st, std::move(sink), false);
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    auto& st = state();
    std::lock_guard lock(st.mu);
    // Look-up and registration happen under one lock, since register_logger throws on a name
    // already taken and two threads may ask for the same new target together.
    if (auto existing = spdlog::get(target)) return existing;
    auto logger = make_logger_locked(st, target);
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace core::log
