// One session as long as a working day of file traffic: tens of thousands of
// one-way file streams from the viewer, ended every way a stream can end,
// after which the viewer can still open a full set of new ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>

#include "core/base/deadline.hpp"
#include "core/host/tests/host_fixture.hpp"
#include "core/host/tests/raw_viewer.hpp"
#include "core/host/tests/session_util.hpp"

namespace {
namespace uzunoturum {

using namespace std::chrono_literals;
using rawviewer::Dialer;
using rawviewer::RawViewer;
using Bytes = std::vector<std::uint8_t>;

// How one stream ends.
enum class Ending {
    ListFinished,        // a file list and its end at once: the host refuses it (no file sending), stops the stream
    ListFinishedLater,   // a file list, its end 0-300 µs later: before or after the host stopped it
    ListHeldOpen,        // a file list, its end only after the host's answer (the stop has come by then)
    UnknownKind,         // a kind the host does not know and the end at once: dropped unread
    UnknownKindLater,    // the same with the end 0-300 µs later
    ResetAfterKind,      // the kind byte of a file list, then a reset
    kCount,
};

// The ids of the host's file-list answers, as the viewer reads them.
struct Answers {
    std::mutex mu;
    std::set<std::uint64_t> ids;
    std::atomic<std::size_t> count{0};
    core::Event changed;  // after every answer and at the stream's end
    std::atomic<bool> ended{false};
    bool has(std::uint64_t id) {
        std::lock_guard lock(mu);
        return ids.count(id) > 0;
    }
};

asio::awaitable<void> read_answers(std::shared_ptr<RawViewer> v, std::shared_ptr<Answers> answers) {
    struct Ended {
        Answers& a;
        ~Ended() {
            a.ended = true;
            a.changed.notify_all();
        }
    } ended{*answers};
    for (;;) {
        auto m = co_await v->next();
        if (!m) co_return;
        if (auto* r = std::get_if<proto::HostMsg::FilesResult>(&m->v)) {
            {
                std::lock_guard lock(answers->mu);
                answers->ids.insert(r->id);
                ++answers->count;
            }
            answers->changed.notify_all();
        }
    }
}

// Waits on the answers' notices until `cond` holds; false at the limit or
// once the control stream has ended without it.
asio::awaitable<bool> answers_until(std::shared_ptr<Answers> answers, std::function<bool()> cond,
                                    std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto seen = answers->changed.epoch();
        if (cond()) co_return true;
        const auto now = std::chrono::steady_clock::now();
        if (answers->ended.load() || now >= end) co_return false;
        auto wait_op = answers->changed.wait(seen);
        (void)co_await core::with_deadline(std::move(wait_op), end - now);
    }
}

asio::awaitable<bool> answered(std::shared_ptr<Answers> answers, std::uint64_t id, std::chrono::milliseconds limit) {
    std::function<bool()> cond = [answers, id] { return answers->has(id); };
    co_return co_await answers_until(answers, std::move(cond), limit);
}

// What the viewer sent, and the first thing that went wrong ("" when nothing).
struct Tally {
    std::size_t lists = 0;
    std::size_t unknown = 0;
    std::size_t resets = 0;
    std::string failure;
};

constexpr int kStreams = 50'000;
constexpr std::uint64_t kUniCredit = 16;

asio::awaitable<Tally> many_streams(Dialer& dialer, std::uint16_t port, std::string password) {
    Tally t;
    auto conn = co_await dialer.dial(port);
    auto v = std::make_shared<RawViewer>(conn);
    co_await v->open_control();
    auto reply = co_await v->pair_with(3, "Uzun", password);
    if (!reply || !std::holds_alternative<proto::HostMsg::Accepted>(reply->v)) {
        t.failure = "the session did not start";
        co_return t;
    }
    auto answers = std::make_shared<Answers>();
    core::TaskGroup reader;
    reader.spawn(read_answers(v, answers));

    std::mt19937 g(50);
    std::uint64_t last_list = 0;
    const Bytes unknown_kind{0xEE, 1, 2};
    const Bytes list_kind{static_cast<std::uint8_t>(proto::StreamKind::FileSet)};
    asio::steady_timer gap(co_await asio::this_coro::executor);
    std::mt19937 gaps(5);
    // The end of a stream 0-300 µs after its bytes.
    const auto finish_later = [&](net::SendStream& tx) -> asio::awaitable<void> {
        gap.expires_after(std::chrono::microseconds(gaps() % 301));
        co_await gap.async_wait(asio::use_awaitable);
        (void)tx.finish();
    };
    for (int i = 0; i < kStreams; ++i) {
        auto tx = co_await core::with_deadline(conn.open_uni(), 10s);
        if (!tx || !*tx) {
            t.failure = "stream " + std::to_string(i) + " could not be opened within 10 s";
            break;
        }
        net::SendStream& s = **tx;
        const auto id = static_cast<std::uint64_t>(i) + 1;
        const auto ending = static_cast<Ending>(g() % static_cast<unsigned>(Ending::kCount));
        switch (ending) {
            case Ending::ListFinished:
            case Ending::ListFinishedLater:
            case Ending::ListHeldOpen:
                (void)co_await s.write_all(oturumtest::manifest_stream(id));
                ++t.lists;
                last_list = id;
                break;
            case Ending::UnknownKind:
            case Ending::UnknownKindLater:
                (void)co_await s.write_all(unknown_kind);
                ++t.unknown;
                break;
            case Ending::ResetAfterKind:
                (void)co_await s.write_all(list_kind);
                ++t.resets;
                break;
            case Ending::kCount:
                break;
        }
        switch (ending) {
            case Ending::ListFinished:
            case Ending::UnknownKind:
                (void)s.finish();
                break;
            case Ending::ListFinishedLater:
            case Ending::UnknownKindLater:
                co_await finish_later(s);
                break;
            case Ending::ListHeldOpen:
                if (!co_await answered(answers, id, 10s)) {
                    t.failure = "no answer to the held list " + std::to_string(id) + " within 10 s";
                    co_return t;
                }
                (void)s.finish();
                break;
            case Ending::ResetAfterKind:
                s.reset(7);
                break;
            case Ending::kCount:
                break;
        }
    }
    // Every list is answered once.
    std::function<bool()> all_answered = [&] { return answers->count.load() >= t.lists; };
    if (t.failure.empty() && !co_await answers_until(answers, std::move(all_answered), 30s))
        t.failure = std::to_string(answers->count.load()) + " lists answered within 30 s of " + std::to_string(t.lists);
    if (t.failure.empty()) {
        std::lock_guard lock(answers->mu);
        if (answers->ids.size() != t.lists || !answers->ids.count(last_list))
            t.failure = std::to_string(answers->ids.size()) + " different lists answered of " + std::to_string(t.lists);
    }

    // A full first credit of streams, all held open at once: each
    // opens and the host answers each.
    std::vector<net::SendStream> held;
    for (std::uint64_t k = 0; t.failure.empty() && k < kUniCredit; ++k) {
        auto tx = co_await core::with_deadline(conn.open_uni(), 10s);
        if (!tx || !*tx) {
            t.failure = "after " + std::to_string(kStreams) + " streams, new stream " + std::to_string(k) +
                        " could not be opened within 10 s: a credit was lost";
            break;
        }
        const std::uint64_t id = 1'000'000 + k;
        (void)co_await (*tx)->write_all(oturumtest::manifest_stream(id));
        held.push_back(std::move(**tx));
        if (!co_await answered(answers, id, 10s))
            t.failure = "new stream " + std::to_string(k) + " did not reach the host";
    }
    if (conn.close_reason()) t.failure += "; the session ended: " + conn.close_reason()->error.to_string();
    v->close();
    co_await reader.close();
    co_return t;
}

}  // namespace uzunoturum

// 50,000 one-way file streams in one session (hours of a busy session's
// transfers), ended in every way: finished file lists the host refuses,
// lists held open until the host has answered, kinds the host drops unread,
// and streams the viewer resets. The host answers every list, and at the end
// a full first credit of new streams (16) opens and reaches it at once.
TEST(LongSession, FiftyThousandFileStreamsLeaveTheStreamCreditWhole) {
    using namespace uzunoturum;
    auto settings = hosttest::test_config();
    settings.perms_unattended.file_send = false;  // every list is answered at once with a refusal
    hosttest::TestHost host(settings);
    Dialer dialer;

    const auto started = std::chrono::steady_clock::now();
    const Tally tally = testutil::run(many_streams(dialer, host.port(), host.password()),
        180s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "[ STREAMS  ] " << tally.lists + tally.unknown + tally.resets << " of " << kStreams
              << " one-way streams in one session in " << took.count() << " ms: "
              << tally.lists << " file lists, " << tally.unknown << " unknown kinds, " << tally.resets << " resets\n";
    EXPECT_EQ(tally.failure, "");
    EXPECT_EQ(tally.lists + tally.unknown + tally.resets, static_cast<std::size_t>(kStreams));
    EXPECT_TRUE(host.events.next<host::HostEvent::SessionStarted>().has_value());
    for (const auto& e : host.events.seen) EXPECT_FALSE(std::holds_alternative<host::HostEvent::SessionEnded>(e.v));
}

}  // namespace
