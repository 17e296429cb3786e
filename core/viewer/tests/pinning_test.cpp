// Trust on first use of the host's key, per target: remembered only once the
// host accepted us, checked at every later connection, and a host that cannot
// prove itself is never pinned.
#include <gtest/gtest.h>

#include "core/stores/cihazlar.hpp"
#include "core/viewer/tests/metinler.hpp"
#include "core/viewer/tests/fake_host.hpp"

namespace {

using namespace viewertest;

using fakehost::FakeHost;
using fakehost::Script;
using viewer::ViewerEvent;

std::vector<cihazlar::BilinenCihaz> hosts() {
    std::vector<cihazlar::BilinenCihaz> out;
    for (auto& c : cihazlar::yukle())
        if (c.rol == gunluk::Rol::Host) out.push_back(c);
    return out;
}

viewer::ConnectOptions options(std::optional<std::string> password = std::nullopt, bool trust = false) {
    viewer::ConnectOptions o;
    o.password = std::move(password);
    o.trust_new_key = trust;
    return o;
}

// The first session with a host pins its key under the target text; the
// next sees the host known, with the remembered name.
TEST(Pinning, ANewHostIsRememberedOnlyAfterAcceptanceAndKnownNextTime) {
    fakehost::Home home;
    Script script;
    script.password = "parola";
    script.ask_user = true;
    FakeHost host(script);

    auto first = fakehost::start(fakehost::viewer_config(), host.address(), options("parola"));
    ASSERT_TRUE(first.events.until(fakehost::is<ViewerEvent::DeviceIdentity>));
    const auto identity = first.events.all<ViewerEvent::DeviceIdentity>().at(0);
    EXPECT_FALSE(identity.known);
    EXPECT_EQ(identity.fingerprint, host.fingerprint());
    EXPECT_EQ(identity.name, "");
    ASSERT_TRUE(first.events.until(fakehost::is<ViewerEvent::Connected>));
    auto pinned = hosts();
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_EQ(pinned[0].hedef, host.address());
    EXPECT_EQ(pinned[0].fp, host.fingerprint());
    EXPECT_EQ(pinned[0].ad, host.address());
    host.close_all("bitti");
    ASSERT_TRUE(first.events.closed());

    cihazlar::adlandir(host.fingerprint(), "Ofis");
    auto second = fakehost::start(fakehost::viewer_config(), host.address(), options("parola"));
    ASSERT_TRUE(second.events.until(fakehost::is<ViewerEvent::Connected>));
    const auto again = second.events.all<ViewerEvent::DeviceIdentity>().at(0);
    EXPECT_TRUE(again.known);
    EXPECT_EQ(again.name, "Ofis");
    EXPECT_EQ(hosts().size(), 1u);
    host.close_all("bitti");
    EXPECT_TRUE(second.events.closed());
}

// Hosts that never got as far as accepting us leave no pin: a refusal, a
// host that skips pairing, one without or with a forged tag, one with no
// certificate at all (through the seam: TLS always presents one).
TEST(Pinning, HostsThatFailTheHandshakeAreNeverRemembered) {
    struct Case {
        const char* what;
        Script script;
        bool no_certificate;
        std::string reason;
    };
    Script refusing;
    refusing.refuse = [](std::uint32_t) { return std::optional<std::string>("Parola hatalı"); };
    Script skip;
    skip.password = "parola";
    skip.pairing = fakehost::Pairing::Skip;
    Script no_tag;
    no_tag.password = "parola";
    no_tag.pairing = fakehost::Pairing::NoTag;
    Script forged;
    forged.password = "parola";
    forged.pairing = fakehost::Pairing::ForgedTag;
    Script plain;
    plain.password = "parola";
    const Case cases[] = {
        {"refusal", refusing, false, "Parola hatalı"},
        {"skipped pairing", skip, false, kMitm},
        {"missing tag", no_tag, false, kMitm},
        {"forged tag", forged, false, kMitm},
        {"no certificate", plain, true, kMitm},
    };
    for (const auto& c : cases) {
        fakehost::Home home;
        FakeHost host(c.script);
        auto timing = fakehost::fast_timing();
        if (c.no_certificate)
            timing.peer_certificates = [](const net::Connection&) { return std::vector<std::vector<std::uint8_t>>{}; };
        auto s = fakehost::start(fakehost::viewer_config(), host.address(), options("parola"), timing);
        auto reason = s.events.closed();
        ASSERT_TRUE(reason) << c.what;
        EXPECT_EQ(*reason, c.reason) << c.what;
        EXPECT_TRUE(hosts().empty()) << c.what;
        if (c.no_certificate) {
            // Refused before the control stream: no password was ever offered.
            EXPECT_EQ(s.events.count<ViewerEvent::DeviceIdentity>(), 0u);
            for (const auto& v : host.visits()) EXPECT_EQ(v.version, 0u);
        }
    }
}

// A target remembered with another key: without trust the window hears
// KeyChanged, the host sees the close reason, the session ends with the
// warning and the old pin stays; with trust the session goes on and the new
// key replaces the old one.
TEST(Pinning, AChangedKeyIsRefusedUnlessTheUserTrustsIt) {
    fakehost::Home home;
    Script script;
    script.password = "parola";
    FakeHost host(script);
    const std::string old_fp = "AAAA-BBBB-CCCC-DDDD";
    cihazlar::hatirla(gunluk::Rol::Host, host.address(), old_fp, "Eski ofis");

    auto refused = fakehost::start(fakehost::viewer_config(), host.address(), options("parola"));
    auto reason = refused.events.closed();
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, kWarning);
    const auto changed = refused.events.all<ViewerEvent::KeyChanged>();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].received, host.fingerprint());
    EXPECT_EQ(changed[0].remembered, old_fp);
    EXPECT_EQ(changed[0].name, "Eski ofis");
    EXPECT_EQ(refused.events.count<ViewerEvent::DeviceIdentity>(), 0u);
    // A connection closed this early can end before the host's endpoint
    // hands it out; when the host did get it, it heard why.
    host.wait_for([](const auto& v) { return v.size() == 1 && v[0].closed; }, std::chrono::seconds(3));
    for (const auto& v : host.visits()) {
        ASSERT_TRUE(v.closed);
        EXPECT_EQ(v.closed->code, 0u);
        EXPECT_EQ(v.closed->reason, "cihaz anahtari degisti");
        EXPECT_EQ(v.version, 0u);
    }
    ASSERT_EQ(hosts().size(), 1u);
    EXPECT_EQ(hosts()[0].fp, old_fp);

    auto trusted = fakehost::start(fakehost::viewer_config(), host.address(), options("parola", true));
    ASSERT_TRUE(trusted.events.until(fakehost::is<ViewerEvent::Connected>));
    EXPECT_EQ(trusted.events.count<ViewerEvent::KeyChanged>(), 0u);
    const auto identity = trusted.events.all<ViewerEvent::DeviceIdentity>().at(0);
    EXPECT_FALSE(identity.known);
    EXPECT_EQ(identity.name, "");
    ASSERT_EQ(hosts().size(), 1u);
    EXPECT_EQ(hosts()[0].fp, host.fingerprint());
    host.close_all("bitti");
    EXPECT_TRUE(trusted.events.closed());
}

// Trusting a new key on an attempt that then fails keeps the old pin.
TEST(Pinning, AFailedTrustAttemptKeepsTheOldPin) {
    fakehost::Home home;
    Script script;
    script.password = "dogru";
    FakeHost host(script);
    cihazlar::hatirla(gunluk::Rol::Host, host.address(), "AAAA-BBBB-CCCC-DDDD", "Eski");
    auto s = fakehost::start(fakehost::viewer_config(), host.address(), options("yanlis", true));
    auto reason = s.events.closed();
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "Parola hatalı");
    ASSERT_EQ(hosts().size(), 1u);
    EXPECT_EQ(hosts()[0].fp, "AAAA-BBBB-CCCC-DDDD");
}

}  // namespace
