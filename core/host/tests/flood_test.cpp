// A real window-less host process (the host driver) against strangers who
// try to make it hold memory before anyone has proven the password: greetings
// that announce 64 MiB and never send it, finished one-way streams and tiny
// datagrams as fast as the host takes them, and thousands of connections
// from one address. The strangers use our own transport from this process;
// the host's memory is read from /proc/<pid>/status. A viewer with the right
// password must get in meanwhile and afterwards.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/post.hpp>

#include "core/base/deadline.hpp"
#include "core/host/internal.hpp"
#include "core/host/tests/host_fixture.hpp"
#include "core/host/tests/raw_viewer.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/bellek.hpp"
#include "tests/support/port.hpp"
#include "tests/support/process.hpp"
#include "tests/support/wait.hpp"

namespace {
namespace hostflood {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using rawviewer::Dialer;
using rawviewer::RawViewer;
using rawviewer::keep_idle;

constexpr const char* kPassword = "kalabalik-parolasi";
// What the strangers may add to the host's resident memory, all together.
constexpr long kRiseLimitKib = 64'000'000 / 1024;

// The host driver on a private configuration folder and a free direct port,
// without an X display; stopped with the test.
class HostProcess {
public:
    explicit HostProcess(std::vector<std::string> extra = {}) {
        for (int attempt = 0; attempt < 3 && !ready(); ++attempt) {
            child_.reset();
            port_ = testsupport::free_udp_port();
            testsupport::ChildOptions o;
            o.env["ZELTRIX_HOME"] = home_.yol().string();
            o.env["DISPLAY"] = std::nullopt;
            o.env["PULSE_SERVER"] = "unix:/nonexistent";
#if defined(__SANITIZE_ADDRESS__)
            // A sanitizer build keeps freed memory in quarantine (256 MB):
            // the host's resident memory would measure that, not the host.
            const char* inherited = std::getenv("ASAN_OPTIONS");
            o.env["ASAN_OPTIONS"] = std::string(inherited && *inherited ? std::string(inherited) + ":" : "") +
                                    "quarantine_size_mb=0";
#endif
            o.input_open = true;
            o.out = home_.yol() / "host.out";
            o.err = home_.yol() / "host.err";
            std::vector<std::string> argv{HOST_DRIVER, "--port", std::to_string(port_), "--password", kPassword};
            argv.insert(argv.end(), extra.begin(), extra.end());
            child_ = std::make_unique<testsupport::Child>(argv, o);
            testsupport::eventually([&] { return ready(); }, 10s);
        }
        if (!ready()) throw std::runtime_error("the host driver does not listen: " + output());
    }
    ~HostProcess() {
        if (child_) child_->stop();
    }

    std::uint16_t port() const { return port_; }
    long kib(const std::string& field) const { return testsupport::status_kib(field, child_->pid()); }
    bool running() const { return child_->running(); }
    std::string output() const { return child_ ? child_->output() + child_->errors() : std::string(); }

private:
    // Listening once its ID line is out and its port can no longer be bound.
    bool ready() const {
        if (!child_ || child_->output().find("ID ") == std::string::npos) return false;
        return testsupport::udp_port_taken(port_);
    }

    testsupport::GeciciKlasor home_{"zx-flood"};
    std::uint16_t port_ = 0;
    std::unique_ptr<testsupport::Child> child_;
};

// The bounded wait of the tests' coroutines, for conditions without a notice.
asio::awaitable<bool> until_true(std::function<bool()> cond, std::chrono::milliseconds limit) {
    co_return co_await testutil::co_eventually(std::move(cond), limit);
}

// A viewer with the right password from the loopback address `from`: "" once
// the host accepted it, else what happened instead.
asio::awaitable<std::string> right_password(const char* from, std::uint16_t port) {
    try {
        Dialer dialer(from);
        auto conn = co_await dialer.connect_or_fail(port, 15s);
        if (!conn) co_return "no connection within 15 s";
        RawViewer v(*conn);
        co_await v.open_control();
        auto reply_op = v.pair_with(3, "Meşru", kPassword);
        auto reply = co_await core::with_deadline(std::move(reply_op), 15s);
        v.close();
        if (!reply) co_return "no answer within 15 s";
        if (!*reply) co_return "the control stream ended: " + reply->error().to_string();
        if (std::holds_alternative<proto::HostMsg::Accepted>((*reply)->v)) co_return "";
        co_return "refused: " + rawviewer::refusal_text(**reply);
    } catch (const std::exception& e) {
        co_return std::string("failed: ") + e.what();
    }
}

// What the strangers did, and the connections they keep until they stop.
struct Strangers {
    std::mutex mu;
    std::vector<net::Connection> kept;
    std::vector<net::SendStream> kept_streams;

    std::atomic<int> announcers_done{0};
    std::atomic<int> announced{0};     // connections that sent the 64 MiB length
    std::atomic<int> busy{0};          // closed by the host with "mesgul"
    std::atomic<int> unanswered{0};    // no connection came about
    std::atomic<long> streams{0};      // finished one-way streams opened
    std::atomic<int> stream_connections{0};
    std::atomic<long> datagrams{0};    // one-byte datagrams queued
    std::atomic<int> datagram_connections{0};
    std::atomic<int> flooders_done{0};

    // Kept connections the host closed as one too many from their address.
    int closed_busy() {
        std::lock_guard lock(mu);
        int n = 0;
        for (const auto& c : kept) n += is_busy(c) ? 1 : 0;
        return n;
    }
    static bool is_busy(const net::Connection& c) {
        const auto why = c.close_reason();
        return why && why->kind == net::CloseReason::Kind::ClosedByPeer && why->reason == "mesgul";
    }

    void keep(net::Connection c) {
        std::lock_guard lock(mu);
        kept.push_back(std::move(c));
    }
    void keep(net::SendStream s) {
        std::lock_guard lock(mu);
        kept_streams.push_back(std::move(s));
    }
    // Closes every kept connection.
    void leave() {
        std::lock_guard lock(mu);
        kept_streams.clear();
        for (auto& c : kept) c.close(0, "");
        kept.clear();
    }
};

// Connects, opens the control stream, announces a 64 MiB greeting (the
// length alone) and goes silent.
asio::awaitable<void> announce_and_go_silent(std::shared_ptr<Dialer> dialer, std::uint16_t port,
                                             std::shared_ptr<Strangers> s) {
    struct Done {
        Strangers& s;
        ~Done() { ++s.announcers_done; }
    } done{*s};
    auto conn = co_await dialer->connect_or_fail(port, 10s);
    if (!conn) {
        ++s->unanswered;
        co_return;
    }
    s->keep(*conn);
    auto bi = co_await conn->open_bi();
    if (!bi) co_return;
    const std::vector<std::uint8_t> length{0x04, 0x00, 0x00, 0x00};
    if (co_await bi->first.write_all(length)) ++s->announced;
    s->keep(std::move(bi->first));
}

// One connection after another from `from` (a new one when the host ends
// the last) that opens finished one-byte one-way streams and never greets,
// until `until`.
asio::awaitable<void> flood_streams(const char* from, std::uint16_t port, Clock::time_point until,
                                    std::shared_ptr<Strangers> s) {
    Dialer dialer(from);
    const std::vector<std::uint8_t> one{1};
    while (Clock::now() < until) {
        auto conn = co_await dialer.connect_or_fail(port, 2s);
        if (!conn) continue;
        ++s->stream_connections;
        while (Clock::now() < until && !conn->close_reason()) {
            auto tx = co_await core::with_deadline(conn->open_uni(), 50ms);
            if (!tx) continue;  // no credit left: the host has not taken any
            if (!*tx) break;
            (void)co_await (*tx)->write_all(one);
            if ((*tx)->finish()) ++s->streams;
        }
        conn->close(0, "");
    }
    ++s->flooders_done;
}

// As flood_streams, with one-byte datagrams as fast as the connection
// queues them.
asio::awaitable<void> flood_datagrams(const char* from, std::uint16_t port, Clock::time_point until,
                                      std::shared_ptr<Strangers> s) {
    Dialer dialer(from);
    const std::vector<std::uint8_t> one{1};
    auto ex = co_await asio::this_coro::executor;
    while (Clock::now() < until) {
        auto conn = co_await dialer.connect_or_fail(port, 2s);
        if (!conn) continue;
        ++s->datagram_connections;
        (void)co_await until_true([&] { return conn->max_datagram_size().has_value(); }, 2s);
        while (Clock::now() < until && !conn->close_reason()) {
            for (int i = 0; i < 256; ++i)
                if (conn->send_datagram(one)) ++s->datagrams;
            // The connection's strand sends them meanwhile.
            co_await asio::post(ex, asio::use_awaitable);
        }
        conn->close(0, "");
    }
    ++s->flooders_done;
}

void report(const std::string& what, long start, long peak, long end) {
    std::cout << "[ MEMORY   ] " << what << ": host VmRSS " << start / 1024 << " MiB at the start, VmHWM "
              << peak / 1024 << " MiB, VmRSS " << end / 1024 << " MiB at the end; rise " << (peak - start)
              << " KiB (limit " << kRiseLimitKib << " KiB)\n";
    ::testing::Test::RecordProperty(what + "_rss_start_kib", std::to_string(start));
    ::testing::Test::RecordProperty(what + "_rss_peak_kib", std::to_string(peak));
}

}  // namespace hostflood

// Everything of the pre-login flood at once against a host with the
// product's waits: 100 connections that announce a 64 MiB greeting and go
// silent (25 from each of four addresses), one connection opening finished
// one-way streams for 10 s and one sending one-byte datagrams for 10 s. The
// host's resident memory rises by less than 64 MB, and the right password
// gets in while it runs and after it.
TEST(HostFlood, PreLoginFloodKeepsTheHostsMemorySmallAndTheRightPasswordGetsIn) {
    using namespace hostflood;
    HostProcess host;
    const long start = host.kib("VmRSS");
    ASSERT_GT(start, 0);
    auto s = std::make_shared<Strangers>();
    constexpr int kAnnouncers = 100;
    const char* const kAnnouncerAddresses[] = {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13"};

    struct Outcome {
        std::string during;
        bool during_in_flood = false;
        std::string after;
        int busy = 0;
    };
    const auto outcome = testutil::run(
        [&]() -> asio::awaitable<Outcome> {
            Outcome out;
            core::TaskGroup strangers;
            std::vector<std::shared_ptr<Dialer>> dialers;
            for (const char* a : kAnnouncerAddresses) dialers.push_back(std::make_shared<Dialer>(a));
            const auto until = Clock::now() + 10s;
            strangers.spawn(flood_streams("127.0.0.20", host.port(), until, s));
            strangers.spawn(flood_datagrams("127.0.0.21", host.port(), until, s));
            for (int i = 0; i < kAnnouncers; ++i)
                strangers.spawn(announce_and_go_silent(dialers[static_cast<std::size_t>(i) % dialers.size()],
                                                       host.port(), s));

            // Once every kind of stranger is at it, a viewer with the password.
            const bool flooding = co_await until_true(
                [&] { return s->announced.load() > 0 && s->streams.load() > 0 && s->datagrams.load() > 0; }, 10s);
            EXPECT_TRUE(flooding) << "the flood did not start: " << s->announced << " greetings announced, "
                                  << s->streams << " streams, " << s->datagrams << " datagrams";
            out.during = co_await right_password("127.0.1.50", host.port());
            out.during_in_flood = Clock::now() < until;

            EXPECT_TRUE(co_await until_true(
                [&] { return s->announcers_done.load() == kAnnouncers && s->flooders_done.load() == 2; }, 30s))
                << "the strangers did not finish";
            out.busy = s->closed_busy();
            s->leave();
            co_await strangers.close();
            out.after = co_await right_password("127.0.1.51", host.port());
            co_return out;
        }(),
        90s);

    const long peak = host.kib("VmHWM");
    const long end = host.kib("VmRSS");
    report("pre-login flood", start, peak, end);
    std::cout << "[ FLOOD    ] " << s->announced << " greetings of 64 MiB announced (" << outcome.busy
              << " of their connections closed as one too many from their address, " << s->unanswered
              << " unanswered), " << s->streams << " finished one-way streams on "
              << s->stream_connections << " connections, " << s->datagrams << " one-byte datagrams queued on "
              << s->datagram_connections << " connections\n";
    ASSERT_TRUE(host.running()) << host.output();
    EXPECT_EQ(outcome.during, "") << "the right password during the flood";
    EXPECT_TRUE(outcome.during_in_flood) << "the viewer got its answer only after the flood";
    EXPECT_EQ(outcome.after, "") << "the right password after the flood";
    EXPECT_GT(s->announced.load(), 0);
    EXPECT_GT(s->streams.load(), 0);
    EXPECT_GT(s->datagrams.load(), 0);
    EXPECT_LT(peak - start, kRiseLimitKib) << "the flood raised the host's resident memory from " << start
                                           << " KiB to " << peak << " KiB";
}

}  // namespace

namespace {

// 2,000 connection attempts from 127.0.0.1, 32 at a time, against a host
// whose handshake waits outlast the test, so a connection it lets in stays
// until the end: exactly the address group's share is held (each newer one
// sheds the group's oldest), every other attempt is closed as busy ("mesgul")
// or never answered, the host's memory stays small, and a viewer from
// another group (127.0.1.2) gets in while it goes on.
TEST(HostFlood, TwoThousandAttemptsFromOneAddressHoldOnlyItsShare) {
    using namespace hostflood;
    HostProcess host({"--handshake-wait-ms", "120000"});
    const long start = host.kib("VmRSS");
    ASSERT_GT(start, 0);
    constexpr int kAttempts = 2000;
    constexpr int kAtOnce = 32;

    struct Attempts {
        std::atomic<int> next{0};
        std::atomic<int> done{0};
        std::atomic<int> busy{0};
        std::atomic<int> unanswered{0};
        std::atomic<int> closed_otherwise{0};
        std::mutex mu;
        std::vector<net::Connection> held;  // not closed 2 s after they came about
    };
    auto a = std::make_shared<Attempts>();
    (void)testutil::rt();  // the dialer's endpoint needs the runtime
    auto dialer = std::make_shared<Dialer>("127.0.0.1");
    const auto attempter = [](std::shared_ptr<Attempts> a, std::shared_ptr<Dialer> dialer,
                              std::uint16_t port) -> asio::awaitable<void> {
        for (int i = a->next++; i < kAttempts; i = a->next++) {
            auto conn = co_await dialer->connect_or_fail(port, 10s);
            if (!conn) {
                ++a->unanswered;
            } else {
                auto closed = co_await core::with_deadline(conn->closed(), 2s);
                if (!closed) {
                    std::lock_guard lock(a->mu);
                    a->held.push_back(std::move(*conn));
                } else if (Strangers::is_busy(*conn)) {
                    ++a->busy;
                } else {
                    ++a->closed_otherwise;
                }
            }
            ++a->done;
        }
    };

    std::string viewer;
    int attempts_before_viewer = 0;
    int attempts_after_viewer = 0;
    testutil::run(
        [&]() -> asio::awaitable<void> {
            core::TaskGroup attempts;
            for (int i = 0; i < kAtOnce; ++i) attempts.spawn(attempter(a, dialer, host.port()));
            EXPECT_TRUE(co_await until_true([&] { return a->done.load() >= 200; }, 60s))
                << "only " << a->done << " attempts ended within 60 s";
            attempts_before_viewer = a->done.load();
            viewer = co_await right_password("127.0.1.2", host.port());
            attempts_after_viewer = a->done.load();
            EXPECT_TRUE(co_await until_true([&] { return a->done.load() == kAttempts; }, 150s))
                << "only " << a->done << " of the attempts ended within 150 s";
            co_await attempts.close();
        }(),
        240s);

    // A connection counted as held that the host closed later was refused
    // late; none may be, and none of those let in may have been let go.
    int held_open = 0;
    {
        std::lock_guard lock(a->mu);
        for (const auto& c : a->held) {
            if (!c.close_reason())
                ++held_open;
            else if (Strangers::is_busy(c))
                ++a->busy;
            else
                ++a->closed_otherwise;
        }
    }
    const long peak = host.kib("VmHWM");
    const long end = host.kib("VmRSS");
    report("2000 attempts", start, peak, end);
    std::cout << "[ FLOOD    ] " << kAttempts << " attempts from 127.0.0.1: " << held_open << " held, " << a->busy
              << " closed as one too many, " << a->unanswered << " unanswered, " << a->closed_otherwise
              << " closed otherwise; the viewer from 127.0.1.2 came between attempt " << attempts_before_viewer
              << " and " << attempts_after_viewer << "\n";
    ASSERT_TRUE(host.running()) << host.output();
    EXPECT_EQ(viewer, "") << "the right password from 127.0.1.2 during the attempts";
    EXPECT_LT(attempts_after_viewer, kAttempts) << "the viewer got in only after the attempts";
    EXPECT_EQ(held_open, static_cast<int>(host::kPreLoginPerAddress));
    EXPECT_EQ(a->closed_otherwise.load(), 0);
    EXPECT_EQ(held_open + a->busy.load() + a->unanswered.load(), kAttempts);
    EXPECT_LT(peak - start, kRiseLimitKib) << "the attempts raised the host's resident memory from " << start
                                           << " KiB to " << peak << " KiB";
    std::lock_guard lock(a->mu);
    for (auto& c : a->held) c.close(0, "");
}

// Idle connections from many addresses, each made again as soon as the host
// ends it, as an outsider with a few machines or an IPv6 /64 would keep
// them: a viewer with the password, from an address group of its own, gets
// in every time, and the outsider's connections are what the host sheds.
TEST(HostFlood, IdleConnectionsFromManyAddressesNeverKeepAViewerOut) {
    using namespace hostflood;
    const std::vector<rawviewer::IdleFlood> cases = {
        {"8 addresses of one /24 x 8", 8, true, 8},
        {"8 addresses, a /24 each, x 8", 8, false, 8},
        {"64 addresses, a /24 each, x 4", 64, false, 4},
    };
    constexpr int kTries = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostProcess host;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto shed = std::make_shared<std::atomic<long>>(0);
        auto opened = std::make_shared<std::atomic<long>>(0);
        int served = 0, busy_again = 0;
        std::vector<std::string> failures;
        testutil::run(
            [&]() -> asio::awaitable<void> {
                core::TaskGroup outsiders;
                for (int a = 0; a < c.addresses; ++a)
                    outsiders.spawn(keep_idle(c.address(a), host.port(), c.links, stop, opened, shed));
                const auto began = Clock::now();
                // The host's places are full before the viewer tries.
                EXPECT_TRUE(co_await until_true(
                    [&] { return shed->load() > 0 || opened->load() >= long(c.addresses) * c.links; }, 20s))
                    << "the outsiders never filled the host's places";
                for (int i = 0; i < kTries; ++i) {
                    // A person's pace: each session has ended on the host
                    // before the next begins, as the host's session limit
                    // is not what is measured here.
                    asio::steady_timer pace(co_await asio::this_coro::executor, 200ms);
                    co_await pace.async_wait(asio::use_awaitable);
                    // As the viewer does, a connection closed as busy is
                    // made again a few times before the try counts as failed.
                    std::string r;
                    for (int again = 0; again <= rendezvous::kBusyRetries; ++again) {
                        r = co_await right_password("127.0.0.50", host.port());
                        if (r.find("(kod 3)") == std::string::npos) break;
                        ++busy_again;
                    }
                    if (r.empty())
                        ++served;
                    else
                        failures.push_back(r);
                }
                stop->store(true);
                // Reopening what the host sheds does not make it handshake
                // at the outsider's pace: once an address's connection was
                // shed, it gets about one handshake a second.
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count() + 1;
                EXPECT_LE(opened->load(), c.most_in(seconds))
                    << "the outsiders' connections came about " << opened->load() << " times in " << seconds << " s";
                co_await outsiders.close();
            }(),
            300s);
        std::cout << "[ FLOOD    ] " << c.name << ": viewer served " << served << " of " << kTries << " (" << busy_again
                  << " connections closed as busy made again), " << opened->load() << " outsider connections came about, "
                  << shed->load() << " closed as busy\n";
        ASSERT_TRUE(host.running()) << host.output();
        for (const auto& f : failures) ADD_FAILURE() << "a try failed: " << f;
        EXPECT_EQ(served, kTries);
    }
}

}  // namespace
