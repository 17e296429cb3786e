// QUIC throughput between two processes on loopback: N MB on one one-way
// stream written from the connection's own executor, the same from a task on
// the runtime's workers, N MB spread over 8 parallel streams written by
// runtime tasks, then max-size datagrams for a few seconds. Prints MB/s and
// the CPU time (user and system) each end spent per GB, the datagram rate,
// and beside it scp of the same N MB between tmpfs folders through a private
// sshd on loopback with AES-256-GCM, best of three (or why scp could not
// run), and AES-256-GCM's own rate on one core at the transport's packet sizes.
//
//   build/bench/quic_bulk [--mb N] [--dgram-seconds S] [--no-scp]
//
// The program starts a copy of itself as the receiving end.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/net/quic.hpp"
#include "core/net/udp.hpp"
#include "core/base/runtime.hpp"
#include "core/net/tls.hpp"
#include "bench/processes.hpp"
#include "scp_side.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kAlpn = "qoruzak-session/1";

struct Cpu {
    double user = 0;
    double sys = 0;
};

Cpu cpu_now() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return {static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6,
            static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6};
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The machine's load averages (1, 5, 15 minutes), printed beside the figures:
// on a shared machine they say how far the figures can be trusted.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double a = 0, b = 0, c = 0;
    if (!(in >> a >> b >> c)) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
    return text;
}

void say(const std::string& s) {
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
}

// ---------------------------------------------------------------- receiver

// Stream phases, in the order the sender opens them: one stream, one stream
// again, then kParallel streams at once. Each phase reports one line.
constexpr int kParallel = 8;

struct Phase {
    std::uint64_t total = 0;
    int open = 0;  // streams of the phase still being read
    Clock::time_point start{};
    Cpu c0{};
};

asio::awaitable<void> read_stream(net::RecvStream rx, Phase* ph, std::string name) {
    for (;;) {
        auto chunk = co_await rx.read_chunk(4 << 20);
        if (!chunk || !*chunk) break;
        if (ph->total == 0) {
            ph->start = Clock::now();
            ph->c0 = cpu_now();
        }
        ph->total += (*chunk)->size();
    }
    if (--ph->open == 0) {
        const Cpu c1 = cpu_now();
        say(name + " " + std::to_string(ph->total) + " " + std::to_string(seconds_since(ph->start)) + " " +
            std::to_string(c1.user - ph->c0.user) + " " + std::to_string(c1.sys - ph->c0.sys));
    }
}

asio::awaitable<void> receive(net::Connection conn) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, [conn, ex]() mutable -> asio::awaitable<void> {
        static Phase phases[3];
        const char* names[3] = {"bulk", "bulk-rt", "par"};
        for (int n = 0;; ++n) {
            auto rx = co_await conn.accept_uni();
            if (!rx) co_return;
            const int p = n == 0 ? 0 : n == 1 ? 1 : 2;
            if (n == 0 || n == 1 || n == 2) phases[p].open = p == 2 ? kParallel : 1;
            asio::co_spawn(ex, read_stream(std::move(*rx), &phases[p], names[p]), asio::detached);
        }
    }, asio::detached);
    std::uint64_t dgrams = 0;
    std::uint64_t bytes = 0;
    Clock::time_point first{}, last{};
    Cpu c0{};
    for (;;) {
        auto d = co_await conn.read_datagram();
        if (!d) break;
        if (dgrams == 0) {
            first = Clock::now();
            c0 = cpu_now();
        }
        last = Clock::now();
        ++dgrams;
        bytes += d->size();
    }
    const Cpu c1 = cpu_now();
    say("dgrams " + std::to_string(dgrams) + " " + std::to_string(bytes) + " " +
        std::to_string(std::chrono::duration<double>(last - first).count()) + " " +
        std::to_string(c1.user + c1.sys - c0.user - c0.sys));
}

int run_receiver() {
    auto rt = core::runtime();
    if (!rt) return 2;
    auto id = tls::generate_identity();
    auto cfg = tls::server_config(*id, kAlpn);
    auto sock = net::bind_udp(0);
    if (!id || !cfg || !sock) return 2;
    const auto port = sock->local_endpoint()->port();
    auto ep = net::endpoint(std::move(*sock), *cfg);
    if (!ep) return 2;
    say("port " + std::to_string(port));
    (*rt)->spawn([](net::Endpoint ep) -> asio::awaitable<void> {
        auto c = co_await ep.accept();
        if (!c) co_return;
        // On the connection's own strand: every operation runs in place.
        auto ex = c->executor();
        co_await asio::co_spawn(ex, receive(std::move(*c)), asio::use_awaitable);
        say("done");
    }(*ep));
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// ---------------------------------------------------------------- sender

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string buf;

    std::string line() {
        for (;;) {
            if (auto nl = buf.find('\n'); nl != std::string::npos) {
                auto l = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return l;
            }
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 120'000) <= 0) return "";
            char tmp[1024];
            const auto n = read(out, tmp, sizeof tmp);
            if (n <= 0) return "";
            buf.append(tmp, static_cast<std::size_t>(n));
        }
    }
    std::string line_starting(const std::string& prefix) {
        for (;;) {
            auto l = line();
            if (l.empty() || l.rfind(prefix, 0) == 0) return l.empty() ? l : l.substr(prefix.size());
        }
    }
};

Child spawn_receiver(const char* self) {
    const auto s = bench::spawn_self(self, "--receiver");
    if (s.pid < 0) std::exit(2);
    Child c;
    c.pid = s.pid;
    c.out = s.out;
    return c;
}

struct SenderFigures {
    double bulk_s = 0;
    Cpu bulk_cpu;
    double rt_s = 0;
    Cpu rt_cpu;
    double par_s = 0;
    Cpu par_cpu;
    std::uint64_t dgrams_sent = 0;
    double dgram_s = 0;
    std::size_t dgram_size = 0;
};

const std::vector<std::uint8_t>& block() {
    static const std::vector<std::uint8_t> b = [] {
        std::vector<std::uint8_t> v(1 << 20);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
        return v;
    }();
    return b;
}

// Writes `mb` blocks on a new stream and waits until all are acknowledged.
asio::awaitable<bool> write_stream(net::Connection conn, std::uint64_t mb) {
    auto tx = co_await conn.open_uni();
    if (!tx) co_return false;
    for (std::uint64_t i = 0; i < mb; ++i)
        if (!co_await tx->write_all(block())) co_return false;
    (void)tx->finish();
    auto st = co_await tx->stopped();
    co_return st && !*st;
}

// Runs `streams` writers of mb/streams blocks each as tasks on the runtime's
// workers and waits for all of them.
asio::awaitable<void> write_from_runtime(net::Connection conn, std::uint64_t mb, int streams) {
    auto rt = core::runtime();
    std::vector<core::TaskHandle> tasks;
    for (int i = 0; i < streams; ++i) {
        const std::uint64_t share = mb / streams + (static_cast<std::uint64_t>(i) < mb % streams ? 1 : 0);
        tasks.push_back((*rt)->spawn([](net::Connection c, std::uint64_t n) -> asio::awaitable<void> {
            if (!co_await write_stream(c, n)) std::fprintf(stderr, "quic_bulk: a stream failed\n");
        }(conn, share)));
    }
    for (auto& t : tasks) co_await t.join();
}

asio::awaitable<SenderFigures> send(net::Connection* conn, std::uint64_t mb, double dgram_seconds) {
    SenderFigures f;
    auto t0 = Clock::now();
    Cpu c0 = cpu_now();
    if (!co_await write_stream(*conn, mb)) std::fprintf(stderr, "quic_bulk: the stream failed\n");
    f.bulk_s = seconds_since(t0);
    Cpu c1 = cpu_now();
    f.bulk_cpu = {c1.user - c0.user, c1.sys - c0.sys};

    t0 = Clock::now();
    c0 = cpu_now();
    co_await write_from_runtime(*conn, mb, 1);
    f.rt_s = seconds_since(t0);
    c1 = cpu_now();
    f.rt_cpu = {c1.user - c0.user, c1.sys - c0.sys};

    t0 = Clock::now();
    c0 = cpu_now();
    co_await write_from_runtime(*conn, mb, kParallel);
    f.par_s = seconds_since(t0);
    c1 = cpu_now();
    f.par_cpu = {c1.user - c0.user, c1.sys - c0.sys};

    // Datagrams of the largest size the path takes.
    f.dgram_size = conn->max_datagram_size().value_or(0);
    std::vector<std::uint8_t> d(f.dgram_size, 0x5a);
    asio::steady_timer yield(co_await asio::this_coro::executor);
    const auto d0 = Clock::now();
    while (seconds_since(d0) < dgram_seconds) {
        for (int i = 0; i < 32; ++i)
            if (conn->send_datagram(d)) ++f.dgrams_sent;
        // Let the connection send what was queued; its queue drops the
        // oldest beyond 1 MiB, which would only measure the drop.
        yield.expires_after(std::chrono::microseconds(200));
        co_await yield.async_wait(asio::use_awaitable);
    }
    f.dgram_s = seconds_since(d0);
    yield.expires_after(std::chrono::milliseconds(300));
    co_await yield.async_wait(asio::use_awaitable);
    conn->close(0, "bye");
    co_await conn->closed();
    co_return f;
}

struct Received {
    std::uint64_t bytes = 0;
    double s = 0, user = 0, sys = 0;
};

Received parse(const std::string& line) {
    Received r;
    std::sscanf(line.c_str(), "%lu %lf %lf %lf", &r.bytes, &r.s, &r.user, &r.sys);
    return r;
}

void print_phase(const char* what, std::uint64_t mb, double secs, const Cpu& cpu, const Received& r) {
    const double gb = static_cast<double>(mb << 20) / 1e9;
    const double mbytes = static_cast<double>(mb << 20) / 1e6;
    std::printf("%s\n", what);
    std::printf("  sender:   %8.1f MB/s until all acknowledged   CPU %.2f s user + %.2f s system = %.2f s/GB\n",
                mbytes / secs, cpu.user, cpu.sys, (cpu.user + cpu.sys) / gb);
    std::printf("  receiver: %8.1f MB/s first to last byte        CPU %.2f s user + %.2f s system = %.2f s/GB (%lu bytes)\n",
                mbytes / r.s, r.user, r.sys, (r.user + r.sys) / gb, r.bytes);
    std::printf("  both ends: %.2f CPU-s/GB\n", (cpu.user + cpu.sys + r.user + r.sys) / gb);
}

int run_sender(const char* self, std::uint64_t mb, double dgram_seconds, bool with_scp) {
    auto rt = core::runtime();
    if (!rt) return 2;
    const std::string load_before = load_average();
    Child child = spawn_receiver(self);
    const auto port_text = child.line_starting("port ");
    if (port_text.empty()) return 2;
    auto sock = net::bind_udp(0);
    auto ep = net::endpoint(std::move(*sock), std::nullopt);
    if (!ep) return 2;
    auto cfg = tls::client_config(kAlpn, std::nullopt);
    std::promise<core::Result<net::Connection>> connected;
    auto conn_fut = connected.get_future();
    asio::co_spawn(ep->executor(),
                   ep->connect(*cfg, {asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::stoi(port_text))},
                               "qoruzak"),
                   [&connected](std::exception_ptr, core::Result<net::Connection> c) { connected.set_value(std::move(c)); });
    auto conn = conn_fut.get();
    if (!conn) {
        std::fprintf(stderr, "connect: %s\n", conn.error().to_string().c_str());
        return 2;
    }
    std::promise<SenderFigures> done;
    auto fut = done.get_future();
    // On the connection's own executor: every operation runs in place.
    asio::co_spawn(conn->executor(), send(&*conn, mb, dgram_seconds),
                   [&done](std::exception_ptr, SenderFigures f) { done.set_value(f); });
    const SenderFigures f = fut.get();
    const auto bulk = parse(child.line_starting("bulk "));
    const auto bulk_rt = parse(child.line_starting("bulk-rt "));
    const auto par = parse(child.line_starting("par "));
    const auto dg = child.line_starting("dgrams ");
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);

    std::printf("quic_bulk: %lu MiB per phase, two processes on 127.0.0.1; load average %s at the start, %s now\n", mb,
                load_before.c_str(), load_average().c_str());
    print_phase("one one-way stream, written on the connection's executor", mb, f.bulk_s, f.bulk_cpu, bulk);
    print_phase("one one-way stream, written by a runtime task", mb, f.rt_s, f.rt_cpu, bulk_rt);
    print_phase("8 parallel one-way streams, written by runtime tasks", mb, f.par_s, f.par_cpu, par);
    std::uint64_t rd = 0, rdb = 0;
    double rds = 0, rdcpu = 0;
    std::sscanf(dg.c_str(), "%lu %lu %lf %lf", &rd, &rdb, &rds, &rdcpu);
    std::printf("datagrams of %zu bytes for %.1f s: sent %.0f/s, received %.0f/s (%.1f MB/s, %.1f%% arrived)\n",
                f.dgram_size, f.dgram_s, f.dgrams_sent / f.dgram_s, rd / f.dgram_s, rdb / f.dgram_s / 1e6,
                f.dgrams_sent ? 100.0 * rd / f.dgrams_sent : 0.0);

    if (with_scp) {
        // The same bytes as a file on tmpfs, copied to another tmpfs folder.
        namespace fs = std::filesystem;
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / "zx-quic-bulk-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::printf("scp: unavailable (no temporary folder)\n");
        } else {
            const fs::path work = tmpl;
            fs::create_directories(work / "from");
            fs::create_directories(work / "to");
            {
                std::ofstream out(work / "from" / "data.bin", std::ios::binary);
                for (std::uint64_t i = 0; i < mb; ++i)
                    out.write(reinterpret_cast<const char*>(block().data()), static_cast<std::streamsize>(block().size()));
            }
            const auto y = bench_scp::copies(work / "from" / "data.bin", work / "to" / "data.bin", work);
            if (const auto* c = y.fastest(); c == nullptr) {
                std::printf("scp: unavailable (%s)\n", y.why.c_str());
            } else {
                const double gb = static_cast<double>(mb << 20) / 1e9;
                const double scp_rate = static_cast<double>(mb << 20) / 1e6 / c->seconds;
                const double quic_rate = static_cast<double>(mb << 20) / 1e6 / f.bulk_s;
                std::printf("scp (AES-256-GCM, sshd in service mode) of the same %lu MiB over loopback, tmpfs to tmpfs, "
                            "best of %zu (%s): %.1f MB/s, both ends %.2f CPU-s/GB\n",
                            mb, y.copies.size(), bench_scp::rates(y, double(mb << 20)).c_str(), scp_rate,
                            c->cpu_seconds / gb);
                std::printf("ratio one stream / scp: %.2fx (runtime task: %.2fx, 8 streams: %.2fx)\n",
                            quic_rate / scp_rate, static_cast<double>(mb << 20) / 1e6 / f.rt_s / scp_rate,
                            static_cast<double>(mb << 20) / 1e6 / f.par_s / scp_rate);
            }
            std::error_code ec;
            fs::remove_all(work, ec);
        }
        std::printf("%s\n", bench_scp::aead_line().c_str());
    }
    const bool all = bulk.bytes == (mb << 20) && bulk_rt.bytes == (mb << 20) && par.bytes == (mb << 20);
    return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mb = 1000;
    double dgram_seconds = 2;
    bool receiver = false;
    bool with_scp = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--receiver") receiver = true;
        if (a == "--no-scp") with_scp = false;
        if (a == "--mb" && i + 1 < argc) mb = std::stoul(argv[++i]);
        if (a == "--dgram-seconds" && i + 1 < argc) dgram_seconds = std::stod(argv[++i]);
    }
    core::init_crypto();
    return receiver ? run_receiver() : run_sender("/proc/self/exe", mb, dgram_seconds, with_scp);
}
