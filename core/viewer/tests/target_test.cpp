// The target a window types, the frame slot, the status reporter and the
// promise of viewer::connect: it returns at once and every session ends with
// exactly one Closed, last.
#include <gtest/gtest.h>

#include <thread>

#include "core/viewer/tests/fake_host.hpp"

namespace {

using viewer::Target;
using viewer::ViewerEvent;

TEST(Target, ParsesIdsAndAddresses) {
    struct Case {
        const char* text;
        Target want;
        const char* label;
    };
    const Case cases[] = {
        {"123 456 789", Target{Target::Id{"123456789"}}, "123 456 789"},
        {"123-456-789", Target{Target::Id{"123456789"}}, "123 456 789"},
        {"123456789", Target{Target::Id{"123456789"}}, "123 456 789"},
        {" 12-3 45 6789 ", Target{Target::Id{"123456789"}}, "123 456 789"},
        {"12345678", Target{Target::Addr{"12345678"}}, "12345678"},
        {"1234567890", Target{Target::Addr{"1234567890"}}, "1234567890"},
        {"123456789a", Target{Target::Addr{"123456789a"}}, "123456789a"},
        {"123.456.789", Target{Target::Addr{"123.456.789"}}, "123.456.789"},
        // A tab is white space, not one of the characters an ID may hold.
        {"\t123456789", Target{Target::Addr{"123456789"}}, "123456789"},
        {"  ofis.example:9000 ", Target{Target::Addr{"ofis.example:9000"}}, "ofis.example:9000"},
        {"\u00a0192.168.1.20\u2003", Target{Target::Addr{"192.168.1.20"}}, "192.168.1.20"},
        {"", Target{Target::Addr{""}}, ""},
        {" - ", Target{Target::Addr{"-"}}, "-"},
    };
    for (const auto& c : cases) {
        const Target t = Target::parse(c.text);
        EXPECT_EQ(t, c.want) << "'" << c.text << "'";
        EXPECT_EQ(t.label(), c.label) << "'" << c.text << "'";
    }
    EXPECT_EQ(Target::parse("123-456-789").text(), "123456789");
    EXPECT_EQ(Target::parse(" 10.0.0.1:5 ").text(), "10.0.0.1:5");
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
