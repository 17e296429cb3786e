// The one retry at the older protocol version when a host turns the first
// one down, and no other.
#include <gtest/gtest.h>

#include "core/base/dil.hpp"
#include "tests/support/process.hpp"
#include "core/viewer/tests/fake_host.hpp"

namespace {

using fakehost::FakeHost;
using fakehost::Script;
using viewer::ViewerEvent;

// An older host refuses version 6: the viewer connects once more speaking
// version 2, without the identity stream, and the session goes on.
TEST(Retry, AnOlderHostGetsExactlyOneSecondAttemptAtVersionTwo) {
    fakehost::Home home;
    Script script;
    script.refuse = [](std::uint32_t v) {
        return v > 2 ? std::optional<std::string>("Sürüm uyumsuz (host 2, izleyici " + std::to_string(v) + ")")
                     : std::nullopt;
    };
    FakeHost host(script);
    auto s = fakehost::start(fakehost::viewer_config(), host.address(), {});
    ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>));
    ASSERT_TRUE(host.wait_for([](const auto& v) { return v.size() == 2 && v[1].start_stream; }));
    const auto visits = host.visits();
    EXPECT_EQ(visits[0].version, 6u);
    EXPECT_FALSE(visits[0].accepted);
    EXPECT_EQ(visits[1].version, 2u);
    EXPECT_TRUE(visits[1].accepted);
    EXPECT_TRUE(visits[1].stream_kinds.empty());
    EXPECT_FALSE(visits[1].identity);
    // The first attempt ran to its refusal with its own identity stream.
    EXPECT_EQ(visits[0].stream_kinds, std::vector<std::uint8_t>{3});
    // Both attempts reported their progress; the window saw no Closed between.
    EXPECT_EQ(s.events.count<ViewerEvent::Closed>(), 0u);
    EXPECT_EQ(s.events.count<ViewerEvent::DeviceIdentity>(), 2u);
    host.close_all("bitti");
    ASSERT_TRUE(s.events.closed());
    EXPECT_EQ(host.visits().size(), 2u);
}

// A host that refuses every version is tried twice and its second refusal
// is the end; any other refusal ends the first attempt for good.
TEST(Retry, NoThirdAttemptAndNoRetryForOtherRefusals) {
    struct Case {
        std::string refusal;
        std::size_t attempts;
    };
    const Case cases[] = {
        {"Sürüm uyumsuz", 2},
        {"Bu cihazın bağlanmasına izin verilmiyor", 1},
        {"Parola hatalı", 1},
    };
    for (const auto& c : cases) {
        fakehost::Home home;
        Script script;
        script.refuse = [text = c.refusal](std::uint32_t) { return std::optional<std::string>(text); };
        FakeHost host(script);
        auto s = fakehost::start(fakehost::viewer_config(), host.address(), {});
        auto reason = s.events.closed();
        ASSERT_TRUE(reason) << c.refusal;
        EXPECT_EQ(*reason, c.refusal);
        EXPECT_EQ(host.visits().size(), c.attempts) << c.refusal;
        EXPECT_EQ(s.events.count<ViewerEvent::Closed>(), 1u);
        if (c.attempts == 2) {
            EXPECT_EQ(host.visits()[1].version, 2u);
        }
    }
}

// The interface language only words what the window shows: under English the
// version refusal still earns its second attempt, another refusal none, and
// the reason the window shows is the one it always was.
TEST(Retry, TheRetryDoesNotDependOnTheInterfaceLanguage) {
    struct LanguageGuard {
        LanguageGuard() { dil::baslat("en"); }
        ~LanguageGuard() { dil::baslat("tr"); }
    } english;
    ASSERT_EQ(dil::etkin(), dil::Dil::En);
    struct Case {
        std::string refusal;
        std::size_t attempts;
    };
    const Case cases[] = {
        {"Sürüm uyumsuz; lütfen Zeltrix'ı güncelleyin", 2},
        {"Parola hatalı", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        fakehost::Home home;
        Script script;
        script.refuse = [text = c.refusal](std::uint32_t) { return std::optional<std::string>(text); };
        FakeHost host(script);
        auto s = fakehost::start(fakehost::viewer_config(), host.address(), {});
        auto reason = s.events.closed();
        ASSERT_TRUE(reason);
        EXPECT_EQ(*reason, dil::t_tel(c.refusal));
        const auto visits = host.visits();
        ASSERT_EQ(visits.size(), c.attempts);
        EXPECT_EQ(visits[0].version, 6u);
        if (c.attempts == 2) {
            EXPECT_EQ(visits[1].version, 2u);
        }
    }
}

// The same retry with the host as a second program: the refused first
// connection carried the identity stream, the second at version 2 none, and
// the window saw the address route.
TEST(Retry, AgainstAHostInAnotherProcess) {
    fakehost::Home home;
    testsupport::Child child({ZX_FAKE_HOST, "--password", "parola", "--refuse-above", "2"},
                             testsupport::reading_lines());
    auto first = child.line_starting("port ", std::chrono::seconds(20));
    ASSERT_TRUE(first);
    const std::string address = "127.0.0.1:" + *first;
    viewer::ConnectOptions options;
    options.password = "parola";
    auto s = fakehost::start(fakehost::viewer_config(), address, options);
    ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>))
        << address << " " << testing::PrintToString(s.events.statuses());
    EXPECT_EQ(s.events.all<ViewerEvent::Connected>().at(0).route, "doğrudan IP (" + address + ")");
    std::vector<std::string> visits;
    for (int i = 0; i < 2; ++i) {
        auto line = child.line_starting("visit ", std::chrono::seconds(10));
        ASSERT_TRUE(line);
        visits.push_back("visit " + *line);
    }
    std::sort(visits.begin(), visits.end());
    EXPECT_EQ(visits, (std::vector<std::string>{"visit 0 version=6 accepted=0 kinds=3",
                                                "visit 1 version=2 accepted=1 kinds="}));
}

}  // namespace
