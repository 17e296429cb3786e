// The target a window types, the frame slot, the status reporter and the
// promise of viewer::connect: it returns at once and every session ends with
// exactly one Closed, last.
#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/base/dil.hpp"
#include "core/base/text.hpp"
#include "core/stores/config_util.hpp"
#include "core/viewer/tests/fake_host.hpp"
#include "tests/support/wait.hpp"

namespace {

using viewer::Target;
using viewer::ViewerEvent;

TEST(Target, ReadsIdsAndAddressesAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<Target> want;  // nothing: refused with `kind`
        const char* label_or_kind;
    };
    const Case cases[] = {
        {"123 456 789", Target{Target::Id{"123456789"}}, "123 456 789"},
        {"123-456-789", Target{Target::Id{"123456789"}}, "123 456 789"},
        {"123456789", Target{Target::Id{"123456789"}}, "123 456 789"},
        {" 12-3 45 6789 ", Target{Target::Id{"123456789"}}, "123 456 789"},
        {"\t123456789\n", Target{Target::Id{"123456789"}}, "123 456 789"},
        {"  ofis.example:9000 ", Target{Target::Addr{"ofis.example:9000"}}, "ofis.example:9000"},
        {"\u00a0192.168.1.20\u2003", Target{Target::Addr{"192.168.1.20"}}, "192.168.1.20"},
        {"10.0.0.1:5", Target{Target::Addr{"10.0.0.1:5"}}, "10.0.0.1:5"},
        {"0.0.0.0:65535", Target{Target::Addr{"0.0.0.0:65535"}}, "0.0.0.0:65535"},
        {"localhost", Target{Target::Addr{"localhost"}}, "localhost"},
        {"pc-3.ev.lan.", Target{Target::Addr{"pc-3.ev.lan."}}, "pc-3.ev.lan."},
        {"123456789a", Target{Target::Addr{"123456789a"}}, "123456789a"},
        {"ab_c.example", Target{Target::Addr{"ab_c.example"}}, "ab_c.example"},
        // Nothing typed.
        {"", std::nullopt, "viewer.target_empty"},
        {" \u2003 ", std::nullopt, "viewer.target_empty"},
        // Digits that are not nine: a mistyped ID, never a number address.
        {"12345", std::nullopt, "viewer.target_id"},
        {"12345678", std::nullopt, "viewer.target_id"},
        {"1234567890", std::nullopt, "viewer.target_id"},
        {"123 456 78", std::nullopt, "viewer.target_id"},
        {" - ", std::nullopt, "viewer.target_id"},
        // Malformed addresses, the resolver's other IPv4 forms among them.
        {"123.456.789", std::nullopt, "viewer.target_address"},
        {"127.1", std::nullopt, "viewer.target_address"},
        {"2130706433:7000", std::nullopt, "viewer.target_address"},
        {"0x7f.1", std::nullopt, "viewer.target_address"},
        {"0x7F000001", std::nullopt, "viewer.target_address"},
        {"010.0.0.1", std::nullopt, "viewer.target_address"},
        {"1.2.3.4.5", std::nullopt, "viewer.target_address"},
        {"256.1.1.1", std::nullopt, "viewer.target_address"},
        {"1.2.3.4:", std::nullopt, "viewer.target_address"},
        {"1.2.3.4:0", std::nullopt, "viewer.target_address"},
        {"1.2.3.4:65536", std::nullopt, "viewer.target_address"},
        {"1.2.3.4:+80", std::nullopt, "viewer.target_address"},
        {"ofis:port", std::nullopt, "viewer.target_address"},
        {"ofis:1:2", std::nullopt, "viewer.target_address"},
        {"a..b", std::nullopt, "viewer.target_address"},
        {"-ofis", std::nullopt, "viewer.target_address"},
        {"ofis-.lan", std::nullopt, "viewer.target_address"},
        {"ofis pc", std::nullopt, "viewer.target_address"},
        {"ağ.example", std::nullopt, "viewer.target_address"},
        {"::1", std::nullopt, "viewer.target_address"},
        {"[::1]:7000", std::nullopt, "viewer.target_address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        const auto t = Target::parse(c.text);
        if (c.want) {
            ASSERT_TRUE(t) << t.error().to_string();
            EXPECT_EQ(*t, *c.want);
            EXPECT_EQ(t->label(), c.label_or_kind);
        } else {
            ASSERT_FALSE(t) << t->label();
            EXPECT_EQ(t.error().kind(), c.label_or_kind);
            EXPECT_FALSE(t.error().message().empty());
        }
    }
    EXPECT_EQ(Target::parse("123-456-789")->text(), "123456789");
    EXPECT_EQ(Target::parse(" 10.0.0.1:5 ")->text(), "10.0.0.1:5");
}

// A text with its ASCII digits written in the digit set starting at `zero`
// (U+0030, Arabic-Indic U+0660 or Extended Arabic-Indic U+06F0).
std::string in_digits(std::string_view ascii, char32_t zero) {
    std::string out;
    for (char c : ascii) {
        if (c < '0' || c > '9') {
            out += c;
            continue;
        }
        const char32_t d = zero + char32_t(c - '0');
        if (d < 0x80) {
            out += char(d);
        } else {
            out += char(0xC0 | (d >> 6));
            out += char(0x80 | (d & 0x3F));
        }
    }
    return out;
}

// A right-to-left word's letters reversed, as they stand on screen.
std::string reversed_letters(std::string_view word) {
    std::vector<std::string> letters;
    for (std::size_t i = 0; i < word.size();) {
        std::size_t n = 1;
        while (i + n < word.size() && (static_cast<unsigned char>(word[i + n]) & 0xC0) == 0x80) ++n;
        letters.emplace_back(word.substr(i, n));
        i += n;
    }
    std::string out;
    for (auto it = letters.rbegin(); it != letters.rend(); ++it) out += *it;
    return out;
}

// A Persian keyboard types Extended Arabic-Indic digits, an Arabic one may
// type Arabic-Indic ones: an ID, an address or a port written in any of the
// three digit sets is the target its values name (the same saved target
// too), is refused as the ASCII form would be and quoted as it was typed,
// and stands whole and in its written order in a right-to-left line.
TEST(Target, DigitsOfEveryScriptReadAsTheirValues) {
    struct Case {
        const char* ascii;
        std::optional<Target> want;  // nothing: refused with `label_or_kind`
        const char* label_or_kind;
    };
    const Case cases[] = {
        {"155 555 556", Target{Target::Id{"155555556"}}, "155 555 556"},
        {" 155-555-556 ", Target{Target::Id{"155555556"}}, "155 555 556"},
        {"127.0.0.1:21118", Target{Target::Addr{"127.0.0.1:21118"}}, "127.0.0.1:21118"},
        {"10.0.0.5", Target{Target::Addr{"10.0.0.5"}}, "10.0.0.5"},
        {"ofis-2.lan:7000", Target{Target::Addr{"ofis-2.lan:7000"}}, "ofis-2.lan:7000"},
        {"12345", std::nullopt, "viewer.target_id"},
        {"1.2.3.4:65536", std::nullopt, "viewer.target_address"},
        {"010.0.0.1", std::nullopt, "viewer.target_address"},
        {"127.1", std::nullopt, "viewer.target_address"},
    };
    const std::string word = "\u0645\u0644\u0641";  // an Arabic word before the target
    for (const char32_t zero : {U'0', char32_t(0x0660), char32_t(0x06F0)}) {
        for (const auto& c : cases) {
            const std::string written = in_digits(c.ascii, zero);
            SCOPED_TRACE("'" + written + "'");
            const auto t = Target::parse(written);
            if (!c.want) {
                ASSERT_FALSE(t) << t->label();
                EXPECT_EQ(t.error().kind(), c.label_or_kind);
                // The refusal quotes the target as it was typed, in its own digits.
                const std::string typed(core::trim(written));
                EXPECT_NE(t.error().message().find(typed), std::string::npos) << t.error().message();
                if (zero != U'0') {
                    EXPECT_EQ(t.error().message().find(c.ascii), std::string::npos) << t.error().message();
                }
                continue;
            }
            ASSERT_TRUE(t) << t.error().to_string();
            EXPECT_EQ(*t, *c.want);
            EXPECT_EQ(t->label(), c.label_or_kind);
            EXPECT_EQ(config::norm_target(written), config::norm_target(c.ascii));
            const std::string shown(core::trim(written));
            EXPECT_EQ(dil::bidi_duzelt(word + " " + shown), shown + " " + reversed_letters(word));
            EXPECT_EQ(dil::bidi_duzelt(shown + " " + word), reversed_letters(word) + " " + shown);
        }
    }
}

// The number forms the resolver reads as 127.0.0.1 are refused before
// anything is sent, also when such a target was built without parse: a UDP
// socket on 127.0.0.1 that sees the valid form's first datagram sees none
// from them.
TEST(Target, RefusedAddressSendsNothing) {
    fakehost::Home home;
    // A UDP socket on 127.0.0.1 and whether anything came to it.
    struct Socket {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::string port;
        Socket() {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof sa;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
                port = std::to_string(ntohs(sa.sin_port));
        }
        ~Socket() { ::close(fd); }
        bool arrived() const {
            char buf[2048];
            bool any = false;
            while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) any = true;
            return any;
        }
    };
    auto start = [](const Target& target) {
        return viewer::connect(testutil::rt(), fakehost::viewer_config(), target, {}, [] {}, fakehost::fast_timing());
    };
    {
        const Socket control;
        ASSERT_FALSE(control.port.empty());
        auto session = start(Target{Target::Addr{"127.0.0.1:" + control.port}});
        EXPECT_TRUE(testsupport::eventually([&] { return control.arrived(); }))
            << "the valid form must reach the socket, or this test sees nothing";
    }

    const Socket socket;
    ASSERT_FALSE(socket.port.empty());
    for (const char* host : {"2130706433", "127.1", "0x7f.1", "0x7f000001", "0177.0.0.1", "127.0.0.01"}) {
        const std::string text = std::string(host) + ":" + socket.port;
        SCOPED_TRACE(text);
        EXPECT_FALSE(Target::parse(text));
        auto session = start(Target{Target::Addr{text}});
        fakehost::Events events{std::move(session.events), {}, {}};
        const std::string reason = events.closed().value_or("(no end)");
        EXPECT_NE(reason.find(text), std::string::npos) << reason;
        EXPECT_FALSE(socket.arrived());
    }
}

TEST(FrameSlot, FirstPictureAppearsWithSeqOneAndTheOldBufferComesBack) {
    viewer::FrameSlot slot;
    EXPECT_FALSE(slot.copy());
    EXPECT_EQ(slot.seq.load(), 0u);

    viewer::FrameSlot::Picture first{std::vector<std::uint8_t>(2 * 4 * 1, 0x11), 2, 1, 7};
    slot.publish(first);
    EXPECT_EQ(slot.seq.load(), 1u);
    auto shown = slot.copy();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->rgba, std::vector<std::uint8_t>(8, 0x11));
    EXPECT_EQ(shown->host_seq, 7u);
    EXPECT_TRUE(first.rgba.empty());

    viewer::FrameSlot::Picture second{std::vector<std::uint8_t>(3 * 4 * 2, 0x22), 3, 2, 8};
    slot.publish(second);
    EXPECT_EQ(slot.seq.load(), 2u);
    // The decoder gets the previous picture's buffer to fill next.
    EXPECT_EQ(second.rgba, std::vector<std::uint8_t>(8, 0x11));
    EXPECT_EQ(slot.copy()->width, 3u);
}

TEST(FrameSlot, AWindowThatSeesANewSeqFindsAWholePicture) {
    viewer::FrameSlot slot;
    std::atomic<bool> stop{false};
    std::thread decoder([&] {
        viewer::FrameSlot::Picture p;
        for (std::uint8_t i = 1; !stop; ++i) {
            const std::uint32_t w = 1 + i % 7;
            p.rgba.assign(std::size_t(w) * 4 * 3, i);
            p.width = w;
            p.height = 3;
            p.host_seq = i;
            slot.publish(p);
        }
    });
    std::uint64_t last = 0;
    for (int n = 0; n < 20000; ++n) {
        const auto seq = slot.seq.load(std::memory_order_acquire);
        if (seq == last) continue;
        last = seq;
        auto pic = slot.copy();
        ASSERT_TRUE(pic);
        ASSERT_EQ(pic->rgba.size(), std::size_t(pic->width) * 4 * pic->height);
        ASSERT_TRUE(std::all_of(pic->rgba.begin(), pic->rgba.end(),
                                [&](std::uint8_t b) { return b == static_cast<std::uint8_t>(pic->host_seq); }));
    }
    stop = true;
    decoder.join();
}

TEST(StatusCallback, SendsTheTextThenRepaintsAndIgnoresAGoneWindow) {
    auto [tx, rx] = core::channel<ViewerEvent>();
    std::vector<std::string> order;
    auto status = viewer::status_callback(tx, [&] {
        // The repaint comes after the event is already waiting.
        auto got = rx.try_recv();
        order.push_back(got ? std::get<ViewerEvent::Status>(got->v).text : "<nothing>");
    });
    status("Sunucuya bağlanılıyor…");
    status("Bağlantı kuruluyor…");
    EXPECT_EQ(order, (std::vector<std::string>{"Sunucuya bağlanılıyor…", "Bağlantı kuruluyor…"}));

    { auto gone = std::move(rx); }
    int repaints = 0;
    auto orphan = viewer::status_callback(tx, [&] { ++repaints; });
    orphan("x");
    EXPECT_EQ(repaints, 1);
}

// Sessions that never connect, for every reason an attempt can fail before
// the host is reached: connect returns at once, the window hears Closed with
// the reason exactly once, last, and commands after that are dropped.
TEST(Connect, ReturnsAtOnceAndASessionThatNeverConnectsEndsWithOneClosed) {
    fakehost::Home home;
    // A port nobody listens on: a UDP socket bound and closed again.
    std::uint16_t dead_port;
    {
        auto s = net::bind_udp(0);
        ASSERT_TRUE(s);
        dead_port = s->local_endpoint()->port();
    }
    struct Case {
        std::string target;
        std::string server;
        std::string reason_prefix;
    };
    const Case cases[] = {
        {"123 456 789", "", "ID ile bağlanmak için sunucu gerekir (config.json'da server ya da kurum kurulum dosyası); doğrudan IP de kullanılabilir"},
        {"127.0.0.1:" + std::to_string(dead_port), "",
         "127.0.0.1:" + std::to_string(dead_port) + " adresine bağlanılamadı: "},
    };
    for (const auto& c : cases) {
        auto cfg = fakehost::viewer_config();
        cfg.server = c.server;
        auto timing = fakehost::fast_timing();
        timing.rendezvous.race.direct = std::chrono::milliseconds(500);
        const auto before = std::chrono::steady_clock::now();
        auto s = fakehost::start(cfg, c.target, {}, timing);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200)) << c.target;

        auto reason = s.events.closed();
        ASSERT_TRUE(reason) << c.target;
        EXPECT_EQ(reason->rfind(c.reason_prefix, 0), 0u) << *reason;
        // Nothing follows Closed: the channel ends once the session let go.
        auto after = s.events.rx.recv_timeout(std::chrono::seconds(5));
        EXPECT_EQ(after.status, core::RecvStatus::Closed) << c.target;
        EXPECT_EQ(s.events.count<ViewerEvent::Closed>(), 1u);
        EXPECT_GE(s.repaints->load(), 1);
        s.handle.send(viewer::ViewerCmd{viewer::ViewerCmd::Refresh{}});
        s.handle.input(proto::InputEvent{proto::InputEvent::ReleaseAll{}});
    }
}

}  // namespace
