// The scripted raw viewer as a program of its own, so a test can put the
// viewer in a second process: pairs with the host on 127.0.0.1:PORT and
// prints one line per message of the opening, then "end".
//   raw_viewer_peer PORT PASSWORD VERSION COUNT
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "core/base/runtime.hpp"
#include "core/host/tests/raw_viewer.hpp"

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

asio::awaitable<void> script(std::uint16_t port, std::string password, std::uint32_t version, int count) {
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
    v.close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    core::init_crypto();
    auto rt = core::runtime();
    if (!rt) return 1;
    std::promise<void> done;
    auto finished = done.get_future();
    asio::co_spawn(asio::make_strand((*rt)->io_context()),
                   script(static_cast<std::uint16_t>(std::atoi(argv[1])), argv[2],
                          static_cast<std::uint32_t>(std::atoi(argv[3])), std::atoi(argv[4])),
                   [&done](std::exception_ptr e) {
                       if (e) std::printf("error\n");
                       std::fflush(stdout);
                       done.set_value();
                   });
    finished.wait();
    return 0;
}
