// Sessions ended while everything in them is busy leave nothing behind: the
// host and a real viewer in this process, on loopback, the private X server
// and sound server of the tests. Each session streams video, plays audio
// both ways, sends a file and has a second viewer waiting for approval when
// it ends; afterwards the process's threads and descriptors (sockets, X
// connections, sound-server connections, files) are back where they were.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/tests/host_fixture.hpp"
#include "core/host/tests/raw_viewer.hpp"
#include "core/viewer/viewer.hpp"
#include "tests/support/medya.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using viewer::ViewerCmd;
using viewer::ViewerEvent;

constexpr int kSessions = 50;

std::vector<std::string> entries(const char* dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
}

// The process's threads and open descriptors (each count includes the one
// descriptor that reading the folder takes).
struct Usage {
    std::size_t threads = 0;
    std::size_t fds = 0;
    bool operator==(const Usage&) const = default;
};

Usage usage() { return {entries("/proc/self/task").size(), entries("/proc/self/fd").size()}; }

// What is open, for the failure message.
std::string describe() {
    std::ostringstream out;
    out << "threads:";
    for (const auto& n : medya::is_parcaciklari()) out << ' ' << n;
    out << "\ndescriptors:";
    for (const auto& fd : entries("/proc/self/fd")) {
        std::error_code ec;
        out << ' ' << fd << "->" << fs::read_symlink(fs::path("/proc/self/fd") / fd, ec).string();
    }
    return out.str();
}

// The threads a session starts, as Linux keeps their names.
const std::vector<std::string> kSessionThreads = {
    "zeltrix-capture", "zeltrix.capture", "zeltrix-input",   "zeltrix-resize", "zeltrix-clipboa",
    "zeltrix-decode",  "zeltrix-ses-kod", "zeltrix-ses-coz", "zeltrix-ses-ac", "zeltrix.audio",
    "threaded-ml",
};

int named(const std::string& name) { return medya::adli_sayisi(name); }

bool no_session_threads() {
    for (const auto& n : medya::is_parcaciklari())
        if (std::find(kSessionThreads.begin(), kSessionThreads.end(), n) != kSessionThreads.end()) return false;
    return true;
}

// Every event of a channel so far, kept, so that waits for different events
// in any order see them all.
template <class E>
class Log {
public:
    explicit Log(core::Receiver<E>& rx) : rx_(rx) {}

    template <class Alt>
    std::optional<Alt> find(const std::function<bool(const Alt&)>& match = {}) {
        for (auto& e : rx_.drain()) seen_.push_back(std::move(e));
        for (const auto& e : seen_)
            if (auto* a = std::get_if<Alt>(&e.v); a && (!match || match(*a))) return *a;
        return std::nullopt;
    }
    template <class Alt>
    std::optional<Alt> wait(std::chrono::milliseconds limit, const std::function<bool(const Alt&)>& match = {}) {
        std::optional<Alt> got;
        testutil::eventually([&] { return (got = find<Alt>(match)).has_value(); }, limit);
        return got;
    }
    void forget() {
        (void)rx_.drain();
        seen_.clear();
    }

private:
    core::Receiver<E>& rx_;
    std::vector<E> seen_;
};

// A viewer that asked to be let in without a password and now waits for the
// local user's answer.
struct Waiting {
    rawviewer::Dialer dialer;
    std::unique_ptr<rawviewer::RawViewer> viewer;
};

asio::awaitable<void> ask_for_approval(Waiting& w, std::uint16_t port) {
    auto conn = co_await w.dialer.dial(port);
    w.viewer = std::make_unique<rawviewer::RawViewer>(std::move(conn));
    co_await w.viewer->open_control();
    // Version 2: no device identity, so the host goes straight to the question.
    co_await w.viewer->hello(2, "Bekleyen", std::nullopt);
}

class SessionTeardown : public ::testing::Test {
protected:
    // A small screen: the pictures are not what this test is about.
    static void SetUpTestSuite() { xvfb_ = testx::Xvfb::start(xvfb_failure_, "800x600x24"); }
    static void TearDownTestSuite() { xvfb_.reset(); }

    void SetUp() override {
        ASSERT_NE(xvfb_, nullptr) << xvfb_failure_;
        std::string reason;
        ASSERT_NE(medya::PulseSunucu::paylasilan(reason), nullptr) << reason;
        env_.koy("ZELTRIX_DOWNLOADS", downloads_.yol().string());
        // Sparse: the transfer is still running when the session ends, and
        // the file costs no disk.
        big_ = files_.yol() / "buyuk.bin";
        std::ofstream(big_).close();
        fs::resize_file(big_, std::uintmax_t(4) << 30);
    }

    // One session made busy in every way, then ended by the viewer or by
    // the host; returns once both sides have reported its end.
    void busy_session_ends(hosttest::TestHost& host, Log<host::HostEvent>& host_log, bool host_ends) {
        host_log.forget();

        Waiting waiting;
        testutil::run(ask_for_approval(waiting, host.port()));
        const auto request = host_log.wait<host::HostEvent::ApprovalRequest>(10s);
        ASSERT_TRUE(request.has_value()) << "no approval request";

        viewer::ConnectOptions options;
        options.password = host.password();
        options.stream.max_width = 640;
        options.stream.max_fps = 30;
        options.audio = true;
        options.clipboard_sync = true;
        config::Config config;
        config.display_name = "Test izleyici";
        viewer::Timing timing;
        timing.bye_wait = 20ms;
        timing.writer_wait = 50ms;
        auto session = viewer::connect(testutil::rt(), config,
                                       viewer::Target::parse("127.0.0.1:" + std::to_string(host.port())).value(), options,
                                       [] {}, timing);
        Log<ViewerEvent> viewer_log(session.events);

        const auto started = host_log.wait<host::HostEvent::SessionStarted>(10s);
        ASSERT_TRUE(started.has_value()) << "the session did not start";
        ASSERT_TRUE(viewer_log.wait<ViewerEvent::Connected>(10s).has_value()) << "the viewer did not connect";
        ASSERT_TRUE(testutil::eventually([&] { return session.slot->seq.load() > 0; }, 20s)) << "no picture";

        // Input on its way, sound both ways: system audio to the viewer, the
        // viewer's microphone to the host, each with a sender and a player.
        for (int i = 0; i < 20; ++i)
            session.handle.send(ViewerCmd{ViewerCmd::Input{
                proto::InputEvent{proto::InputEvent::MouseMove{float(i) / 20.0f, 0.5f}}}});
        session.handle.send(ViewerCmd{ViewerCmd::Audio{true, true}});
        ASSERT_TRUE(testutil::eventually(
            [] { return named("zeltrix-ses-kod") >= 2 && named("zeltrix-ses-coz") >= 2; }, 20s))
            << "audio did not run both ways\n"
            << describe();

        // A file on its way last, so little of it is written before the end.
        session.handle.send(ViewerCmd{ViewerCmd::SendFiles{{big_}}});
        ASSERT_TRUE(viewer_log.wait<ViewerEvent::FileProgress>(20s, [](const auto& p) { return p.done > 0; }))
            << "the transfer did not start";
        ASSERT_TRUE(host_log.wait<host::HostEvent::FileProgress>(
            20s, [](const auto& p) { return p.done < p.total || !p.current.empty(); }))
            << "the host does not show the transfer";
        ASSERT_GE(named("zeltrix-capture"), 1);
        ASSERT_GE(named("zeltrix-decode"), 1);
        ASSERT_FALSE(host_log.find<host::HostEvent::ApprovalClosed>().has_value());

        waiting.viewer->close();
        if (host_ends)
            host.handle().disconnect(started->id);
        else
            session.handle.send(ViewerCmd{ViewerCmd::Close{}});

        EXPECT_TRUE(viewer_log.wait<ViewerEvent::Closed>(20s).has_value()) << "the viewer did not close";
        const auto id = started->id;
        EXPECT_TRUE(host_log
                        .wait<host::HostEvent::SessionEnded>(20s, [id](const auto& e) { return e.id == id; })
                        .has_value())
            << "the host did not end the session";
        // The cut transfer leaves the host's windows at once.
        EXPECT_TRUE(host_log
                        .wait<host::HostEvent::FileProgress>(
                            10s, [](const auto& p) { return p.failed && p.done >= p.total && p.current.empty(); })
                        .has_value())
            << "the cut transfer stayed in the host's list";
        const auto request_id = request->request->id;
        EXPECT_TRUE(host_log
                        .wait<host::HostEvent::ApprovalClosed>(
                            10s, [request_id](const auto& e) { return e.id == request_id; })
                        .has_value())
            << "the approval request stayed open";
    }

    static inline std::unique_ptr<testx::Xvfb> xvfb_;
    static inline std::string xvfb_failure_;
    testsupport::GeciciKlasor downloads_;
    testsupport::Ortam env_;
    testsupport::GeciciKlasor files_;
    fs::path big_;
};

TEST_F(SessionTeardown, FiftyBusySessionsEndedLeaveNoThreadDescriptorOrSoundStreamBehind) {
    // A request nobody answers stays for a minute: only the viewer's leaving
    // can end it within the test.
    auto timing = hosttest::fast_timing();
    timing.approval = 60s;
    hosttest::TestHost host(hosttest::test_config(), timing);
    Log<host::HostEvent> host_log(host.rx);
    std::string reason;
    auto* pulse = medya::PulseSunucu::paylasilan(reason);
    ASSERT_NE(pulse, nullptr) << reason;

    // The mark is where the process stood before the first session. That
    // session may leave what lives as long as the process (a cache, a pool
    // made on first use): if it does not come back to the mark within the
    // bound, what is left then is the mark for the others. Its own threads
    // and descriptors, some closed a moment after its end, are gone by then.
    const Usage start = usage();
    busy_session_ends(host, host_log, false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(testutil::eventually(no_session_threads, 20s)) << describe();
    ASSERT_TRUE(testutil::eventually([&] { return pulse->akis_sayisi() == 0; }, 20s));
    if (!testutil::eventually([&] { return usage() == start; }, 5s))
        std::printf("after the first session: threads %zu (were %zu), descriptors %zu (were %zu)\n", usage().threads,
                    start.threads, usage().fds, start.fds);
    const Usage mark = usage();

    // Once both sides reported the end, nothing of the session may take
    // long to go: the bound is for a loaded machine, not for stragglers.
    for (int i = 0; i < kSessions; ++i) {
        SCOPED_TRACE("session " + std::to_string(i + 1));
        busy_session_ends(host, host_log, i % 2 == 1);
        ASSERT_FALSE(HasFatalFailure());
        const bool back = testutil::eventually([&] { return usage() == mark; }, 5s);
        ASSERT_TRUE(back) << "threads " << usage().threads << " (were " << mark.threads << "), descriptors "
                          << usage().fds << " (were " << mark.fds << ")\n"
                          << describe();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(downloads_.yol(), ec)) fs::remove_all(e.path(), ec);
    }
    // Each stream holds a connection of its own, which the descriptor count
    // already covers; the server's own view is asked once.
    EXPECT_EQ(pulse->akis_sayisi(), 0);
}

}  // namespace
