#include "core/net/race.hpp"

#include <algorithm>

#include <asio.hpp>

#include "core/base/deadline.hpp"
#include "core/base/dil.hpp"
#include "core/net/addr.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sync.hpp"

namespace net {

namespace {

using asio::ip::udp;

asio::awaitable<core::Result<Connection>> connect_within(Endpoint& endpoint, const tls::ClientConfig& config,
                                                         udp::endpoint to, std::chrono::milliseconds limit) {
    auto outcome = co_await core::with_deadline(endpoint.connect(config, to, std::string(kSessionServerName)), limit);
    if (!outcome) co_return core::fail(core::Error("bağlantı zaman aşımına uğradı", kTimedOut));
    co_return std::move(*outcome);
}

// Delivers one attempt's outcome; an attempt cancelled before it had one
// still reports, so the race never waits for it.
class Outcome {
public:
    explicit Outcome(core::Sender<core::Result<Route>> tx) : tx_(std::move(tx)) {}
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    ~Outcome() {
        if (!sent_) tx_.send(core::fail(core::Error("bağlantı denemesi iptal edildi", kCancelled)));
    }
    void send(core::Result<Route> r) {
        sent_ = true;
        tx_.send(std::move(r));
    }

private:
    core::Sender<core::Result<Route>> tx_;
    bool sent_ = false;
};

asio::awaitable<void> direct_attempt(core::Sender<core::Result<Route>> tx, Endpoint endpoint,
                                     tls::ClientConfig config, udp::endpoint to, RaceTiming timing) {
    Outcome out(std::move(tx));
    out.send(co_await connect_direct(std::move(endpoint), std::move(config), to, timing));
}

asio::awaitable<void> relay_attempt(core::Sender<core::Result<Route>> tx, Endpoint endpoint, tls::ClientConfig config,
                                    udp::endpoint relay, std::chrono::milliseconds delay, RaceTiming timing) {
    Outcome out(std::move(tx));
    out.send(co_await connect_relay(std::move(endpoint), std::move(config), relay, delay, timing));
}

}  // namespace

asio::awaitable<core::Result<Route>> connect_direct(Endpoint endpoint, tls::ClientConfig config, udp::endpoint address,
                                                    RaceTiming timing) {
    auto c = co_await connect_within(endpoint, config, address, timing.direct);
    if (!c) co_return core::fail(std::move(c.error()));
    // Labels stay untranslated: a session's record keeps them, and each
    // window shows them in the language it has then.
    co_return Route{std::move(*c), dil::bicimle("doğrudan P2P ({})", {addr_text(address)})};
}

asio::awaitable<core::Result<Route>> connect_relay(Endpoint endpoint, tls::ClientConfig config, udp::endpoint relay,
                                                   std::chrono::milliseconds delay, RaceTiming timing) {
    asio::steady_timer wait(co_await asio::this_coro::executor, delay);
    co_await wait.async_wait(asio::use_awaitable);
    auto c = co_await connect_within(endpoint, config, relay, timing.relay);
    if (!c) co_return core::fail(std::move(c.error()));
    co_return Route{std::move(*c), std::string("sunucu relay")};
}

asio::awaitable<core::Result<Route>> connect_race(Endpoint endpoint, tls::ClientConfig config,
                                                  std::vector<udp::endpoint> candidates, std::optional<udp::endpoint> relay,
                                                  std::chrono::milliseconds relay_delay, RaceTiming timing) {
    auto* rt = core::current_runtime();
    if (!rt) co_return core::fail("async çalışma zamanı yok");
    std::vector<udp::endpoint> distinct;
    for (const auto& c : candidates)
        if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);

    auto [tx, rx] = core::channel<core::Result<Route>>();
    // Every attempt still running when the race ends, however it ends, is
    // aborted with the group.
    core::TaskGroup attempts;
    for (const auto& to : distinct) attempts.spawn(direct_attempt(tx, endpoint, config, to, timing));
    // The delay gives a direct path its chance first; with none to try it
    // would only keep the person waiting.
    if (distinct.empty()) relay_delay = std::chrono::milliseconds::zero();
    if (relay) attempts.spawn(relay_attempt(tx, endpoint, config, *relay, relay_delay, timing));
    tx = {};

    core::Error kept("bağlantı adayı yok");
    for (std::size_t left = distinct.size() + (relay ? 1 : 0); left > 0; --left) {
        auto r = co_await rx.recv();
        if (!r) co_return core::fail(core::Error("bağlantı yarışı iptal edildi", kCancelled));
        if (*r) co_return std::move(*r);
        kept = std::move(r->error());
    }
    co_return core::fail(std::move(kept));
}

}  // namespace net
