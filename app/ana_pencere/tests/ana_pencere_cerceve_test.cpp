// The main window's frame driven headless on a moved clock: what host
// events do to its lists, the notices' and transfers' lifetimes, the
// access poll's interval, the repaint delays, and the modal dialogs' order,
// keys and clicks.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <nlohmann/json.hpp>

#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/ana_pencere_adimlar.hpp"
#include "app/ortak/brand.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "core/main_ui/tablolar.hpp"
#include "core/base/dil.hpp"
#include "tests/support/ortam.hpp"
#include "qor-cizici/tests/destek.hpp"
#include "qor-cizici/yazilim/render.hpp"

namespace {

using namespace std::chrono_literals;
using main_ui::Clock;
using qor_cizici::ViewportCommand;

// A window record without a host behind it, a context, and a clock the test
// moves; every frame is one pass of the context.
class Frame : public ::testing::Test {
protected:
    Frame() {
        ::setenv("ZELTRIX_HOME", dir_.yol().c_str(), 1);
        // The test keeps the sending end and the window gets the receiving one, so send() plays
        // the host's part.
        auto [tx, rx] = core::channel<host::HostEvent>();
        events = std::move(tx);
        app = std::make_unique<main_ui::MainApp>(host::HostHandle(nullptr), std::move(rx), config::Config{});
        // The window asks for the time through this function, so moving `t` between frames is all
        // it takes to age notices, transfers and requests.
        app->now = [this] { return t; };
        // Counts as an access check made just now; the poll stays quiet until `t` has moved more
        // than 3 s on.
        app->perms_checked_at = t;
        // There is no host to answer, so answers are collected here: the request's id, with the
        // permissions granted or nothing for a refusal.
        app->answer_request = [this](std::uint64_t id, std::optional<proto::SessionPerms> p) {
            answers.emplace_back(id, p);
        };
        ctx = qor_cizici::Context::create();
        // The theme goes into this context's ImGui style; the context that was current before is
        // put back, so the fixture leaves no trace in it.
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx.imgui());
        brand::apply_theme(ctx);
        ImGui::SetCurrentContext(prev);
        frame();  // the font atlas
    }
    ~Frame() override { ::unsetenv("ZELTRIX_HOME"); }

    // One pass in the order a real window has: the hook sees the raw input first, then the
    // interface is built from it. The screen is 1000 pt wide, which the fixed positions in the
    // tests rely on.
    qor_cizici::FrameOutput frame(std::vector<qor_cizici::Event> input = {}, bool close = false) {
        qor_cizici::RawInput in;
        in.screen_rect = qor_cizici::Rect{{0, 0}, {1000, height}};
        in.events = std::move(input);
        in.focused = true;
        // A default event on the root viewport is the window's close request.
        if (close) in.viewports[qor_cizici::kRootViewport].events.push_back({});
        app->raw_input_hook(ctx, in);
        auto out = ctx.run(in, [&](qor_cizici::Ui& ui) { app->ui(ui); });
        // Texture changes build on one another, so each frame's are kept in order even though most
        // tests never draw.
        textures.push_back(out.textures_delta);
        return out;
    }
    static qor_cizici::Event key(qor_cizici::Key k, bool pressed = true) {
        return {qor_cizici::Event::Key{k, std::nullopt, pressed, false, {}}};
    }
    // Press and release at a point, over three frames.
    void click(float x, float y) {
        // The pointer arrives a frame before the press, so the item under it is already hovered
        // when the button goes down; the click completes with the release.
        frame({{qor_cizici::Event::PointerMoved{{x, y}}}});
        frame({{qor_cizici::Event::PointerButton{{x, y}, 0, true, {}}}});
        frame({{qor_cizici::Event::PointerButton{{x, y}, 0, false, {}}}});
    }
    // Makes the test's context current and leaves it so; the value serves to work out where a
    // dialog's buttons stand.
    ImVec2 spacing() {
        ImGui::SetCurrentContext(ctx.imgui());
        return ImGui::GetStyle().ItemSpacing;
    }
    void send(host::HostEvent e) { ASSERT_TRUE(events.send(std::move(e))); }
    // Asks for view, input and clipboard together, so a test can take one away and see the other
    // two survive.
    static host::HostEvent request(std::uint64_t id, std::string name = "Ayşe") {
        auto r = std::make_shared<host::ApprovalRequest>();
        r->id = id;
        r->viewer_name = std::move(name);
        r->perms.view = r->perms.input = r->perms.clipboard = true;
        return {host::HostEvent::ApprovalRequest{r}};
    }
    // An empty `current` with `done` equal to `total` reports the end of a transfer. With a file
    // name, or with counts that differ, the transfer still runs.
    static host::HostEvent progress(std::uint64_t id, std::uint64_t done, std::uint64_t total, std::string current,
                                    bool out = true) {
        return {host::HostEvent::FileProgress{id, "rapor", std::move(current), done, total, out}};
    }
    std::vector<std::string> notice_texts() const {
        std::vector<std::string> v;
        for (const auto& n : app->notices) v.push_back(n.text);
        return v;
    }

    testsupport::GeciciKlasor dir_;
    float height = 700;
    // Starts at the real time but moves only when a test adds to it, so the limits can be met to
    // the millisecond.
    Clock::time_point t = Clock::now();
    core::Sender<host::HostEvent> events;
    std::unique_ptr<main_ui::MainApp> app;
    qor_cizici::Context ctx;
    std::vector<std::pair<std::uint64_t, std::optional<proto::SessionPerms>>> answers;
    // Every frame's texture changes, for a renderer that draws them later.
    std::vector<qor_cizici::TexturesDelta> textures;
};

TEST_F(Frame, ARequestBringsTheWindowForwardWithFourCommandsInOrder) {
    send(request(7));
    const auto out = frame();
    ASSERT_EQ(out.viewport_commands.size(), 4u);
    auto* visible = std::get_if<ViewportCommand::Visible>(&out.viewport_commands[0].v);
    auto* minimized = std::get_if<ViewportCommand::Minimized>(&out.viewport_commands[1].v);
    auto* attention = std::get_if<ViewportCommand::RequestUserAttention>(&out.viewport_commands[3].v);
    ASSERT_TRUE(visible && minimized && attention);
    EXPECT_TRUE(visible->visible);
    EXPECT_FALSE(minimized->minimized);
    EXPECT_TRUE(std::holds_alternative<ViewportCommand::Focus>(out.viewport_commands[2].v));
    EXPECT_TRUE(attention->critical);
    ASSERT_EQ(app->approvals.size(), 1u);
    EXPECT_EQ(app->approvals[0].arrived, t);
    // The permissions being edited start out equal to those the viewer asked for.
    EXPECT_EQ(app->approvals[0].perms, app->approvals[0].proposed);
}

TEST_F(Frame, ARequestersSelfChosenNamesAreOneShortLineAndTransfersStayBounded) {
    // Holds a direction override, a line break with a tab, and far more letters than fit, along
    // with marks that imitate the window's own wording for a known device.
    const std::string crafted = "Ali\u202e \u00b7 macOS \u2713 bilinen cihaz\n\t" + std::string(500, 'x');
    auto e = request(7, crafted);
    auto& r = *std::get<host::HostEvent::ApprovalRequest>(e.v).request;
    // The event hands out a pointer to const, but request() created the object as non-const, so
    // changing it here is well defined.
    const_cast<host::ApprovalRequest&>(r).device_name = "cihaz\r\n" + std::string(200, 'y');
    send(std::move(e));
    // Sends 2000 different ids before a single frame, so the limit on held transfers has to work
    // within one batch of events.
    for (std::uint64_t i = 0; i < 2000; ++i) send(progress(100 + i, 1, 10, "a\nb" + std::string(400, 'z')));
    frame();
    ASSERT_EQ(app->approvals.size(), 1u);
    // The override is gone and the line break with its tab has become one space. That leaves 28
    // characters, and 11 letters and the ellipsis bring the name to 40. The detail below comes out
    // the same way: 6 + 33 + 1.
    const std::string shown = "Ali \u00b7 macOS \u2713 bilinen cihaz " + std::string(40 - 29, 'x') + "…";
    EXPECT_EQ(app->approvals[0].name, shown);
    EXPECT_EQ(app->approvals[0].detail, "cihaz " + std::string(33, 'y') + "…");
    EXPECT_EQ(app->transfers.size(), main_ui::kMaxOverlayTransfers);
    for (const auto& [id, t] : app->transfers) EXPECT_EQ(t.current.find('\n'), std::string::npos);
}

TEST_F(Frame, HostEventTable) {
    host::HostEvent::SessionStarted started{"Ayşe", "doğrudan", "fp", "dizüstü", "", {}, 5, proto::Platform::Linux};
    // The steps run on one record, each from where the last one ended. On a clock starting at 0,
    // the first notice goes at 5.000 s and the second begins then; the second goes in the frame at
    // 14.998 s, so the third stays through 19.997 s and goes at 19.998 s. A notice's 5 s therefore
    // start when it is shown and not when it arrives. Transfer 6, last heard of at 4.999 s, goes
    // at 14.999 s.
    struct Step {
        const char* name;
        std::vector<host::HostEvent> events;
        // Added to the clock before the step's events are sent, so those events carry the new
        // time.
        std::chrono::milliseconds advance;
        std::vector<std::uint64_t> approvals;
        std::vector<std::uint64_t> transfers;
        std::vector<std::string> notices;  // all held, oldest first
    } steps[] = {
        {"two requests keep their order", {request(1), request(2)}, 0ms, {1, 2}, {}, {}},
        {"a closed id removes only its request", {{host::HostEvent::ApprovalClosed{1}}}, 0ms, {2}, {}, {}},
        {"an unknown session's end adds nothing", {{host::HostEvent::SessionEnded{99, "kapandı"}}}, 0ms, {2}, {}, {}},
        {"an ending-only transfer adds nothing", {progress(3, 10, 10, "")}, 0ms, {2}, {}, {}},
        {"a finished count with a current file still runs", {progress(4, 10, 10, "a/b.txt")}, 0ms, {2}, {4}, {}},
        {"a session start says who", {{started}}, 0ms, {2}, {4}, {"Ayşe bu cihaza bağlandı"}},
        {"information is shown as sent", {{host::HostEvent::Info{"{} %s ham"}}}, 0ms, {2}, {4},
         {"Ayşe bu cihaza bağlandı", "{} %s ham"}},
        {"a known session's end says why", {{host::HostEvent::SessionEnded{5, "izleyici kapattı"}}}, 0ms, {2}, {4},
         {"Ayşe bu cihaza bağlandı", "{} %s ham", "Ayşe bağlantısı sona erdi (izleyici kapattı)"}},
        {"a known transfer's end says which way", {progress(4, 10, 10, "")}, 0ms, {2}, {},
         {"Ayşe bu cihaza bağlandı", "{} %s ham", "Ayşe bağlantısı sona erdi (izleyici kapattı)",
          "Kopyalandı (bu bilgisayardan gönderildi): rapor"}},
        {"a failed transfer leaves without a notice",
         {progress(7, 1, 10, "a"), {host::HostEvent::FileProgress::ended_failed(7, true)}}, 0ms, {2}, {},
         {"Ayşe bu cihaza bağlandı", "{} %s ham", "Ayşe bağlantısı sona erdi (izleyici kapattı)",
          "Kopyalandı (bu bilgisayardan gönderildi): rapor"}},
        {"the first notice shown for 4.999 s stays", {progress(6, 1, 10, "", false)}, 4999ms, {2}, {6},
         {"Ayşe bu cihaza bağlandı", "{} %s ham", "Ayşe bağlantısı sona erdi (izleyici kapattı)",
          "Kopyalandı (bu bilgisayardan gönderildi): rapor"}},
        {"at 5 s it goes and the next one's 5 s begin", {}, 1ms, {2}, {6},
         {"{} %s ham", "Ayşe bağlantısı sona erdi (izleyici kapattı)", "Kopyalandı (bu bilgisayardan gönderildi): rapor"}},
        {"a transfer silent for 9.999 s stays; the second notice has had its 5 s", {}, 9999ms - 1ms, {2}, {6},
         {"Ayşe bağlantısı sona erdi (izleyici kapattı)", "Kopyalandı (bu bilgisayardan gönderildi): rapor"}},
        {"at 10 s it goes without a notice", {}, 1ms, {2}, {},
         {"Ayşe bağlantısı sona erdi (izleyici kapattı)", "Kopyalandı (bu bilgisayardan gönderildi): rapor"}},
        {"the third shown for 4.999 s stays", {}, 4998ms, {2}, {},
         {"Ayşe bağlantısı sona erdi (izleyici kapattı)", "Kopyalandı (bu bilgisayardan gönderildi): rapor"}},
        {"then the last has its turn", {}, 1ms, {2}, {}, {"Kopyalandı (bu bilgisayardan gönderildi): rapor"}},
        {"and goes after its 5 s", {}, 5s, {2}, {}, {}},
    };
    for (const auto& s : steps) {
        t += s.advance;
        for (const auto& e : s.events) send(e);
        frame();
        std::vector<std::uint64_t> a, tr;
        for (const auto& p : app->approvals) a.push_back(p.id);
        for (const auto& [id, x] : app->transfers) tr.push_back(id);
        EXPECT_EQ(a, s.approvals) << s.name;
        EXPECT_EQ(tr, s.transfers) << s.name;
        EXPECT_EQ(notice_texts(), s.notices) << s.name;
    }
    // A closed host channel leaves everything as it was.
    events = core::Sender<host::HostEvent>();
    // The assignment above dropped the sending end the test held, which closes the channel; the
    // request still waiting must survive that.
    frame();
    EXPECT_EQ(app->approvals.size(), 1u);
}

// Notices come one at a time, oldest first, each for its 5 s: two that
// arrive together (the settings and the identity set aside in one start)
// are both read.
TEST_F(Frame, NoticesAreShownOneAtATimeOldestFirst) {
    app->notify("birinci");
    app->notify("ikinci");
    frame();
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx.imgui());
    ImGuiWindow* pill = ImGui::FindWindowByName("##notice");
    ASSERT_NE(pill, nullptr);
    // The 1000 pt window has a 226 pt sidebar, so the centre of the page is (226 + 1000) / 2 =
    // 613, which is where 500 + 113 comes from.
    EXPECT_TRUE(pill->Active);
    // The pill stands 113 pt right of the bottom centre, 24 pt up, as wide
    // as the text shown in bold 14 pt and its 16 pt margins.
    EXPECT_NEAR(pill->Pos.x + pill->Size.x / 2, 500 + 113, 1);
    EXPECT_NEAR(pill->Pos.y + pill->Size.y, 700 - 24, 1);
    ImFont* bold = kit::font(ctx, kit::kBold, 14);
    ASSERT_NE(bold, nullptr);
    const float second = bold->CalcTextSizeA(14, FLT_MAX, 0, "ikinci").x;
    const float first = bold->CalcTextSizeA(14, FLT_MAX, 0, "birinci").x;
    // The width is how the test tells which notice is shown; with two equally wide texts the
    // checks below would prove nothing.
    ASSERT_NE(second, first);
    struct Step {
        std::chrono::milliseconds advance;
        float width;  // of the text shown; 0 for no pill
    } steps[] = {{0ms, first}, {4999ms, first}, {1ms, second}, {4999ms, second}, {1ms, 0}};
    // After 4999 ms the first text still stands, 1 ms later the second takes over with a full 5 s
    // of its own, and at 10 s in total the pill is gone.
    for (const Step& s : steps) {
        t += s.advance;
        frame();
        ImGui::SetCurrentContext(ctx.imgui());
        if (s.width == 0) {
            EXPECT_TRUE(app->notices.empty());
            // ImGui keeps a window's record after it is no longer drawn, so the pointer stays
            // usable and Active tells whether the last frame drew it.
            EXPECT_FALSE(pill->Active) << "no notice left, no pill";
        } else {
            EXPECT_TRUE(pill->Active);
            // The 32 is the 16 pt margin on both sides of the text.
            EXPECT_FLOAT_EQ(pill->Size.x, s.width + 32) << (s.width == first ? "birinci" : "ikinci");
        }
    }
    ImGui::SetCurrentContext(prev);
}

// A notice longer than the page wraps inside it: the pill keeps to the
// central panel within its 26 pt margins, in both directions of reading,
// and grows in height instead.
TEST_F(Frame, ALongNoticeWrapsInsideThePage) {
    // The run of 40 letters offers no space to break at, which makes the path the hard case for
    // wrapping.
    const std::string path = "/home/ayse/.config/zeltrix/" + std::string(40, 'k') + "/config.json";
    for (const char* lang : {"de", "ar"}) {
        dil::baslat(lang);
        app->notices.clear();
        app->notify(dil::bicimle(dil::t("{} size ait değildi; kullanılmadı, {} olarak kenara alındı"),
                                 {path, path + ".yabanci"}));
        // The second frame lets the pill settle on the size its wrapped text needs before it is
        // measured.
        frame();
        frame();
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx.imgui());
        ImGuiWindow* pill = ImGui::FindWindowByName("##notice");
        ASSERT_NE(pill, nullptr);
        const bool rtl = dil::bilgi(dil::etkin()).sagdan_sola;
        // Read from right to left, the sidebar changes sides: the page spans 0 to 774 instead of
        // 226 to 1000. With the 26 pt margins the pill must lie within 26 to 748, or within 252 to
        // 974.
        const float page_min = rtl ? 0 : 226, page_max = rtl ? 1000 - 226 : 1000;
        EXPECT_GE(pill->Pos.x, page_min + 26) << lang;
        EXPECT_LE(pill->Pos.x + pill->Size.x, page_max - 26) << lang;
        EXPECT_GT(pill->Size.y, 2 * 14 + 18) << lang << ": the text takes more than one line";
        EXPECT_NEAR(pill->Pos.y + pill->Size.y, 700 - 24, 1) << lang;
        ImGui::SetCurrentContext(prev);
    }
    // The language belongs to the whole process, so it is put back for the tests that follow.
    dil::baslat("tr");
}

TEST_F(Frame, TheAccessPollRunsOnlyWhenMoreThanThreeSecondsPassed) {
    int probes = 0;
    app->permission_probe = [&] {
        ++probes;
        // The order is screen, input, microphone; the mixed values would expose a swap of input
        // with either neighbour.
        return std::array<bool, 3>{true, false, true};
    };
    t += 3000ms;
    frame();
    EXPECT_EQ(probes, 0) << "exactly 3 s is not enough";
    t += 1ms;
    frame();
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(app->screen_ok);
    EXPECT_FALSE(app->input_ok);
    EXPECT_TRUE(app->mic_ok);
    // The last check now lies in the future. The negative difference must count as not yet due
    // instead of wrapping into a huge one.
    t -= 10s;
    frame();
    EXPECT_EQ(probes, 1) << "a clock reading earlier skips the poll";
}

TEST_F(Frame, RepaintComesAfter150msWithTransfersElse400) {
    EXPECT_EQ(frame().repaint_delay, std::chrono::nanoseconds(400ms));
    // The file name is empty but 1 of 2 is not finished, so this counts as a running transfer and
    // shortens the delay.
    send(progress(1, 1, 2, ""));
    EXPECT_EQ(frame().repaint_delay, std::chrono::nanoseconds(150ms));
    // A request on screen asks for 500 ms at the latest, which the 150 ms
    // and 400 ms of the frame already meet.
    send(request(3));
    frame();  // a new window settles its size in a second pass at once
    EXPECT_EQ(frame().repaint_delay, std::chrono::nanoseconds(150ms));
    // The request alone: its countdown's 500 ms, met by the frame's 400 ms.
    events = core::Sender<host::HostEvent>();
    // Ten silent seconds remove the transfer, while the request still has 50 of its 60 s, so only
    // the request is left to set the pace.
    t += 10s;
    EXPECT_EQ(frame().repaint_delay, std::chrono::nanoseconds(400ms));
}

// ---- dialogs ----------------------------------------------------------------

// Opens one of the six dialogs; a second frame puts it on top.
struct DialogCase {
    const char* name;
    // The name under which the modal stack lists the dialog; a request's is "approval" followed by
    // its id.
    const char* id;
    bool escape_cancels;
    std::function<void(main_ui::MainApp&)> open;
    std::function<bool(const main_ui::MainApp&)> open_now;
};

// The cases follow the stack from bottom to top, which lets a test open them one after another and
// expect the newest on top. Each `open` touches only its own dialog's state.
std::vector<DialogCase> dialog_cases() {
    return {
        {"connect", "baglan", true,
         [](auto& a) { a.connect_dialog = main_ui::ConnectDialog{"123456789", "Ofis", "", "", false, false, false, 0}; },
         [](const auto& a) { return a.connect_dialog.has_value(); }},
        {"device", "cihaz", true, [](auto& a) { a.device_dialog = main_ui::DeviceDialog{}; },
         [](const auto& a) { return a.device_dialog.has_value(); }},
        {"device deletion", "cihaz-sil", true,
         [](auto& a) {
             // The device has to exist: a delete key that matches no device is cleared without
             // showing a dialog.
             config::SavedDevice d;
             d.key = "k1";
             d.name = "Ofis";
             d.target = "123456789";
             a.config.devices = {d};
             a.device_delete_key = "k1";
         },
         [](const auto& a) { return a.device_delete_key.has_value(); }},
        {"sign-in", "kurum-giris", true, [](auto& a) { a.org_login = main_ui::SignInDialog{}; },
         [](const auto& a) { return a.org_login.has_value(); }},
        {"team-book deletion", "ortak-sil", true,
         [](auto& a) {
             // As with a device, the entry must be in the book, or the key below it would be
             // dropped as stale.
             proto::DefterKaydi e;
             e.anahtar = "e1";
             e.ad = "Sunucu";
             e.hedef = "987654321";
             a.team_book.kayitlar = {e};
             a.team_book_delete_key = "e1";
         },
         [](const auto& a) { return a.team_book_delete_key.has_value(); }},
        {"incoming request", "approval9", false,
         [](auto& a) {
             main_ui::PendingApproval p;
             p.id = 9;
             p.name = "Ali";
             // Arriving now gives the request its full 60 s, so it cannot run out during the test.
             p.arrived = a.now();
             a.approvals = {p};
         },
         [](const auto& a) { return !a.approvals.empty(); }},
    };
}

// Escape cancels every dialog as its "Vazgeç" would, and answers no one's
// incoming request.
TEST_F(Frame, EscapeCancelsEveryDialogButTheIncomingRequest) {
    for (const auto& c : dialog_cases()) {
        c.open(*app);
        frame();
        // Compares the whole list, so a dialog left over from the previous case fails here too.
        ASSERT_EQ(app->modals.shown(), std::vector<std::string>{c.id}) << c.name;
        frame({key(qor_cizici::Key::Escape)});
        EXPECT_EQ(c.open_now(*app), !c.escape_cancels) << c.name;
        // Without the release the key would still be down in the next case, and its Escape would
        // not be a fresh press.
        frame({key(qor_cizici::Key::Escape, false)});
        // Clear for the next case.
        app->connect_dialog.reset();
        app->device_dialog.reset();
        app->device_delete_key.reset();
        app->org_login.reset();
        app->team_book_delete_key.reset();
        app->approvals.clear();
        frame();
    }
    EXPECT_TRUE(answers.empty()) << "Escape answers no request";
    // The one device is the entry that the device deletion case put there; clearing the key above
    // does not remove it.
    EXPECT_EQ(app->config.devices.size(), 1u) << "a cancelled deletion deletes nothing";
    EXPECT_TRUE(app->team_book.silinen.empty()) << "a cancelled deletion deletes nothing";
}

TEST_F(Frame, ClicksOnTheBackdropDoNothing) {
    // Nothing is closed between the cases, so the dialogs pile up: each is clicked around while
    // the earlier ones lie beneath it, and after the loop all six are open.
    for (const auto& c : dialog_cases()) {
        c.open(*app);
        frame();
        // The sidebar's corner and the far right edge: the backdrop covers both.
        click(5, 5);
        click(995, 350);
        EXPECT_TRUE(c.open_now(*app)) << c.name;
        ASSERT_FALSE(app->modals.shown().empty());
        EXPECT_EQ(app->modals.shown().back(), c.id) << c.name << " is on top";
    }
    EXPECT_TRUE(answers.empty());
    // All six at once: table order is bottom to top.
    EXPECT_EQ(app->modals.shown(),
              (std::vector<std::string>{"baglan", "cihaz", "cihaz-sil", "kurum-giris", "ortak-sil", "approval9"}));
}

TEST_F(Frame, StaleDeleteKeysClearWithoutADialog) {
    // Neither key matches an entry, as when the entry vanished before its deletion was confirmed.
    app->device_delete_key = "yok";
    app->team_book_delete_key = "yok";
    frame();
    EXPECT_FALSE(app->device_delete_key);
    EXPECT_FALSE(app->team_book_delete_key);
    EXPECT_TRUE(app->modals.shown().empty());
}

TEST_F(Frame, TheDeviceDialogsDeleteShowsItsConfirmationInTheSameFrame) {
    // In the usual 700 pt the dialog could need scrolling, and the button's position worked out
    // from its bottom edge would be wrong.
    height = 1000;  // the whole dialog without scrolling
    config::SavedDevice d;
    d.key = "k1";
    d.name = "Ofis";
    d.target = "123456789";
    main_ui::change_settings(*app, [&](config::Config& seeded) { seeded.devices = {d}; });
    main_ui::DeviceDialog dd;
    dd.key = "k1";
    dd.name = "Ofis";
    dd.target = "123456789";
    app->device_dialog = dd;
    frame();
    // The dialog's size settles in its second frame, and the click position is derived from that
    // size.
    frame();
    const auto r = app->modals.frame_of("cihaz");
    ASSERT_TRUE(r);
    EXPECT_LT(r->max.y, 1000 - 24);
    // "Sil" starts the last row (38 pt high, then the 16 pt margin).
    const float gap = spacing().y;
    // From the left edge, the 22 pt margin and 12 pt into the button. From the bottom edge, up
    // past the 16 pt margin, the item gap and the 38 pt row, then 12 pt down into that row.
    const float x = r->min.x + 22 + 12, y = r->max.y - 16 - gap - 38 + 12;
    frame({{qor_cizici::Event::PointerMoved{{x, y}}}});
    frame({{qor_cizici::Event::PointerButton{{x, y}, 0, true, {}}}});
    frame({{qor_cizici::Event::PointerButton{{x, y}, 0, false, {}}}});
    EXPECT_FALSE(app->device_dialog) << "the device dialog closed";
    EXPECT_EQ(app->device_delete_key, std::optional<std::string>("k1"));
    // Both are listed because the device dialog had already been drawn when its button was
    // clicked; the confirmation comes later in the order and was drawn in the same pass.
    EXPECT_EQ(app->modals.shown(), (std::vector<std::string>{"cihaz", "cihaz-sil"}))
        << "the confirmation came up in the frame of the click";
    frame();
    EXPECT_EQ(app->modals.shown(), std::vector<std::string>{"cihaz-sil"});
    EXPECT_EQ(app->config.devices.size(), 1u) << "nothing is deleted before it is confirmed";
}

TEST_F(Frame, OfThreeRequestsTheSecondComesUpWhenTheFirstIsAnswered) {
    send(request(1, "Bir"));
    send(request(2, "İki"));
    send(request(3, "Üç"));
    frame();
    frame();
    // All three requests are held, but only the oldest has a dialog.
    EXPECT_EQ(app->modals.shown(), std::vector<std::string>{"approval1"});
    // Switch "Pano" off, then "Kabul et" (the right column of the last row).
    const auto r = app->modals.frame_of("approval1");
    ASSERT_TRUE(r);
    // Two equal columns share the width left after the 24 pt margins on both sides and the gap
    // between them. At 448 pt wide with an 8 pt gap, each would be (448 - 48 - 8) / 2 = 196 pt.
    const float col = (r->width() - 48 - spacing().x) / 2;
    // The middle of the right column, and 21 pt above the 18 pt bottom margin, which lands inside
    // the button.
    const float accept_x = r->max.x - 24 - col / 2, accept_y = r->max.y - 18 - 21;
    app->approvals.front().perms.clipboard = false;  // as the switch would
    click(accept_x, accept_y);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, 1u);
    ASSERT_TRUE(answers[0].second);
    EXPECT_TRUE(answers[0].second->view);
    EXPECT_TRUE(answers[0].second->input);
    // The answer carries the permissions as edited in the dialog, not the ones the viewer asked
    // for.
    EXPECT_FALSE(answers[0].second->clipboard);
    frame();
    EXPECT_EQ(app->modals.shown(), std::vector<std::string>{"approval2"});
    ASSERT_EQ(app->approvals.size(), 2u);
    // "Reddet": the left column.
    frame();  // its size settles in its second frame
    const auto r2 = app->modals.frame_of("approval2");
    ASSERT_TRUE(r2);
    // The height worked out for the first dialog still holds, as the two requests differ only in
    // id and a short name.
    click(r2->min.x + 24 + col / 2, accept_y);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].first, 2u);
    EXPECT_FALSE(answers[1].second) << "a refusal carries no permissions";
}

TEST(ApprovalCountdown, SixtySecondsFromArrival) {
    const auto a = Clock::now();
    struct Case {
        // Elapsed time counts in whole seconds: 999 ms leaves 60, 1000 ms leaves 59, and 59,999 ms
        // still leaves 1. The result stays between 0 and 60, so a clock that reads before the
        // arrival gives 60 and not 65.
        std::chrono::milliseconds after;
        int left;
    } cases[] = {{0ms, 60}, {999ms, 60}, {1000ms, 59}, {59'999ms, 1}, {60'000ms, 0}, {61'000ms, 0}, {-5000ms, 60}};
    for (const auto& c : cases) EXPECT_EQ(main_ui::approval_remaining(a, a + c.after), c.left) << c.after.count();
}

TEST_F(Frame, TheWorkingPermissionsKeepViewAndOnlyTheHeadTakesThem) {
    send(request(4));
    frame();
    // `view` is left off on purpose; the check after the call shows that it is switched on
    // regardless.
    proto::SessionPerms working;
    working.input = true;
    // An empty answer means the dialog is still open: the edited permissions are written back to
    // the request and nothing is sent.
    main_ui::carry_out_approval(*app, 4, working, {});
    EXPECT_TRUE(app->approvals.front().perms.view);
    EXPECT_FALSE(app->approvals.front().perms.clipboard);
    EXPECT_TRUE(answers.empty());
    // This answer brings its own permissions, view alone, which differ from `working` by its
    // input; what is sent must be the answer's set.
    main_ui::ApprovalAnswer only_view{main_ui::ApprovalAnswer::Accept{}};
    std::get<main_ui::ApprovalAnswer::Accept>(only_view.v).perms.view = true;
    main_ui::carry_out_approval(*app, 4, working, only_view);
    EXPECT_TRUE(app->approvals.empty());
    ASSERT_EQ(answers.size(), 1u);
    proto::SessionPerms view_only;
    view_only.view = true;
    EXPECT_EQ(answers[0].second, view_only);
}

}  // namespace

namespace {

// A menu like the window's, without an icon on a bus.
main_ui::TrayState tray_without_bus() {
    using K = tray::MenuItem::Kind;
    main_ui::TrayState t;
    t.menu = std::make_shared<tray::Menu>(std::vector<tray::MenuItem>{
        {1, K::Item, "Başlatılıyor…", false, false},
        {2, K::Check, "a", true, false},
        {3, K::Check, "b", true, false},
        {4, K::Check, "c", true, false},
    });
    t.status_item = 1;
    t.check_items[0] = 2;
    t.check_items[1] = 3;
    t.check_items[2] = 4;
    t.update_state = std::make_shared<std::atomic<std::uint8_t>>(0);
    return t;
}

// An unknown id gives an empty label, which equals none of the texts expected below, so a missing
// item fails the test.
std::string label_of(const tray::Menu& m, std::int32_t id) {
    for (const auto& i : m.items())
        if (i.id == id) return i.label;
    return {};
}

TEST_F(Frame, TheMenuIsWrittenOnlyWhenSomethingChanged) {
    app->tray = tray_without_bus();
    app->config.id = "123456789";
    app->config.accept_incoming = true;
    app->config.server = "sunucu.ornek.org:21116";
    frame();
    const tray::Menu& m = *app->tray->menu;
    EXPECT_EQ(label_of(m, 1), "Sunucuya bağlanılıyor…");
    // The first frame has brought the menu in line with the settings; from here on the revision
    // moves only with further writes.
    const auto settled = m.revision();
    frame();
    frame();
    EXPECT_EQ(m.revision(), settled) << "nothing changed, nothing written";

    struct Step {
        const char* name;
        std::function<void()> change;
        std::string status;
        // How far the revision must move. Registering changes the status line alone and the
        // clipboard switch its check mark alone, one write each; turning sharing off changes both,
        // which makes two.
        int writes;
    } steps[] = {
        {"registered", [&] { send({host::HostEvent::Status{"Çevrimiçi", true}}); }, "Bağlantıya hazır · ID 123 456 789", 1},
        {"same status again", [&] { send({host::HostEvent::Status{"Çevrimiçi", true}}); }, "Bağlantıya hazır · ID 123 456 789", 0},
        {"clipboard off", [&] { app->config.clipboard_sync = !app->config.clipboard_sync; }, "Bağlantıya hazır · ID 123 456 789", 1},
        {"sharing off", [&] { app->config.accept_incoming = false; }, "Paylaşım kapalı", 2},
    };
    for (const auto& s : steps) {
        // Taken anew for each step, so the difference counts that step's writes and not the sum.
        const auto before = m.revision();
        s.change();
        frame();
        EXPECT_EQ(label_of(m, 1), s.status) << s.name;
        EXPECT_EQ(int(m.revision() - before), s.writes) << s.name;
    }
}

TEST_F(Frame, CloseHidesWithAMenuIconAndIsLeftAloneWithout) {
    auto out = frame({}, true);
    // The window issues no command of its own here, so nothing holds the close back.
    EXPECT_TRUE(out.viewport_commands.empty()) << "without an icon the window closes";
    // With a menu to come back from, the same request must be cancelled first and the window
    // hidden after that.
    app->tray = tray_without_bus();
    out = frame({}, true);
    ASSERT_EQ(out.viewport_commands.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ViewportCommand::CancelClose>(out.viewport_commands[0].v));
    auto* v = std::get_if<ViewportCommand::Visible>(&out.viewport_commands[1].v);
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->visible);
    EXPECT_TRUE(frame().viewport_commands.empty()) << "a frame without a close request hides nothing";
}

TEST_F(Frame, OnlyACheckAskedForEndsInANoticeOfWhatItFound) {
    // A result becomes a notice only if it was asked for. A newer version outranks an error from
    // the same check, and with neither the notice says that the program is up to date.
    struct Check {
        bool asked;  // the menu's check item chosen before it ended
        std::optional<std::string> newer, error;
        std::optional<std::string> notice;
    };
    const std::string up_to_date = brand::BRAND().product_name + " güncel (0.3.1)";
    const std::vector<Check> checks{
        {false, "0.4.0", std::nullopt, std::nullopt},  // the thread's own schedule
        {true, "0.4.0", std::nullopt, "Yeni sürüm var: 0.4.0"},
        {true, std::nullopt, "zaman aşımı", "Sürüm denetlenemedi: sunucuya ulaşılamadı"},
        {true, "0.4.0", "zaman aşımı", "Yeni sürüm var: 0.4.0"},
        {true, std::nullopt, std::nullopt, up_to_date},
        {false, std::nullopt, "zaman aşımı", std::nullopt},
    };
    for (const auto& c : checks) {
        if (c.asked) {
            ASSERT_TRUE(app->tray_tx.send({tray::TrayCommand::CheckUpdates{}}));
        }
        // The window takes the menu's command in this frame, before any result is there, so the
        // request has to be remembered until the check ends.
        frame();
        EXPECT_TRUE(app->notices.empty()) << "nothing before the check ends";
        {
            // The fields and the counter change together under the lock, so a reader never pairs a
            // new count with an old result. The block releases it before the next frame runs.
            std::lock_guard lock(app->update_check->mu);
            app->update_check->newer_version = c.newer;
            app->update_check->error = c.error;
            // The counter is what marks a result as new: two checks that find the same thing still
            // count as two, and an unchanged count gives no second notice.
            ++app->update_check->checks;
        }
        frame();
        frame();  // the same count again gives nothing more
        const auto got = notice_texts();
        EXPECT_EQ(got, c.notice ? std::vector<std::string>{*c.notice} : std::vector<std::string>{})
            << "asked " << c.asked << ", newer " << c.newer.value_or("-") << ", error " << c.error.value_or("-");
        // Emptied by hand because the clock stands still in this test and the notice would never
        // run out.
        app->notices.clear();
    }
}

TEST_F(Frame, MenuCommandsShowTheWindowAndCopyOnlyTheThreeSwitches) {
    app->page = main_ui::Page::Cihazlar;
    app->settings_draft.display_name = "taslak";
    ASSERT_TRUE(app->tray_tx.send({tray::TrayCommand::Show{std::string("ayarlar")}}));
    auto out = frame();
    // One command fewer than for an incoming request: the user asked for the window, so no
    // attention is requested.
    ASSERT_EQ(out.viewport_commands.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ViewportCommand::Visible>(out.viewport_commands[0].v));
    EXPECT_TRUE(std::holds_alternative<ViewportCommand::Minimized>(out.viewport_commands[1].v));
    EXPECT_TRUE(std::holds_alternative<ViewportCommand::Focus>(out.viewport_commands[2].v));
    EXPECT_EQ(app->page, main_ui::Page::Ayarlar);
    // Opening the settings from the menu throws away the unsaved "taslak".
    EXPECT_EQ(app->settings_draft.display_name, app->config.display_name) << "the draft restarts from the live settings";
    app->page = main_ui::Page::Cihazlar;
    // A Show without a page brings the window forward and leaves the current page alone.
    ASSERT_TRUE(app->tray_tx.send({tray::TrayCommand::Show{}}));
    EXPECT_EQ(frame().viewport_commands.size(), 3u);
    EXPECT_EQ(app->page, main_ui::Page::Cihazlar) << "only \"ayarlar\" changes the page";
}

}  // namespace

namespace {

TEST_F(Frame, EnterInThePasswordFieldConnectsAndTheFieldHasTheFocusOnce) {
    // A program that cannot be found: the notice proves the launch was asked.
    app->viewer_launcher.executable = []() -> core::Result<std::string> { return tl::unexpected(core::Error("yok")); };
    main_ui::ConnectDialog d;
    d.target = "123456789";
    d.title = "Ofis";
    // Asks for the focus when the dialog first appears. The flag must clear itself, or the field
    // would take the focus back in each frame and no other field could be reached.
    d.focus_password = true;
    app->connect_dialog = d;
    frame();
    ASSERT_TRUE(app->connect_dialog);
    EXPECT_FALSE(app->connect_dialog->focus_password) << "asked once";
    // The focus requested in the first frame is in place after this one, so the text that follows
    // lands in the field.
    frame();
    frame({{qor_cizici::Event::Text{"gizli"}}});
    EXPECT_EQ(app->connect_dialog->password, "gizli") << "typing went to the password field";
    frame({key(qor_cizici::Key::Enter)});
    frame({key(qor_cizici::Key::Enter, false)});
    EXPECT_FALSE(app->connect_dialog);
    // The launcher's error ends up in the notice, which shows that Enter went all the way to
    // starting the viewer.
    EXPECT_EQ(notice_texts(), std::vector<std::string>{"Başlatılamadı: yok"});
}

TEST_F(Frame, SupportIsOfferedOnlyToALiveSupportOrAdminSession) {
    struct Case {
        const char* name;
        std::string token, role;
        std::uint64_t expiry;
        bool allowed;
    } cases[] = {
        {"support", "j", "destek", 2000, true},       {"admin", "j", "yonetici", 2000, true},
        {"user", "j", "kullanici", 2000, false},      {"role in capitals", "j", "DESTEK", 2000, false},
        {"expired", "j", "destek", 1000, false},      {"no token", "", "destek", 2000, false},
    };
    // The clock stands at 1000, so an expiry of 2000 is live and one of exactly 1000 already
    // counts as expired.
    app->wall_clock = [] { return std::uint64_t{1000}; };
    EXPECT_FALSE(main_ui::support_allowed(*app)) << "signed out";
    // A live token and one of the two roles are both needed, and the role is compared letter for
    // letter, so "DESTEK" does not pass.
    for (const auto& c : cases) {
        kurum::Oturum o;
        o.jeton = c.token;
        o.rol = c.role;
        o.bitis = c.expiry;
        app->org_session = o;
        EXPECT_EQ(main_ui::support_allowed(*app), c.allowed) << c.name;
    }
}

}  // namespace

namespace {

// Every frame through the CPU renderer, as the window's software path draws
// it: the last one's pixels (RGBA).
class Drawn : public Frame {
protected:
    // Turns one frame into pixels. Texture changes from frames that were not drawn are uploaded
    // first, in order, because the current frame may use glyphs that arrived with them.
    shell_test::Resim draw(std::vector<qor_cizici::Event> input = {}) {
        auto out = frame(std::move(input));
        // frame() has just stored this frame's changes too; they are removed here because render()
        // receives them separately, and they would otherwise be applied twice.
        textures.pop_back();
        for (auto& d : textures) renderer.set_textures(qor_cizici::premultiplied(std::move(d)));
        textures.clear();
        const auto delta = qor_cizici::premultiplied(std::move(out.textures_delta));
        const auto prims = qor_cizici::tessellate(out.draw_data);
        std::vector<std::uint32_t> px(std::size_t(1000) * std::size_t(height));
        const auto fill = ctx.panel_fill();
        // Starts from the opaque panel colour, as the window would. Red sits in the lowest byte,
        // the order in which the loop at the end takes the pixels apart.
        std::fill(px.begin(), px.end(),
                  std::uint32_t(fill.r) | std::uint32_t(fill.g) << 8 | std::uint32_t(fill.b) << 16 | 0xFF000000u);
        // The last two values are the highest column and row, one less than the width and height.
        software_backend::PixelTarget target{px.data(), px.size(), 1000, std::size_t(height), 999,
                                             std::size_t(height) - 1};
        renderer.render(target, prims, delta, out.pixels_per_point);
        shell_test::Resim r;
        r.w = 1000;
        r.h = int(height);
        r.rgba.resize(px.size() * 4);
        for (std::size_t i = 0; i < px.size(); ++i) {
            r.rgba[i * 4 + 0] = std::uint8_t(px[i]);
            r.rgba[i * 4 + 1] = std::uint8_t(px[i] >> 8);
            r.rgba[i * 4 + 2] = std::uint8_t(px[i] >> 16);
            r.rgba[i * 4 + 3] = 255;
        }
        return r;
    }
    // For the developer to look at, when ZELTRIX_GORUNTU_KLASORU is set.
    static void keep(const shell_test::Resim& img, const std::string& name) {
        shell_test::png_sakla(img, name);
    }
    // Lives as long as the fixture, since the textures it holds are needed by later frames that
    // bring only changes.
    software_backend::SoftwareRender renderer{software_backend::OutputOrder::Rgba};
};

TEST_F(Drawn, EachDialogOnItsBackdropWithTheBandOfItsColour) {
    const brand::Brand& b = brand::BRAND();
    struct Case {
        const char* name;
        std::function<void()> open;
        // Without a value the header has no band, and the check looks for the plain panel colour
        // instead.
        std::optional<main_ui::Rgb> band;  // top colour of the header band
    } cases[] = {
        {"baglan",
         [&] {
             main_ui::ConnectDialog d;
             d.target = "123456789";
             d.title = "Oda bilgisayarı";
             d.os = "windows";
             d.tint = 1;
             d.from_keychain = true;
             d.save_password = true;
             d.password = "gizli";
             app->connect_dialog = d;
         },
         main_ui::DEVICE_COLOURS[1].top},
        {"cihaz",
         [&] {
             main_ui::DeviceDialog d;
             d.key = "k";
             d.name = "Ofis";
             d.target = "987 654 321";
             d.os = "macos";
             d.tint = 2;
             d.has_saved_password = true;
             d.error = "Bu adres kütüphanede zaten kayıtlı.";
             app->device_dialog = d;
         },
         main_ui::DEVICE_COLOURS[2].top},
        {"kurum-giris",
         [&] {
             app->sign_in_methods = {proto::GirisYontemi::Parola, proto::GirisYontemi::Tarayici};
             app->org_login = main_ui::SignInDialog{};
             app->org_login->error = "Kullanıcı adı ya da parola hatalı";
         },
         std::nullopt},
        {"cihaz-sil",
         [&] {
             config::SavedDevice d;
             d.key = "k1";
             d.name = "Ofis";
             d.target = "1";
             main_ui::change_settings(*app, [&](config::Config& seeded) { seeded.devices = {d}; });
             app->device_delete_key = "k1";
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        app->connect_dialog.reset();
        app->device_dialog.reset();
        app->org_login.reset();
        app->device_delete_key.reset();
        c.open();
        // The first pass opens the dialog and settles its size; the image and the frame rectangle
        // are taken from the second.
        draw();
        const auto img = draw();
        keep(img, std::string(c.name) + ".png");
        const auto r = app->modals.frame_of(c.name);
        ASSERT_TRUE(r) << c.name;
        // Centred on the whole 1000 pt window and not on the page beside the sidebar.
        EXPECT_NEAR((r->min.x + r->max.x) / 2, 500, 1) << c.name << " is centred";
        // The backdrop leaves 155/255 of each channel of the sidebar, so a value of 200 would come
        // out as 122.
        const std::array<int, 3> dim_side{int(std::lround(b.panel.r * 155.0 / 255)),
                                          int(std::lround(b.panel.g * 155.0 / 255)),
                                          int(std::lround(b.panel.b * 155.0 / 255))};
        EXPECT_TRUE(shell_test::yakin(img.px(100, 650), dim_side, 3)) << c.name << ": the backdrop dims the sidebar";
        if (c.band) {
            // Two points below the top edge lies within the band near its top colour; the
            // tolerance of 6 allows for the shade changing further down.
            EXPECT_TRUE(shell_test::yakin(img.px(500, int(r->min.y) + 2), {c.band->r, c.band->g, c.band->b}, 6))
                << c.name << ": its band in the device's colour";
        } else {
            EXPECT_TRUE(shell_test::yakin(img.px(500, int(r->min.y) + 8), {b.panel.r, b.panel.g, b.panel.b}, 2))
                << c.name << ": a plain panel frame";
        }
    }
}

// Every dialog's rows start on the language's start side: in Arabic the
// button pairs swap columns and the rows run from the right edge.
TEST_F(Drawn, DialogRowsAreMirroredInARightToLeftLanguage) {
    // Switches on the record of where labelled items were drawn; son_kare() below reads an item's
    // rectangle from it.
    kit::kutular::bellekte_ac();
    struct Pair {
        const char* start;  // the item on the start side
        const char* other;
    };
    struct Case {
        const char* name;
        // Differs from the name only for the request, whose id in the modal stack carries the
        // request's number.
        const char* id;
        std::function<void()> open;
        std::vector<Pair> pairs;
        // Null where the check against the middle is not made; the order within the pairs then has
        // to show the mirroring.
        const char* start_item;  // an item that stands against the start edge
    };
    const Case cases[] = {
        {"baglan", "baglan",
         [&] {
             main_ui::ConnectDialog d;
             d.target = "123456789";
             d.title = "Oda bilgisayarı";
             d.tint = 1;
             app->connect_dialog = d;
         },
         {{"Vazgeç", "Bağlan"}}, nullptr},
        {"cihaz", "cihaz",
         [&] {
             main_ui::DeviceDialog d;
             d.key = "k";
             d.name = "Ofis";
             d.target = "987 654 321";
             app->device_dialog = d;
         },
         {{"Sil", "Vazgeç"}, {"Vazgeç", "Kaydet"}}, "Sil"},
        {"cihaz-sil", "cihaz-sil",
         [&] {
             config::SavedDevice d;
             d.key = "k1";
             d.name = "Ofis";
             d.target = "1";
             main_ui::change_settings(*app, [&](config::Config& seeded) { seeded.devices = {d}; });
             app->device_delete_key = "k1";
         },
         {{"Vazgeç", "Sil"}}, "Vazgeç"},
        {"kurum-giris", "kurum-giris",
         [&] {
             app->org_login = main_ui::SignInDialog{};
             // With the browser details present the dialog offers "Adresi aç", the one item
             // checked for this dialog.
             app->org_login->browser = main_ui::BrowserSignInDetails{"https://giris.example/kod", "ABCD-1234"};
         },
         {}, "Adresi aç"},
        {"ortak-sil", "ortak-sil",
         [&] {
             proto::DefterKaydi e;
             e.anahtar = "e1";
             e.ad = "Sunucu";
             e.hedef = "987654321";
             app->team_book.kayitlar = {e};
             app->team_book_delete_key = "e1";
         },
         {{"Vazgeç", "Sil"}}, "Vazgeç"},
        {"istek", "approval9",
         [&] {
             main_ui::PendingApproval p;
             p.id = 9;
             p.name = "Ali";
             p.fingerprint = "AB:CD:EF";
             p.proposed.input = p.proposed.clipboard = true;
             p.arrived = app->now();
             app->approvals = {p};
         },
         {{"Reddet", "Kabul et"}}, nullptr},
    };
    for (const char* lang : {"tr", "ar"}) {
        dil::baslat(lang);
        kit::install_fonts(ctx);
        const bool rtl = std::string(lang) == "ar";
        for (const auto& c : cases) {
            app->connect_dialog.reset();
            app->device_dialog.reset();
            app->org_login.reset();
            app->device_delete_key.reset();
            app->team_book_delete_key.reset();
            app->approvals.clear();
            c.open();
            // The image and the boxes are taken from the second pass, when the dialog has its
            // final size.
            draw();
            const auto img = draw();
            keep(img, std::string(lang) + "-" + c.name + ".png");
            const auto frame_rect = app->modals.frame_of(c.id);
            ASSERT_TRUE(frame_rect) << lang << " " << c.name;
            const float mid = (frame_rect->min.x + frame_rect->max.x) / 2;
            // Items are recorded under their translated text, so the Turkish label is translated
            // first. A missing item fails the test and yields an empty rectangle, so the remaining
            // checks still run.
            auto box = [&](const char* label) {
                auto r = kit::kutular::son_kare(dil::t(label));
                EXPECT_TRUE(r) << lang << " " << c.name << ": " << label;
                return r.value_or(qor_cizici::Rect{});
            };
            for (const Pair& p : c.pairs) {
                const auto a = box(p.start), b = box(p.other);
                // Compares the near edges, so the two items must not overlap: in Arabic the start
                // item's left edge lies beyond the other's right edge.
                if (rtl)
                    EXPECT_GT(a.min.x, b.max.x) << c.name << ": " << p.start << " right of " << p.other;
                else
                    EXPECT_LT(a.max.x, b.min.x) << c.name << ": " << p.start << " left of " << p.other;
            }
            if (c.start_item) {
                // The item must lie wholly in the half where the language begins, which the order
                // within a pair alone would not show.
                const auto a = box(c.start_item);
                if (rtl)
                    EXPECT_GT(a.min.x, mid) << c.name << ": " << c.start_item << " on the right";
                else
                    EXPECT_LT(a.max.x, mid) << c.name << ": " << c.start_item << " on the left";
            }
        }
    }
    // Later tests expect the Turkish texts again.
    dil::baslat("tr");
}

}  // namespace

namespace {

// One frame takes in all the events waiting, and the list of notices drops none of them.
TEST_F(Frame, ThousandsOfEventsInOneFrameKeepTheirOrder) {
    for (int i = 0; i < 5000; ++i) send({host::HostEvent::Info{std::to_string(i)}});
    frame();
    ASSERT_EQ(app->notices.size(), 5000u);
    // Stops at the first mismatch; a single lost event would otherwise report thousands of
    // failures.
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(app->notices[std::size_t(i)].text, std::to_string(i));
}

TEST(MenuCommandsWithAHost, ConfigChangedRefreshesTheWindowsCopyAndOnlyTheThreeSwitchesOfTheDraft) {
    testsupport::GeciciKlasor dir;
    ::setenv("ZELTRIX_HOME", dir.yol().c_str(), 1);
    config::Config cfg;
    cfg.direct_port = 0;
    cfg.direct_listen = false;
    auto started = host::start(**core::runtime(), cfg);
    ASSERT_TRUE(started) << started.error().to_string();
    auto [handle, events] = std::move(*started);
    main_ui::MainApp app(handle, std::move(events), handle.config());
    app.settings_draft.display_name = "taslak";
    config::Config changed = handle.config();
    // The three switches are flipped instead of set to fixed values, so they differ from the
    // window's copy whatever the defaults are.
    changed.accept_incoming = !changed.accept_incoming;
    changed.allow_approval = !changed.allow_approval;
    changed.clipboard_sync = !changed.clipboard_sync;
    changed.display_name = "başka";
    changed.viewer_max_fps = 17;
    // Changes the host's record behind the window's back; the command sent next is what tells the
    // window to look again.
    handle.update_config(changed);
    ASSERT_TRUE(app.tray_tx.send({tray::TrayCommand::ConfigChanged{}}));
    qor_cizici::Context ctx = qor_cizici::Context::create();
    // Called directly, without a frame, so nothing but the command can have refreshed the
    // settings.
    main_ui::take_tray_commands(app, ctx);
    // The window's copy is the host's record itself; the draft, being
    // edited, takes the three switches and nothing else.
    EXPECT_EQ(app.config.to_json(), handle.config().to_json());
    const config::Config& d = app.settings_draft;
    EXPECT_EQ(d.accept_incoming, changed.accept_incoming);
    EXPECT_EQ(d.allow_approval, changed.allow_approval);
    EXPECT_EQ(d.clipboard_sync, changed.clipboard_sync);
    // The draft must differ from the changed settings here, or saving the page could not be told
    // from a wholesale copy; the unsaved name checked next has to survive as well.
    EXPECT_NE(d.viewer_max_fps, 17u) << "nothing else is copied into the draft";
    EXPECT_EQ(d.display_name, "taslak");
    handle.disconnect_all();
    ::unsetenv("ZELTRIX_HOME");
}

}  // namespace

