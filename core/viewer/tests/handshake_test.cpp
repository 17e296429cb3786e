// The viewer's side of the handshake against a scripted host on loopback:
// pairing, approval, refusals, the one-way streams and what is sent once the
// host accepted.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "core/net/auth.hpp"
#include "core/viewer/tests/metinler.hpp"
#include "core/stores/cihaz_anahtari.hpp"
#include "core/base/dil.hpp"
#include "core/base/text.hpp"
#include "core/viewer/tests/fake_host.hpp"
#include "tests/support/process.hpp"
#include "tests/support/bellek.hpp"

namespace {

using namespace viewertest;

using fakehost::FakeHost;
using fakehost::Script;
using viewer::ViewerEvent;

viewer::ConnectOptions with_password(std::optional<std::string> password) {
    viewer::ConnectOptions o;
    o.password = std::move(password);
    o.stream = proto::StreamSettings{1, 30, proto::Quality::Quality, 1280, true};
    o.clipboard_sync = false;
    return o;
}

// A host that knows the password pairs, proves the key, and the viewer
// reports Connected with its information and the route, then asks for the
// first picture. The host saw our real platform, version 6 and our name.
TEST(Handshake, PasswordPairingConnectsAndStartsTheStream) {
    fakehost::Home home;
    Script script;
    script.password = "gizli-parola";
    script.name = "Ev bilgisayarı";
    script.noise = true;
    FakeHost host(script);
    auto s = fakehost::start(fakehost::viewer_config(), host.address(), with_password("  gizli-parola \n"));

    ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>)) << testing::PrintToString(s.events.statuses());
    const auto connected = s.events.all<ViewerEvent::Connected>().at(0);
    const std::string route = "doğrudan IP (" + host.address() + ")";
    EXPECT_EQ(connected.route, route);
    EXPECT_EQ(connected.info.name, "Ev bilgisayarı");
    EXPECT_EQ(connected.info.platform, proto::Platform::Linux);
    ASSERT_EQ(connected.info.displays.size(), 1u);
    EXPECT_EQ(connected.info.displays[0].width, 1920u);
    EXPECT_EQ(s.events.statuses(), (std::vector<std::string>{host.address() + " adresine bağlanılıyor…",
                                                             "Kimlik doğrulanıyor… (" + route + ")"}));
    EXPECT_EQ(s.events.count<ViewerEvent::AwaitingApproval>(), 0u);

    ASSERT_TRUE(host.wait_for([](const auto& v) { return v.size() == 1 && v[0].start_stream; }));
    const auto visit = host.visits().at(0);
    EXPECT_EQ(visit.version, 6u);
    EXPECT_EQ(visit.platform, proto::Platform::Linux);
    EXPECT_EQ(visit.viewer_name, "Test izleyici");
    EXPECT_TRUE(visit.password_offered);
    EXPECT_TRUE(visit.viewer_tag_ok);
    EXPECT_EQ(visit.start_stream, (proto::StreamSettings{1, 30, proto::Quality::Quality, 1280, true}));

    host.close_all("host kapattı");
    ASSERT_TRUE(s.events.closed());
    EXPECT_TRUE(fakehost::is<ViewerEvent::Closed>(s.events.seen.back()));
    EXPECT_EQ(s.events.count<ViewerEvent::Closed>(), 1u);
}

// In another language the path is handed on untranslated, as the session's
// record keeps it, while the status the window shows at once is translated.
TEST(Handshake, ThePathStaysUntranslatedForTheRecordWhileTheStatusIsInTheWindowsLanguage) {
    fakehost::Home home;
    dil::baslat("en");
    Script script;
    script.password = "gizli-parola";
    FakeHost host(script);
    auto s = fakehost::start(fakehost::viewer_config(), host.address(), with_password("gizli-parola"));
    ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>)) << testing::PrintToString(s.events.statuses());
    dil::baslat("tr");
    EXPECT_EQ(s.events.all<ViewerEvent::Connected>().at(0).route, "doğrudan IP (" + host.address() + ")");
    const auto statuses = s.events.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1], "Verifying identity… (direct IP (" + host.address() + "))");
    host.close_all("host kapattı");
    ASSERT_TRUE(s.events.closed());
}

// A host's notices reach the window as one line of at most kNoticeChars
// characters however long the host made them, line breaks and direction
// marks gone.
TEST(Handshake, AHostsNoticesArriveAsOneShortLine) {
    fakehost::Home home;
    Script script;
    script.password = "gizli-parola";
    script.notices = 3;
    script.notice_bytes = 16u << 20;
    // And its closing reason, as long and over as many lines.
    for (int i = 0; i < 100'000; ++i) script.closing += "Kapandı\n\u202e ";
    FakeHost host(script);
    auto s = fakehost::start(fakehost::viewer_config(), host.address(), with_password("gizli-parola"));
    int n = 0;
    ASSERT_TRUE(s.events.until([&](const ViewerEvent& e) { return (n += fakehost::is<ViewerEvent::Info>(e)) == 3; },
                               std::chrono::seconds(60)));
    const auto infos = s.events.all<ViewerEvent::Info>();
    ASSERT_EQ(infos.size(), 3u);
    for (const auto& i : infos) {
        EXPECT_LE(i.text.size(), viewer::kNoticeChars * 3);
        EXPECT_EQ(i.text.find_first_of("\n\r"), std::string::npos);
        EXPECT_EQ(i.text.find("\u202e"), std::string::npos);
        EXPECT_TRUE(i.text.ends_with("…"));
    }
    ASSERT_TRUE(host.wait_for([](const auto& v) { return v.size() == 1 && v[0].notices_sent == 3; }));
    // The session ends with the reason; the host closing the connection
    // itself could overtake the reason still on its way.
    const auto reason = s.events.closed();
    ASSERT_TRUE(reason);
    EXPECT_LE(reason->size(), viewer::kNoticeChars * 3);
    EXPECT_EQ(reason->find_first_of("\n\r"), std::string::npos);
    EXPECT_TRUE(reason->starts_with("Kapandı Kapandı")) << reason->substr(0, 80);
    EXPECT_TRUE(reason->ends_with("…"));
}

// A host in a program of its own sends 100 notices of 16 MiB each, which
// the protocol allows. The viewer in this process keeps the session, shows
// every notice as one short line, and its resident memory, from connected and
// idle to the last notice, rises by less than 64 MB at its highest. (Read
// whole, each notice cost its frame and then the decoded copy, and the
// allocator kept well over 100 MB of them.)
TEST(Handshake, ManyLongNoticesKeepTheViewersMemorySmall) {
    constexpr int kNotices = 100;
    constexpr long kRiseLimitKib = 64'000'000 / 1024;
    fakehost::Home home;
    auto options = testsupport::reading_lines();
    options.input_open = true;
    testsupport::Child host({ZX_FAKE_HOST, "--password", "gizli-parola", "--notices", std::to_string(kNotices),
                             "--notice-bytes", std::to_string(16u << 20), "--notices-on-input", "1"},
                            options);
    const auto port = host.line_starting("port ", std::chrono::seconds(20));
    ASSERT_TRUE(port);
    auto s = fakehost::start(fakehost::viewer_config(), "127.0.0.1:" + *port, with_password("gizli-parola"));
    ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>)) << testing::PrintToString(s.events.statuses());
    // The host reports the visit once the viewer asked for the picture.
    ASSERT_TRUE(host.line_starting("visit 0 ", std::chrono::seconds(20)));

    // From here the peak counts: "5" resets this process's VmHWM to its VmRSS.
    testsupport::reset_peak();
    const long idle = testsupport::status_kib("VmRSS");
    ASSERT_GT(idle, 0);
    ASSERT_TRUE(host.send("\n"));
    int n = 0;
    ASSERT_TRUE(s.events.until([&](const ViewerEvent& e) { return (n += fakehost::is<ViewerEvent::Info>(e)) == kNotices; },
                               std::chrono::minutes(5)))
        << n << " notices";
    const long peak = testsupport::status_kib("VmHWM");
    const long end = testsupport::status_kib("VmRSS");
    std::cout << "[ MEMORY   ] " << kNotices << " notices of 16 MiB: viewer VmRSS " << idle / 1024
              << " MiB idle, VmHWM " << peak / 1024 << " MiB, VmRSS " << end / 1024 << " MiB after the last; rise "
              << (peak - idle) << " KiB (limit " << kRiseLimitKib << " KiB)\n";
    RecordProperty("rss_idle_kib", std::to_string(idle));
    RecordProperty("rss_peak_kib", std::to_string(peak));
    EXPECT_LT(peak - idle, kRiseLimitKib);
    EXPECT_EQ(s.events.count<ViewerEvent::Closed>(), 0u);
    for (const auto& i : s.events.all<ViewerEvent::Info>()) {
        EXPECT_LE(i.text.size(), viewer::kNoticeChars * 3);
        EXPECT_TRUE(i.text.ends_with("…"));
    }
    EXPECT_TRUE(host.line_starting("notices " + std::to_string(kNotices), std::chrono::seconds(20)));
}

// The identity stream comes first and carries this device's key, a valid
// signature over this connection's binding, our name and the permissions we
// ask for; the support certificate follows on the next stream.
TEST(Handshake, IdentityStreamPrecedesTheCertificateStream) {
    fakehost::Home home;
    FakeHost host(Script{});
    auto options = with_password(std::nullopt);
    options.clipboard_sync = false;
    options.support_certificate = proto::ErisimBelgesi{{1, 2, 3}, {9, 9}};
    auto s = fakehost::start(fakehost::viewer_config(), host.address(), options);
    ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>));
    ASSERT_TRUE(host.wait_for([](const auto& v) { return v.size() == 1 && v[0].certificate && v[0].identity; }));
    const auto visit = host.visits().at(0);
    EXPECT_EQ(visit.stream_kinds, (std::vector<std::uint8_t>{3, 6}));
    EXPECT_EQ(visit.identity->public_key, cihazlar::acik_anahtar());
    EXPECT_TRUE(visit.identity_signed);
    EXPECT_EQ(visit.identity->name, "Test izleyici");
    EXPECT_EQ(visit.identity->perms, (proto::SessionPerms{true, true, false, true, true, true, true, true}));
    EXPECT_EQ(visit.certificate->govde, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(visit.certificate->imza, (std::vector<std::uint8_t>{9, 9}));
    EXPECT_FALSE(visit.password_offered);
    host.close_all("bitti");
    EXPECT_TRUE(s.events.closed());
}

// Without a password (or one of white space only) the host asks its user;
// the window sees the approval pending, its status, then the outcome.
TEST(Handshake, ApprovalPendingThenConnectedOrTheHostsRefusal) {
    struct Case {
        std::optional<std::string> password;
        std::optional<std::string> user_refuses;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {" \t ", std::nullopt},
        {std::nullopt, "Uzak kullanıcı bağlantıyı reddetti"},
    };
    for (const auto& c : cases) {
        fakehost::Home home;
        Script script;
        script.password = "host-parolasi";
        script.ask_user = true;
        script.user_refuses = c.user_refuses;
        FakeHost host(script);
        auto s = fakehost::start(fakehost::viewer_config(), host.address(), with_password(c.password));
        ASSERT_TRUE(s.events.until([](const ViewerEvent& e) {
            return fakehost::is<ViewerEvent::Connected>(e) || fakehost::is<ViewerEvent::Closed>(e);
        }));
        auto& seen = s.events.seen;
        auto approval = std::find_if(seen.begin(), seen.end(), fakehost::is<ViewerEvent::AwaitingApproval>);
        ASSERT_NE(approval, seen.end());
        ASSERT_TRUE(fakehost::is<ViewerEvent::Status>(*(approval + 1)));
        EXPECT_EQ(std::get<ViewerEvent::Status>((approval + 1)->v).text, "Uzak kullanıcının onayı bekleniyor…");
        EXPECT_FALSE(host.visits().at(0).password_offered);
        if (c.user_refuses) {
            EXPECT_EQ(std::get<ViewerEvent::Closed>(seen.back().v).reason, *c.user_refuses);
        } else {
            EXPECT_TRUE(fakehost::is<ViewerEvent::Connected>(seen.back()));
            host.close_all("bitti");
            EXPECT_TRUE(s.events.closed());
        }
    }
}

// Every way the handshake fails ends the session with the right text as
// its only Closed, and the host never saw a stream start.
TEST(Handshake, FailuresEndWithTheirText) {
    struct Case {
        const char* what;
        Script script;
        std::optional<std::string> password;
        std::string reason;
    };
    Script wrong;
    wrong.password = "baska-parola";
    Script refusing;
    refusing.refuse = [](std::uint32_t) { return std::optional<std::string>("Gelen bağlantılar kapalı"); };
    // A refusal of 16 KiB over many lines is shown as one line of a notice's length.
    std::string long_refusal;
    for (int i = 0; i < 1000; ++i) long_refusal += "Reddedildi\n\u202e";
    Script refusing_long;
    refusing_long.refuse = [long_refusal](std::uint32_t) { return std::optional<std::string>(long_refusal); };
    Script unasked;
    unasked.pair_unasked = true;
    Script skip;
    skip.password = "p";
    skip.pairing = fakehost::Pairing::Skip;
    Script no_tag;
    no_tag.password = "p";
    no_tag.pairing = fakehost::Pairing::NoTag;
    Script forged;
    forged.password = "p";
    forged.pairing = fakehost::Pairing::ForgedTag;
    const Case cases[] = {
        {"wrong password", wrong, "p", "Parola hatalı"},
        {"refusal", refusing, "p", "Gelen bağlantılar kapalı"},
        {"long refusal", refusing_long, "p", core::one_line(long_refusal, viewer::kNoticeChars)},
        {"pairing nobody asked for", unasked, std::nullopt, "beklenmeyen doğrulama"},
        {"host skips pairing", skip, "p", kMitm},
        {"host without its tag", no_tag, "p", kMitm},
        {"host with a forged tag", forged, "p", kMitm},
    };
    for (const auto& c : cases) {
        fakehost::Home home;
        FakeHost host(c.script);
        auto s = fakehost::start(fakehost::viewer_config(), host.address(), with_password(c.password));
        auto reason = s.events.closed();
        ASSERT_TRUE(reason) << c.what;
        EXPECT_EQ(*reason, c.reason) << c.what;
        EXPECT_EQ(s.events.count<ViewerEvent::Connected>(), 0u) << c.what;
        EXPECT_EQ(s.events.count<ViewerEvent::Closed>(), 1u) << c.what;
        ASSERT_EQ(host.visits().size(), 1u) << c.what;
        EXPECT_FALSE(host.visits()[0].start_stream) << c.what;
    }
}

// A window that went away at once does not hold the session back: it still
// reaches the host, is accepted and asks for the picture.
TEST(Handshake, AGoneWindowDoesNotStopTheSession) {
    fakehost::Home home;
    Script script;
    script.password = "parola";
    FakeHost host(script);
    auto s = fakehost::start(fakehost::viewer_config(), host.address(), with_password("parola"));
    { auto gone = std::move(s.events.rx); }
    EXPECT_TRUE(host.wait_for([](const auto& v) { return v.size() == 1 && v[0].start_stream; }));
    host.close_all("bitti");
}

// The description kept for the session log names the person and the role
// of a certificate whose body decodes, and is empty otherwise.
TEST(Handshake, SupportDescriptionOfTheCertificateBody) {
    proto::BelgeGovdesi govde{1, "ayse@kurum", "Ayşe Yılmaz", proto::Rol::Destek, "", "", 10, 20, "S-1"};
    const auto body = proto::encode(govde);
    struct Case {
        std::vector<std::uint8_t> body;
        std::string want;
    };
    const Case cases[] = {
        {body, "Kurum desteği: Ayşe Yılmaz (Destek personeli)"},
        {std::vector<std::uint8_t>(body.begin(), body.begin() + 5), ""},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(viewer::support_description(proto::ErisimBelgesi{c.body, {1}}), c.want);
}

}  // namespace
