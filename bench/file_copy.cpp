// A download through the viewer's transfer queue over one QUIC connection on
// 127.0.0.1: the host serves the file (reads, digests, sends), the viewer's
// worker receives it into its partial file, checks the SHA-256 of the whole
// file and moves it into place. Prints MB/s, the CPU seconds (user and
// system, both ends together) per GB, how busy each end's network thread was,
// and beside it scp of the same file through a private sshd on loopback with
// AES-256-GCM, best of three (or why scp could not run), and AES-256-GCM's own
// rate on one core at the transport's packet sizes.
//
//   build/bench/file_copy [--mb N] [--no-scp] [--two-processes]   (default 1024 MiB)
//
// Both sides run in this process and share its network thread; with
// --two-processes the host's side runs in a copy of this program, as a host
// and a viewer do (and as scp's two ends do).
//
// Files live in a temporary folder on tmpfs (/dev/shm, else the system's
// temporary folder) that is removed afterwards.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <sodium.h>

#include "core/stores/config.hpp"
#include "core/files/files.hpp"
#include "core/files/quic.hpp"
#include "core/stores/gunluk.hpp"
#include "core/host/file_service.hpp"
#include "core/files/kuyruk.hpp"
#include "core/net/quic.hpp"
#include "core/net/udp.hpp"
#include "core/base/runtime.hpp"
#include "core/net/tls.hpp"
#include "core/viewer/file_service.hpp"
#include "proto/frame.hpp"
#include "bench/processes.hpp"
#include "scp_side.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* kAlpn = "qoruzak-session/1";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "file_copy: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T must(core::Result<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().to_string());
    return std::move(*r);
}


// User and system time so far of the process's network threads: the one
// thread that carries every packet of its endpoints, so the first to run out.
double net_thread_seconds(pid_t pid) {
    double sum = 0;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "zeltrix-net") sum += bench::stat_cpu_seconds(t.path() / "stat");
    }
    return sum;
}

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Writes n bytes of pseudo-random data and gives their SHA-256.
std::array<unsigned char, 32> write_source(const fs::path& p, std::uint64_t n) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::mt19937_64 g(42);
    std::vector<std::uint64_t> buf(1 << 17);  // 1 MiB
    for (std::uint64_t left = n; left > 0;) {
        for (auto& x : buf) x = g();
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size() * 8));
        out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(k));
        crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()), k);
        left -= k;
    }
    if (!out) die("cannot write the source file");
    std::array<unsigned char, 32> d{};
    crypto_hash_sha256_final(&st, d.data());
    return d;
}

std::array<unsigned char, 32> hash_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    std::array<unsigned char, 32> d{};
    crypto_hash_sha256_final(&st, d.data());
    return d;
}

template <class T>
T run(asio::awaitable<T> aw) {
    auto rt = must(core::runtime(), "runtime");
    std::promise<T> p;
    auto f = p.get_future();
    asio::co_spawn(asio::make_strand(rt->io_context()), std::move(aw), [&p](std::exception_ptr e, T v) {
        if (e)
            p.set_exception(e);
        else
            p.set_value(std::move(v));
    });
    return f.get();
}

struct Control {
    std::shared_ptr<net::SendStream> v_send, h_send;
    std::shared_ptr<net::RecvStream> v_recv, h_recv;
};

asio::awaitable<std::pair<net::Connection, net::Connection>> connect_pair(net::Endpoint& client, net::Endpoint& server,
                                                                          const tls::ClientConfig& cfg) {
    using namespace asio::experimental::awaitable_operators;
    const asio::ip::udp::endpoint to(asio::ip::address_v4::loopback(), server.local_addr().port());
    auto [c, s] = co_await (client.connect(cfg, to, "qoruzak") && server.accept());
    co_return std::pair{must(std::move(c), "connect"), must(std::move(s), "accept")};
}

// The viewer opens the control stream; its first message makes it known to
// the host.
asio::awaitable<Control> open_viewer_control(net::Connection c) {
    auto vs = must(co_await c.open_bi(), "open_bi");
    const proto::ViewerMsg ping{proto::ViewerMsg::Ping{0}};
    (void)co_await proto::write_msg(vs.first, ping);
    Control k;
    k.v_send = std::make_shared<net::SendStream>(std::move(vs.first));
    k.v_recv = std::make_shared<net::RecvStream>(std::move(vs.second));
    co_return k;
}

asio::awaitable<Control> accept_host_control(net::Connection s) {
    auto hs = must(co_await s.accept_bi(), "accept_bi");
    Control k;
    k.h_send = std::make_shared<net::SendStream>(std::move(hs.first));
    k.h_recv = std::make_shared<net::RecvStream>(std::move(hs.second));
    co_return k;
}

template <class M>
asio::awaitable<void> writer(std::shared_ptr<net::SendStream> s, core::Receiver<M> r) {
    while (auto m = co_await r.recv())
        if (!co_await proto::write_msg(*s, *m)) co_return;
}

// The host's side of the session loop, for download requests only.
asio::awaitable<void> host_loop(std::shared_ptr<net::RecvStream> in, config::Config settings, files::ConnPtr conn,
                                std::shared_ptr<gunluk::Kullanim> usage, core::Sender<proto::HostMsg> out) {
    auto rt = must(core::runtime(), "runtime");
    for (;;) {
        auto m = co_await proto::read_msg<proto::ViewerMsg>(*in);
        if (!m) co_return;
        if (auto* d = std::get_if<proto::ViewerMsg::Download>(&m->v))
            rt->spawn(host::serve_download(settings, d->path, d->id, d->offset, conn, usage, out));
    }
}

// The viewer's side: replies to the router, download streams to their reader.
asio::awaitable<void> viewer_loop(std::shared_ptr<net::RecvStream> in, kuyruk::Yonlendirici router) {
    for (;;) {
        auto m = co_await proto::read_msg<proto::HostMsg>(*in);
        if (!m) co_return;
        if (auto* r = std::get_if<proto::HostMsg::OpResult>(&m->v)) {
            if (!router.sonuc(r->id, r->ok, r->message)) std::fprintf(stderr, "host: %s\n", r->message.c_str());
        }
    }
}

asio::awaitable<void> viewer_acceptor(files::ConnPtr conn, kuyruk::Yonlendirici router) {
    auto rt = must(core::runtime(), "runtime");
    for (;;) {
        auto s = co_await conn->accept_uni();
        if (!s) co_return;
        if (co_await files::read_kind(**s) == std::optional<std::uint8_t>(5))
            rt->spawn(viewer::download_header_reader(std::move(*s), router));
    }
}

// Starts the host's side of one connection: the control stream's writer and
// the loop that serves download requests.
void start_host(net::Connection hc, const Control& control, core::Sender<proto::HostMsg>& hout,
                core::Receiver<proto::HostMsg> hout_rx) {
    auto rt = must(core::runtime(), "runtime");
    rt->spawn(writer<proto::HostMsg>(control.h_send, std::move(hout_rx)));
    // tmpfs is /dev/shm here, which the host's browsing rules count among
    // the system folders.
    config::Config host_settings;
    host_settings.browse_system = true;
    rt->spawn(host_loop(control.h_recv, host_settings, files::quic_conn(std::move(hc)),
                        std::make_shared<gunluk::Kullanim>(), hout));
}

// The host's side as a process of its own: prints "port N", serves one
// connection until the viewer closes it, then ends.
int run_host_side() {
    auto rt = must(core::runtime(), "runtime");
    core::init_crypto();
    auto identity = must(tls::generate_identity(), "identity");
    auto sock = must(net::bind_udp(0), "bind");
    const auto port = must(sock.local_endpoint(), "port").port();
    auto server = must(net::endpoint(std::move(sock), must(tls::server_config(identity, kAlpn), "server")),
                       "server endpoint");
    std::printf("port %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    auto hc = must(run([](net::Endpoint& ep) -> asio::awaitable<core::Result<net::Connection>> {
        co_return co_await ep.accept();
    }(server)), "accept");
    auto control = run(accept_host_control(hc));
    auto [hout, hout_rx] = core::channel<proto::HostMsg>();
    start_host(hc, control, hout, std::move(hout_rx));
    (void)run(hc.closed());
    (void)rt;
    return 0;
}

struct HostProcess {
    pid_t pid = -1;
    int out = -1;
};

HostProcess spawn_host_side(const char* self) {
    const auto c = bench::spawn_self(self, "--host-side");
    if (c.pid < 0) die("cannot start the host's side");
    return HostProcess{c.pid, c.out};
}

// The port the host's side printed, waiting at most two minutes for it.
std::uint16_t host_port(const HostProcess& h) {
    std::string got;
    while (got.find('\n') == std::string::npos) {
        pollfd p{h.out, POLLIN, 0};
        if (::poll(&p, 1, 120'000) <= 0) die("the host's side gave no port");
        char buf[256];
        const auto n = ::read(h.out, buf, sizeof buf);
        if (n <= 0) die("the host's side ended before giving its port");
        got.append(buf, static_cast<std::size_t>(n));
    }
    unsigned port = 0;
    if (std::sscanf(got.c_str(), "port %u", &port) != 1 || port == 0 || port > 65535) die("bad port line: " + got);
    return static_cast<std::uint16_t>(port);
}

// Waits for the host's side to end after its connection closed (two minutes
// at most, then it is killed).
void reap(const HostProcess& h) {
    for (int i = 0; i < 1200; ++i) {
        int status = 0;
        if (::waitpid(h.pid, &status, WNOHANG) == h.pid) {
            ::close(h.out);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                std::fprintf(stderr, "file_copy: the host's side failed\n");
            return;
        }
        // Its end closes the pipe: wait for that, a tenth of a second at a time.
        pollfd p{h.out, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[256];
            (void)::read(h.out, buf, sizeof buf);
        }
    }
    ::kill(h.pid, SIGKILL);
    ::waitpid(h.pid, nullptr, 0);
    ::close(h.out);
    std::fprintf(stderr, "file_copy: the host's side did not end and was killed\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mb = 1024;
    bool with_scp = true;
    bool one_process = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--host-side") == 0) return run_host_side();
        if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) mb = std::strtoull(argv[++i], nullptr, 10);
        if (std::strcmp(argv[i], "--no-scp") == 0) with_scp = false;
        if (std::strcmp(argv[i], "--two-processes") == 0) one_process = false;
    }
    const std::uint64_t size = mb << 20;

    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "zx-file-copy-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) die("mkdtemp");
    const fs::path root = fs::canonical(tmpl);
    const fs::path home = root / "ev";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("ZELTRIX_DOWNLOADS", (root / "indirilen").c_str(), 1);
    ::unsetenv("ZELTRIX_HOME");
    ::unsetenv("QORUZAK_HOME");

    std::printf("writing a %llu MiB source file...\n", static_cast<unsigned long long>(mb));
    std::fflush(stdout);
    const fs::path source = home / "kaynak.bin";
    const auto want = write_source(source, size);

    auto rt = must(core::runtime(), "runtime");
    core::init_crypto();
    auto client = must(net::endpoint(must(net::bind_udp(0), "bind"), std::nullopt), "client endpoint");
    const auto ccfg = must(tls::client_config(kAlpn, std::nullopt), "client config");
    // Kept until the end: the host's side of the one-process run lives here.
    std::optional<net::Endpoint> server;
    std::optional<net::Connection> hc;
    HostProcess host;
    net::Connection vc;
    Control control;
    auto [hout, hout_rx] = core::channel<proto::HostMsg>();
    if (one_process) {
        auto identity = must(tls::generate_identity(), "identity");
        server = must(net::endpoint(must(net::bind_udp(0), "bind"), must(tls::server_config(identity, kAlpn), "server")),
                      "server endpoint");
        auto [c, s] = run(connect_pair(client, *server, ccfg));
        vc = c;
        hc = s;
        control = run(open_viewer_control(vc));
        const Control h = run(accept_host_control(*hc));
        control.h_send = h.h_send;
        control.h_recv = h.h_recv;
        start_host(*hc, control, hout, std::move(hout_rx));
    } else {
        host = spawn_host_side(argv[0]);
        const asio::ip::udp::endpoint to(asio::ip::address_v4::loopback(), host_port(host));
        vc = must(run([](net::Endpoint& ep, const tls::ClientConfig& cfg,
                         asio::ip::udp::endpoint to) -> asio::awaitable<core::Result<net::Connection>> {
            co_return co_await ep.connect(cfg, to, "qoruzak");
        }(client, ccfg, to)), "connect");
        control = run(open_viewer_control(vc));
    }

    auto viewer_conn = files::quic_conn(vc);
    auto [vout, vout_rx] = core::channel<proto::ViewerMsg>();
    auto [events, events_rx] = core::channel<kuyruk::Olay>();
    auto queue = must(kuyruk::baslat(viewer_conn, vout, events), "queue");
    rt->spawn(writer<proto::ViewerMsg>(control.v_send, std::move(vout_rx)));
    rt->spawn(viewer_loop(control.v_recv, queue.kuyruk.yonlendirici));
    rt->spawn(viewer_acceptor(viewer_conn, queue.kuyruk.yonlendirici));

    const fs::path target_dir = root / "indir";
    const double host_cpu0 = one_process ? 0.0 : bench::process_cpu_seconds(host.pid);
    const double host_net0 = one_process ? 0.0 : net_thread_seconds(host.pid);
    const double net0 = net_thread_seconds(::getpid());
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    queue.komutlar.send(kuyruk::Komut{kuyruk::Komut::Indir{{{source.string(), false, "kaynak.bin"}}, target_dir}});
    kuyruk::Oge item;
    for (;;) {
        auto o = queue.kuyruk.ozet();
        if (!o.ogeler.empty()) {
            item = o.ogeler[0];
            if (item.durum == kuyruk::OgeDurumu::Tamamlandi || item.durum == kuyruk::OgeDurumu::Hata) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double viewer_cpu = cpu_seconds() - cpu0;
    const double host_cpu = one_process ? 0.0 : bench::process_cpu_seconds(host.pid) - host_cpu0;
    const double net = net_thread_seconds(::getpid()) - net0;
    const double host_net = one_process ? 0.0 : net_thread_seconds(host.pid) - host_net0;
    const double cpu = viewer_cpu + host_cpu;
    if (item.durum != kuyruk::OgeDurumu::Tamamlandi) die("download failed: " + item.hata);

    const auto got = hash_file(target_dir / "kaynak.bin");
    const bool same = got == want;
    const double gb = static_cast<double>(size) / 1e9;
    std::printf("downloaded %llu MiB through the queue in %.2f s: %.0f MB/s\n", static_cast<unsigned long long>(mb),
                secs, static_cast<double>(size) / 1e6 / secs);
    if (one_process)
        std::printf("CPU (user+system, host and viewer in one process): %.2f s, %.2f s per GB\n", cpu, cpu / gb);
    else
        std::printf("CPU (user+system): host %.2f s + viewer %.2f s = %.2f s, %.2f s per GB\n", host_cpu, viewer_cpu,
                    cpu, cpu / gb);
    if (one_process)
        std::printf("network thread: %.2f s, %.2f s per GB, busy %.0f%% of the copy\n", net, net / gb,
                    100.0 * net / secs);
    else
        std::printf("network threads: host %.2f s (busy %.0f%%) + viewer %.2f s (busy %.0f%%), %.2f s per GB\n",
                    host_net, 100.0 * host_net / secs, net, 100.0 * net / secs, (host_net + net) / gb);
    std::printf("SHA-256 of the received file %s the source's\n", same ? "matches" : "DIFFERS FROM");

    vc.close(0, "");
    if (hc) hc->close(0, "");
    queue.komutlar = {};
    if (!one_process) reap(host);

    if (with_scp) {
        fs::remove(target_dir / "kaynak.bin");
        fs::create_directories(root / "scp");
        const auto y = bench_scp::copies(source, root / "scp" / "kaynak.bin", root);
        if (const auto* c = y.fastest(); c == nullptr) {
            std::printf("scp: unavailable (%s)\n", y.why.c_str());
        } else {
            const bool scp_same = hash_file(root / "scp" / "kaynak.bin") == want;
            const double scp_rate = static_cast<double>(size) / 1e6 / c->seconds;
            std::printf("scp (AES-256-GCM, sshd in service mode) of the same file over loopback, best of %zu (%s): "
                        "%.0f MB/s, both ends %.2f CPU-s/GB, digest %s\n",
                        y.copies.size(), bench_scp::rates(y, double(size)).c_str(), scp_rate, c->cpu_seconds / gb,
                        scp_same ? "matches" : "DIFFERS");
            std::printf("ratio queue / scp: %.2fx\n", static_cast<double>(size) / 1e6 / secs / scp_rate);
        }
        std::printf("%s\n", bench_scp::aead_line().c_str());
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return same ? 0 : 1;
}
