// The viewer against the real host, run as a second process without an X
// display: by address on loopback (password, approval, key pinning), and by ID
// through the stand-in server program, all three inside a fresh network
// namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/stores/cihazlar.hpp"
#include "core/viewer/tests/metinler.hpp"
#include "core/viewer/tests/fake_host.hpp"
#include "core/viewer/tests/in_namespace.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace viewertest;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;
using viewer::ViewerEvent;


// A program of the test, its output read by line, its errors kept in `err`.
std::unique_ptr<Child> start(std::vector<std::string> argv, testsupport::EnvChanges env, const std::string& input,
                             const fs::path& err) {
    // Errors go to a file of their own, so the lines the tests match by prefix hold nothing but
    // the program's standard output.
    testsupport::ChildOptions o;
    o.env = std::move(env);
    o.input = input;
    o.out_pipe = true;
    o.err = err;
    return std::make_unique<Child>(std::move(argv), std::move(o));
}

// Only for failure messages: each line gets its own newline, so {"a", "b"} becomes "a\nb\n" and an
// empty list an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The host's settings folder: no server unless one is given.
void write_host_config(const fs::path& home, const nlohmann::json& extra = nlohmann::json::object()) {
    // The folder has to exist before the stream opens, since an ofstream creates no folders and
    // would fail silently. RealHost also puts its error file here, so this runs before the host
    // starts.
    fs::create_directories(home);
    nlohmann::json j = {{"server", ""}, {"display_name", "Gerçek host"}};
    // Keys in `extra` replace the defaults and new ones are added: given {"server", address}, the
    // empty server is overwritten while display_name stays.
    j.update(extra);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a host process is started on it.
    std::ofstream(home / "config.json") << j.dump(2);
}

// One host process on its own settings folder.
struct RealHost {
    RealHost(const fs::path& home, const std::string& password, const std::string& approve = "all",
             std::uint16_t port = 0) {
        // The password travels as a line on standard input, not as an argument. Port 0 leaves the
        // choice to the system, which is why the real port is read back from the output below.
        child = start({ZX_REAL_HOST, "--port", std::to_string(port), "--approve", approve},
                      {{"ZELTRIX_HOME", home.string()}}, password + "\n", home / "host.err");
        auto f = child->line_starting("PARMAK ", 10s);
        auto p = child->line_starting("PORT ", 10s);
        // Throwing here keeps a test from running on with an empty fingerprint or port 0; the
        // message carries what the host wrote to its errors.
        if (!f || !p) throw std::runtime_error("host did not start: " + child->errors());
        fingerprint = *f;
        // `port` alone would be the constructor's parameter, which may still be 0; the member
        // takes the port the host reported, and address() depends on that.
        this->port = static_cast<std::uint16_t>(std::stoul(*p));
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    std::unique_ptr<Child> child;
    std::string fingerprint;
    std::uint16_t port = 0;
};

struct Scene {
    Scene() { env.kaldir("DISPLAY").kaldir("WAYLAND_DISPLAY").kaldir("ZELTRIX_FORCE_RELAY"); }
    testsupport::GeciciKlasor dir;
    testsupport::Ortam env;
    fs::path path(const std::string& name) const { return dir.yol() / name; }
};

// nullopt means that no password is offered at all, which is the case where the host's user is
// asked. Every other option keeps its default.
viewer::ConnectOptions password_only(std::optional<std::string> password) {
    viewer::ConnectOptions o;
    o.password = std::move(password);
    return o;
}

cihazlar::Tanima pin_of(const std::string& target, const std::string& fingerprint) {
    return cihazlar::tani(gunluk::Rol::Host, target, fingerprint);
}

// Each helper demands its own alternative instead of negating the other, so a result that is
// neither new nor known fails both expectations.
bool is_new(const cihazlar::Tanima& t) { return std::holds_alternative<cihazlar::Tanima::Yeni>(t.v); }
bool is_known(const cihazlar::Tanima& t) { return std::holds_alternative<cihazlar::Tanima::Bilinen>(t.v); }

// Ends a connected session from the viewer's side and checks that it closed once, with the
// viewer's own reason. A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
void close_session(fakehost::Started& s) {
    s.handle.send(viewer::ViewerCmd{viewer::ViewerCmd::Close{}});
    auto reason = s.events.closed();
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "Bağlantı kapatıldı");
    EXPECT_EQ(s.events.count<ViewerEvent::Closed>(), 1u);
}

// By address, with the host's password right or wrong; the host is only
// remembered once it accepted the viewer.
TEST(RealHostByAddress, ThePasswordDecides) {
    Scene scene;
    write_host_config(scene.path("host"));
    RealHost host(scene.path("host"), "dogru-parola");
    const std::string addr = host.address();
    const std::string route = "doğrudan IP (" + addr + ")";

    struct Case {
        const char* offered;
        std::optional<std::string> refusal;
    };
    // The wrong one first: a single mistake must not lock the right one out.
    const Case cases[] = {
        {"yanlis-parola", "Parola hatalı"},
        {" dogru-parola ", std::nullopt},
    };
    // Both cases meet the same host process, so the second shows its state after a failed attempt,
    // while each gets a Home of its own. The accepted password has a space at either end, which
    // must not matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        fakehost::Home home;
        auto s = fakehost::start(fakehost::viewer_config(), addr, password_only(c.offered));
        if (c.refusal) {
            auto reason = s.events.closed();
            ASSERT_TRUE(reason);
            EXPECT_EQ(*reason, *c.refusal);
            EXPECT_EQ(s.events.count<ViewerEvent::Connected>(), 0u);
            EXPECT_TRUE(is_new(pin_of(addr, host.fingerprint)));
            continue;
        }
        ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>))
            << testing::PrintToString(s.events.statuses());
        // The whole list is compared, so an extra or missing status before Connected fails as
        // well.
        EXPECT_EQ(s.events.statuses(), (std::vector<std::string>{addr + " adresine bağlanılıyor…",
                                                                 "Kimlik doğrulanıyor… (" + route + ")"}));
        EXPECT_EQ(s.events.all<ViewerEvent::Connected>().at(0).route, route);
        // A correct password admits the viewer by itself; the host's user must not be asked on top
        // of it.
        EXPECT_EQ(s.events.count<ViewerEvent::AwaitingApproval>(), 0u);
        auto session = host.child->line_starting("OTURUM ", 10s);
        ASSERT_TRUE(session) << joined(host.child->lines());
        EXPECT_TRUE(is_known(pin_of(addr, host.fingerprint)));
        close_session(s);
        EXPECT_TRUE(host.child->line_starting("BITTI ", 10s)) << joined(host.child->lines());
    }
}

// Without a password the host's user decides; a refusal leaves no pin.
TEST(RealHostByAddress, WithoutAPasswordTheHostsUserDecides) {
    struct Case {
        const char* answer;
        bool admitted;
    };
    // The answer is fixed on the host's command line, so each case needs a new host and a new
    // scene.
    for (const auto& c : {Case{"all", true}, Case{"none", false}}) {
        SCOPED_TRACE(c.answer);
        Scene scene;
        write_host_config(scene.path("host"));
        RealHost host(scene.path("host"), "host-parolasi", c.answer);
        fakehost::Home home;
        auto s = fakehost::start(fakehost::viewer_config(), host.address(), password_only(std::nullopt));
        ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::AwaitingApproval>))
            << testing::PrintToString(s.events.statuses());
        ASSERT_TRUE(host.child->line_starting("ONAY ", 10s)) << joined(host.child->lines());
        // Nothing is remembered while the host's user has not answered yet
        // or has refused.
        if (!c.admitted) {
            auto reason = s.events.closed();
            ASSERT_TRUE(reason);
            EXPECT_EQ(*reason, "Uzak kullanıcı bağlantıyı reddetti");
            EXPECT_EQ(s.events.count<ViewerEvent::Connected>(), 0u);
            // The refusal arrives as the reason of Closed, not as a status, so the last status is
            // still the one about waiting.
            EXPECT_EQ(s.events.statuses().back(), "Uzak kullanıcının onayı bekleniyor…");
            EXPECT_TRUE(is_new(pin_of(host.address(), host.fingerprint)));
            continue;
        }
        ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>));
        EXPECT_EQ(s.events.all<ViewerEvent::Connected>().at(0).route, "doğrudan IP (" + host.address() + ")");
        EXPECT_TRUE(host.child->line_starting("OTURUM ", 10s));
        EXPECT_TRUE(is_known(pin_of(host.address(), host.fingerprint)));
        close_session(s);
    }
}

// The host comes back on the same address with a fresh key: the viewer
// refuses it and keeps the old pin until its user chooses to trust the new
// key.
TEST(RealHostByAddress, AChangedHostKeyIsRefusedUntilTrusted) {
    Scene scene;
    fakehost::Home home;
    write_host_config(scene.path("host-a"));
    // Held by pointer so that this host can be stopped and released halfway through; its address,
    // fingerprint and port are copied because they are needed after that.
    auto first = std::make_unique<RealHost>(scene.path("host-a"), "parola");
    const std::string addr = first->address();
    const std::string old_fp = first->fingerprint;
    const std::uint16_t port = first->port;
    {
        auto s = fakehost::start(fakehost::viewer_config(), addr, password_only("parola"));
        ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>));
        close_session(s);
    }
    // The first host must be gone before the second asks for the same port.
    EXPECT_EQ(first->child->stop(), 0);
    first.reset();

    write_host_config(scene.path("host-b"));
    // The old port keeps the address, and so the pin's key, the same, while the separate folder
    // gives the host another key. The two assertions below make sure of both, as the rest would
    // prove nothing otherwise.
    RealHost second(scene.path("host-b"), "parola", "all", port);
    ASSERT_EQ(second.port, port);
    ASSERT_NE(second.fingerprint, old_fp);
    {
        // The password is right, so only the changed key can be the cause of this refusal.
        auto s = fakehost::start(fakehost::viewer_config(), addr, password_only("parola"));
        auto reason = s.events.closed();
        ASSERT_TRUE(reason);
        EXPECT_EQ(*reason, kWarning);
        const auto changed = s.events.all<ViewerEvent::KeyChanged>();
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].received, second.fingerprint);
        EXPECT_EQ(changed[0].remembered, old_fp);
        EXPECT_EQ(s.events.count<ViewerEvent::Connected>(), 0u);
        // Being warned must not replace the pin: the old fingerprint is still the known one.
        EXPECT_TRUE(is_known(pin_of(addr, old_fp)));
    }
    {
        auto options = password_only("parola");
        options.trust_new_key = true;
        auto s = fakehost::start(fakehost::viewer_config(), addr, options);
        ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>));
        EXPECT_TRUE(is_known(pin_of(addr, second.fingerprint)));
        close_session(s);
    }
    // The refused attempt never reached a session on the new host.
    const auto lines = second.child->lines();
    // rfind with position 0 matches only at the start of the line. At most one is expected, not
    // exactly one, because nothing here waited for the trusted session's line to be read.
    auto sessions = std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("OTURUM ", 0) == 0; });
    EXPECT_LE(sessions, 1) << joined(lines);
}

// ---- by ID inside a network namespace ------------------------------------------

struct ServerScene : Scene {
    // The order is fixed: the server's port and fingerprint are known only once it runs, the
    // host's settings need both, and a viewer can look up the ID only after the host has
    // registered.
    ServerScene() {
        server = start({ZX_SUNUCU, "--port", "0", "--relay-port", "0", "--data-dir", path("sunucu").string(),
                        "--request-log", log_path().string()},
                       {}, "", path("sunucu.err"));
        auto port = server->line_starting("UDP portu: ", 10s);
        // Only the relay line's presence matters here; its port is not used further.
        auto relay = server->line_starting("relay portu: ", 2s);
        auto pin = server->line_starting("parmak izi: ", 2s);
        if (!port || !relay || !pin) throw std::runtime_error("stand-in did not start: " + server->errors());
        address = "127.0.0.1:" + *port;
        fingerprint = *pin;
        write_host_config(path("host"), {{"id", "123456789"}, {"server", address}, {"server_fingerprint", fingerprint}});
        host = std::make_unique<RealHost>(path("host"), "parola");
        // The registration line may have been read already while RealHost waited for its port, so
        // the collected lines are searched before waiting for a new one.
        const auto& seen = host->child->lines();
        const bool registered = std::any_of(seen.begin(), seen.end(),
                                            [](const std::string& l) { return l.rfind("DURUM 1 ", 0) == 0; });
        if (!registered && !host->child->line_starting("DURUM 1 ", 15s))
            throw std::runtime_error("host not registered: " + joined(host->child->lines()));
    }
    fs::path log_path() const { return path("istekler.jsonl"); }
    // Reads the whole log afresh on every call, so it can be polled while the server is still
    // writing. Parsing without exceptions lets a half-written last line be skipped instead of
    // ending the test.
    std::vector<nlohmann::json> log_events(const std::string& olay) const {
        std::vector<nlohmann::json> out;
        std::istringstream in(testsupport::dosya_oku(log_path()));
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_discarded() && j.value("olay", "") == olay) out.push_back(std::move(j));
        }
        return out;
    }
    bool link_closed_with_done() const {
        // The defaults count against a match: an entry without `kod` reads as 1 and one without
        // `neden` as empty, so neither passes for a finished link.
        for (const auto& e : log_events("baglanti_kapandi"))
            if (e.value("neden", "") == "done" && e.value("kod", 1) == 0) return true;
        return false;
    }
    config::Config viewer_config() const {
        auto c = fakehost::viewer_config();
        c.server = address;
        c.server_fingerprint = fingerprint;
        return c;
    }

    std::unique_ptr<Child> server;
    std::string address;
    std::string fingerprint;
    // Declared after `server`, hence destroyed before it: the host goes away while its server is
    // still there.
    std::unique_ptr<RealHost> host;
};

TEST(RealHostById, TheServerFindsTheHostAndTheRouteIsReported) {
    // Outside the namespace the test hands itself to run_this_test and returns; everything below
    // runs only inside.
    if (!innetns::inside()) return innetns::run_this_test();
    struct Case {
        bool force_relay;
        const char* password;
    };
    for (const auto& c : {Case{false, "parola"}, Case{true, "parola"}, Case{false, "yanlis"}}) {
        SCOPED_TRACE(std::string(c.force_relay ? "relay " : "direct ") + c.password);
        ServerScene scene;
        // Set after the scene has started the server and the host, whose environments are already
        // fixed, and before the viewer starts in this process. So only the viewer is told to use
        // the relay.
        if (c.force_relay) scene.env.koy("ZELTRIX_FORCE_RELAY", "1");
        fakehost::Home home;
        auto s = fakehost::start(scene.viewer_config(), "123 456 789", password_only(c.password), viewer::Timing{});
        if (std::string(c.password) != "parola") {
            auto reason = s.events.closed(30s);
            ASSERT_TRUE(reason);
            EXPECT_EQ(*reason, "Parola hatalı") << "host: " << scene.host->child->errors()
                                                << testing::PrintToString(s.events.statuses());
            EXPECT_TRUE(is_new(pin_of("123456789", scene.host->fingerprint)));
            // The server writes its log in another process, so the entry is polled for. It is
            // expected after a wrong password too, since the server's part was done by then.
            EXPECT_TRUE(testutil::eventually([&] { return scene.link_closed_with_done(); }));
            continue;
        }
        ASSERT_TRUE(s.events.until(fakehost::is<ViewerEvent::Connected>, 30s))
            << testing::PrintToString(s.events.statuses());
        const auto statuses = s.events.statuses();
        ASSERT_EQ(statuses.size(), 4u) << testing::PrintToString(statuses);
        EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 3), kServerSteps);
        const auto route = s.events.all<ViewerEvent::Connected>().at(0).route;
        EXPECT_EQ(statuses[3], "Kimlik doğrulanıyor… (" + route + ")");
        if (c.force_relay) {
            EXPECT_EQ(route, "sunucu relay");
        } else {
            // Only the prefix is compared, because the address inside the parentheses differs from
            // run to run.
            EXPECT_EQ(route.rfind("doğrudan P2P (", 0), 0u) << route;
        }
        auto session = scene.host->child->line_starting("OTURUM ", 10s);
        ASSERT_TRUE(session) << joined(scene.host->child->lines());
        EXPECT_TRUE(testutil::eventually([&] { return scene.link_closed_with_done(); }));
        bool viewer_probe = false;
        for (const auto& p : scene.log_events("probe")) viewer_probe |= p.value("rol", "") == "viewer";
        // The viewer's probe is required on the direct route only; with the relay forced the check
        // passes either way.
        EXPECT_TRUE(viewer_probe || c.force_relay);
        EXPECT_TRUE(is_known(pin_of("123456789", scene.host->fingerprint)));
        close_session(s);
    }
}

}  // namespace
