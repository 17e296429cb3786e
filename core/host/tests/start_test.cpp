// host::start and the handle the user interface drives the host with.
#include <gtest/gtest.h>

#include "core/host/tests/host_fixture.hpp"
#include "core/host/tests/raw_viewer.hpp"

namespace {

using namespace std::chrono_literals;
using rawviewer::Dialer;
using rawviewer::paired;

TEST(Start, HostListensAndTheHandleDrivesIt) {
    auto started = host::start(testutil::rt(), hosttest::test_config(), hosttest::fast_timing());
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    auto handle = started->first;
    hosttest::Events events(started->second);

    ASSERT_TRUE(testutil::eventually([&] { return handle.listen_port() != 0; }));
    auto status = events.next<host::HostEvent::Status>();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->text, "Sunucu ayarlanmadı (yalnızca doğrudan IP)");

    // An eight-character temporary password, replaced on request.
    const auto first = handle.temp_password();
    EXPECT_EQ(first.size(), 8u);
    const auto second = handle.regenerate_password();
    EXPECT_EQ(handle.temp_password(), second);
    EXPECT_NE(first, second);

    // Unknown ids change nothing and report nothing.
    handle.disconnect(42);
    handle.set_perms(42, proto::SessionPerms{true});
    handle.set_mic(42, true);
    handle.approve_with(42, std::nullopt);

    // The user ends a session: the viewer reads why, the window hears the end.
    Dialer dialer;
    auto viewer = testutil::run(paired(dialer, handle.listen_port(), handle.temp_password()));
    auto conn = viewer->conn();
    auto session = events.next<host::HostEvent::SessionStarted>();
    ASSERT_TRUE(session.has_value());
    handle.disconnect(session->id);
    auto why = testutil::run(hosttest::closed(conn));
    EXPECT_EQ(why.code, 1u);
    EXPECT_EQ(why.reason, "Host bağlantıyı sonlandırdı");
    auto ended = events.next<host::HostEvent::SessionEnded>();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->id, session->id);

    // Equal settings still rebuild (a new cycle reports its status again),
    // and they were saved.
    auto settings = handle.config();
    settings.display_name = "Yeni Ad";
    handle.update_config(settings);
    EXPECT_TRUE(events.next<host::HostEvent::Status>().has_value());
    handle.update_config(handle.config());
    EXPECT_TRUE(events.next<host::HostEvent::Status>().has_value());
    EXPECT_EQ(handle.config().display_name, "Yeni Ad");
    auto loaded = config::Config::load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->display_name, "Yeni Ad");
}

TEST(Start, HostKeepsWorkingWithoutAnEventReceiver) {
    auto started = host::start(testutil::rt(), hosttest::test_config(), hosttest::fast_timing());
    ASSERT_TRUE(started.has_value());
    auto handle = started->first;
    { auto dropped = std::move(started->second); }
    ASSERT_TRUE(testutil::eventually([&] { return handle.listen_port() != 0; }));
    Dialer dialer;
    auto viewer = testutil::run(paired(dialer, handle.listen_port(), handle.temp_password()));
    auto conn = viewer->conn();
    ASSERT_TRUE(testutil::eventually([&] { return handle.shared()->active_sessions.load() == 1; }));
    handle.disconnect_all();
    auto why = testutil::run(hosttest::closed(conn));
    EXPECT_EQ(why.reason, "Host bağlantıyı sonlandırdı");
    ASSERT_TRUE(testutil::eventually([&] { return handle.shared()->active_sessions.load() == 0; }));
}

// The one end every quitting path uses: by the time it returns the viewer
// has been told why and the session has finished its end.
TEST(Start, EndSessionsTellsTheViewersAndWaitsForTheirEnd) {
    auto started = host::start(testutil::rt(), hosttest::test_config(), hosttest::fast_timing());
    ASSERT_TRUE(started.has_value());
    auto handle = started->first;
    ASSERT_TRUE(testutil::eventually([&] { return handle.listen_port() != 0; }));
    Dialer dialer;
    auto viewer = testutil::run(paired(dialer, handle.listen_port(), handle.temp_password()));
    auto conn = viewer->conn();
    ASSERT_TRUE(testutil::eventually([&] { return handle.running_sessions() == 1; }));
    EXPECT_TRUE(handle.end_sessions(std::chrono::seconds(5)));
    EXPECT_EQ(handle.running_sessions(), 0u);
    auto why = testutil::run(hosttest::closed(conn));
    EXPECT_EQ(why.reason, "Host bağlantıyı sonlandırdı");
    EXPECT_TRUE(handle.end_sessions(std::chrono::milliseconds(0))) << "nothing left to end";
}

}  // namespace
