// The scripted raw viewer as a program of its own, so a test can put the
// viewer in a second process: pairs with the host on 127.0.0.1:PORT and
// prints one line per message of the opening, then "end".
//   raw_viewer_peer PORT PASSWORD VERSION COUNT
// With "send NAME SIZE" after them it then starts sending the file NAME of
// SIZE bytes on its own, stops after its first 1.5 MiB, prints "held" and
// waits with the stream open until it is killed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "core/base/runtime.hpp"
#include "core/host/tests/raw_viewer.hpp"
#include "proto/frame.hpp"
#include "proto/session.hpp"

namespace {

std::string describe(const proto::HostMsg& m) {
    if (auto* a = std::get_if<proto::HostMsg::Accepted>(&m.v))
        return "accepted " + a->name + " platform=" + std::to_string(static_cast<int>(a->kind)) +
               " tag=" + (a->confirm ? "yes" : "no");
    if (auto* i = std::get_if<proto::HostMsg::Info>(&m.v)) return "info " + i->text;
    if (auto* h = std::get_if<proto::HostMsg::HostInfo>(&m.v)) return "hostinfo " + std::to_string(h->version);
    if (std::holds_alternative<proto::HostMsg::Perms>(m.v)) return "perms";
    if (auto* r = std::get_if<proto::HostMsg::Refused>(&m.v)) return "refused " + r->reason;
    return "other " + std::to_string(m.v.index());
}

struct Held {
    std::string name;
    std::uint64_t size = 0;
};

asio::awaitable<void> send_and_hold(net::Connection& conn, const Held& h) {
    auto s = co_await conn.open_uni();
    if (!s) throw std::runtime_error(s.error().to_string());
    proto::FileManifest m;
    m.id = 7;
    m.kind = proto::ManifestKind::Send;
    m.names = {h.name};
    m.entries = {proto::FileEntry{h.name, h.size, false}};
    auto framed = proto::frame(m);
    if (!framed) throw std::runtime_error("manifest");
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(proto::StreamKind::FileSet)};
    bytes.insert(bytes.end(), framed->begin(), framed->end());
    bytes.resize(bytes.size() + std::min<std::uint64_t>(h.size, 1536 * 1024), 'k');
    if (auto w = co_await s->write_all(bytes); !w) throw std::runtime_error(w.error().to_string());
    std::printf("held\n");
    std::fflush(stdout);
    (void)co_await conn.closed();
}

asio::awaitable<void> script(std::uint16_t port, std::string password, std::uint32_t version, int count,
                             std::optional<Held> held) {
    rawviewer::Dialer dialer;
    auto conn = co_await dialer.dial(port);
    rawviewer::RawViewer v(conn);
    co_await v.open_control();
    if (version >= 4) {
        const auto key = rawviewer::device_key(5);
        const proto::SessionPerms all{true, true, true, true, true, true, true, true};
        co_await v.identity(key, "Öteki cihaz", all);
    }
    auto first = co_await v.pair_with(version, "Öteki", password);
    for (int n = 0; first && n < count; ++n) {
        std::printf("%s\n", describe(*first).c_str());
        std::fflush(stdout);
        if (n + 1 < count) first = co_await v.next();
    }
    std::printf("end\n");
    std::fflush(stdout);
    if (held) co_await send_and_hold(v.conn(), *held);
    v.close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 8 && std::string(argv[5]) == "send")) return 2;
    std::optional<Held> held;
    if (argc == 8) held = Held{argv[6], std::strtoull(argv[7], nullptr, 10)};
    core::init_crypto();
    auto rt = core::runtime();
    if (!rt) return 1;
    std::promise<void> done;
    auto finished = done.get_future();
    asio::co_spawn(asio::make_strand((*rt)->io_context()),
                   script(static_cast<std::uint16_t>(std::atoi(argv[1])), argv[2],
                          static_cast<std::uint32_t>(std::atoi(argv[3])), std::atoi(argv[4]), held),
                   [&done](std::exception_ptr e) {
                       if (e) std::printf("error\n");
                       std::fflush(stdout);
                       done.set_value();
                   });
    finished.wait();
    return 0;
}
