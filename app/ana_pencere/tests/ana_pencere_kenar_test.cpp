// The devices page, its cards and add tile, the sidebar, the transfer cards,
// the history filter row and the announcement banner, driven headless with
// synthetic input; where an item is found by the label it was drawn under.
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>

#include <imgui.h>

#include "app/ads/banner.hpp"
#include "app/ana_pencere/ana_pencere.hpp"
#include "app/ana_pencere/ana_pencere_cihazlar.hpp"
#include "app/ana_pencere/ana_pencere_kenar.hpp"
#include "app/ortak/brand.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/kit.hpp"
#include "app/kit/kutular.hpp"
#include "app/kit/theme.hpp"
#include "core/base/dil.hpp"
#include "core/main_ui/tablolar.hpp"
#include "core/stores/gunluk.hpp"
#include "tests/support/acici.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using main_ui::Clock;
using main_ui::Page;

config::SavedDevice device(std::string key, std::string name, std::string target, std::uint8_t tint = 0,
                           bool fav = false, std::string os = "windows") {
    config::SavedDevice d;
    d.key = std::move(key);
    d.name = std::move(name);
    d.target = std::move(target);
    d.tint = tint;
    d.favorite = fav;
    d.os = std::move(os);
    return d;
}

// A window record without a host, a 1000 × 700 context, both clocks in the
// test's hand, and the labelled rectangles of each frame kept in memory.
class Pieces : public ::testing::Test {
protected:
    Pieces() {
        // The labels below are the Turkish texts.
        dil::baslat("tr");
        ::setenv("ZELTRIX_HOME", dir_.yol().c_str(), 1);
        auto [tx, rx] = core::channel<host::HostEvent>();
        events_ = std::move(tx);
        app = std::make_unique<main_ui::MainApp>(host::HostHandle(nullptr), std::move(rx), config::Config{});
        app->now = [this] { return t; };
        app->wall_clock = [this] { return wall; };
        ctx = qor_cizici::Context::create();
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx.imgui());
        brand::apply_theme(ctx);
        ImGui::SetCurrentContext(prev);
        kit::kutular::bellekte_ac();
        frame([](qor_cizici::Ui&) {});  // the font atlas
    }
    ~Pieces() override { ::unsetenv("ZELTRIX_HOME"); }

    using Body = std::function<void(qor_cizici::Ui&)>;
    // One pass with `body` inside a plain window of `w` × 700 at the origin.
    void frame(const Body& body, std::vector<qor_cizici::Event> input = {}, float w = 1000) {
        qor_cizici::RawInput in;
        in.screen_rect = qor_cizici::Rect{{0, 0}, {1000, 700}};
        in.events = std::move(input);
        in.focused = true;
        in.time = seconds += 1.0 / 60;
        ctx.run(in, [&](qor_cizici::Ui& ui) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(w, 700));
            ImGui::Begin("##deneme", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            body(ui);
            ImGui::End();
            kit::kutular::kare_bitti();
        });
    }
    void click(const Body& body, float x, float y, int button = 0) {
        frame(body, {{qor_cizici::Event::PointerMoved{{x, y}}}});
        frame(body, {{qor_cizici::Event::PointerButton{{x, y}, std::uint8_t(button), true, {}}}});
        frame(body, {{qor_cizici::Event::PointerButton{{x, y}, std::uint8_t(button), false, {}}}});
    }
    std::optional<qor_cizici::Rect> box(std::string_view label) { return kit::kutular::son_kare(label); }
    // Clicks the middle of what was drawn under `label`.
    void click_label(const Body& body, std::string_view label) {
        const auto r = box(label);
        ASSERT_TRUE(r) << label << " was not drawn";
        click(body, (r->min.x + r->max.x) / 2, (r->min.y + r->max.y) / 2);
    }
    Body page(bool favourites) {
        return [this, favourites](qor_cizici::Ui& ui) { main_ui::devices_page(*app, ui, favourites); };
    }
    std::string saved_config() { return testsupport::dosya_oku(dir_.yol() / "config.json"); }

    testsupport::GeciciKlasor dir_;
    core::Sender<host::HostEvent> events_;
    std::unique_ptr<main_ui::MainApp> app;
    qor_cizici::Context ctx;
    Clock::time_point t = Clock::now();
    std::uint64_t wall = 1'800'000'000;
    double seconds = 0;
};

TEST_F(Pieces, ACardsStarMoreAndBodyEachDoTheirOwnThing) {
    main_ui::change_settings(*app, [&](config::Config& seeded) {
        seeded.devices = {device("k1", "Ofis", "123 456 789", 1, false, "macos"), device("k2", "Depo", "10.0.0.5")};
    });
    frame(page(false));
    const auto card = box("kart k1");
    ASSERT_TRUE(card);
    EXPECT_FLOAT_EQ(card->width(), 204);
    EXPECT_FLOAT_EQ(card->height(), 192);
    const float x = card->min.x, y = card->min.y;

    // The star: the flag flips and is written, no dialog opens.
    click(page(false), x + 184, y + 20);
    EXPECT_TRUE(app->config.devices[0].favorite);
    EXPECT_NE(saved_config().find("\"favorite\": true"), std::string::npos) << saved_config();
    EXPECT_FALSE(app->connect_dialog);
    EXPECT_FALSE(app->device_dialog);

    // "More": the editor with the device's fields.
    click(page(false), x + 184, y + 128);
    ASSERT_TRUE(app->device_dialog);
    EXPECT_EQ(app->device_dialog->key, "k1");
    EXPECT_EQ(app->device_dialog->name, "Ofis");
    EXPECT_EQ(app->device_dialog->tint, 1);
    EXPECT_TRUE(app->device_dialog->favorite);
    EXPECT_FALSE(app->connect_dialog);
    app->device_dialog.reset();

    // Anywhere else: the connect dialog with the device's name, system and colour.
    click(page(false), x + 60, y + 60);
    ASSERT_TRUE(app->connect_dialog);
    EXPECT_EQ(app->connect_dialog->title, "Ofis");
    EXPECT_EQ(app->connect_dialog->os, "macos");
    EXPECT_EQ(app->connect_dialog->tint, 1);
    EXPECT_FALSE(app->device_delete_key) << "no click deletes";
}

TEST_F(Pieces, DeleteIsReachedOnlyThroughTheCardsMenu) {
    main_ui::change_settings(*app, [&](config::Config& seeded) {
        seeded.devices = {device("k1", "Ofis", "123 456 789")};
    });
    frame(page(false));
    const auto card = box("kart k1");
    ASSERT_TRUE(card);
    click(page(false), card->min.x + 100, card->min.y + 150, 1);
    frame(page(false));
    ASSERT_TRUE(box("Sil")) << "the menu is open";
    EXPECT_TRUE(box("Bağlan"));
    EXPECT_TRUE(box("Favorilere ekle"));
    EXPECT_TRUE(box("Düzenle…"));
    EXPECT_FALSE(app->connect_dialog) << "a secondary click does not connect";
    click_label(page(false), "Sil");
    EXPECT_EQ(app->device_delete_key, "k1");
    EXPECT_FALSE(app->connect_dialog);
}

TEST_F(Pieces, TheAddTileFollowsTheLastCardOnlyOnTheDevicesPageWithoutAQuery) {
    main_ui::change_settings(*app, [&](config::Config& seeded) {
        seeded.devices = {device("k1", "A", "1", 0, true), device("k2", "B", "2")};
    });
    main_ui::change_settings(*app, [&](config::Config& seeded) { seeded.devices[1].grup = "lab"; });
    struct Case {
        bool favourites;
        std::string search, group;
        bool tile;
    } cases[] = {
        {false, "", "", true}, {false, "", "Lab", true}, {false, "  ", "", true},
        {false, "a", "", false}, {true, "", "", false},
    };
    for (const auto& c : cases) {
        app->device_search = c.search;
        app->group_filter = c.group;
        frame(page(c.favourites));
        frame(page(c.favourites));
        EXPECT_EQ(box("kart ekle").has_value(), c.tile) << c.favourites << " '" << c.search << "' '" << c.group << "'";
    }
    app->device_search.clear();
    app->group_filter.clear();
    frame(page(false));
    const auto second = box("kart k2");
    const auto tile = box("kart ekle");
    ASSERT_TRUE(second && tile);
    EXPECT_FLOAT_EQ(tile->min.x - second->max.x, 16) << "16 pt apart";
    EXPECT_FLOAT_EQ(tile->min.y, second->min.y) << "in the same row";
    click_label(page(false), "kart ekle");
    ASSERT_TRUE(app->device_dialog);
    EXPECT_FALSE(app->device_dialog->key);
    EXPECT_EQ(app->device_dialog->tint, 2) << "two saved devices: the third colour";
    EXPECT_FALSE(app->device_dialog->favorite);
}

TEST_F(Pieces, EmptyStatesAndTheirAddButton) {
    // The header's add button carries the same label; the state's own
    // button is the 180-point one.
    frame(page(true));
    frame(page(true));
    const auto header_only = box("Cihaz ekle");
    EXPECT_TRUE(!header_only || header_only->width() != 180) << "no favourites: the star state has no button";
    EXPECT_FALSE(box("kart ekle"));
    app->page = Page::Favoriler;
    frame(page(false));
    frame(page(false));
    ASSERT_TRUE(box("Cihaz ekle"));
    EXPECT_FLOAT_EQ(box("Cihaz ekle")->width(), 180);
    click_label(page(false), "Cihaz ekle");
    ASSERT_TRUE(app->device_dialog);
    EXPECT_TRUE(app->device_dialog->favorite) << "added on the favourites page";
    EXPECT_EQ(app->device_dialog->tint, 0);
}

TEST_F(Pieces, SeeAllReloadsTheHistoryAndOpensItsPage) {
    gunluk::Kayit k;
    k.id = 1;
    k.rol = "izleyici";
    k.cihaz = "Ofis";
    k.baslangic = 1'700'000'000;
    app->history = {k};
    ASSERT_TRUE(gunluk::kaydet({k, k}));
    frame(page(false));
    frame(page(false));
    click_label(page(false), "Tümünü gör");
    EXPECT_EQ(app->page, Page::Gecmis);
    EXPECT_EQ(app->history.size(), 2u) << "the stored history, loaded afresh";
}

TEST_F(Pieces, CardActionsInOrderAndAToggleOfAVanishedKeyStillSaves) {
    main_ui::change_settings(*app, [&](config::Config& seeded) {
        seeded.devices = {device("k1", "A", "1"), device("k1", "A2", "2"), device("k3", "C", "3")};
    });
    std::vector<main_ui::DeviceAction> actions{
        {device("yok", "", ""), main_ui::CardAction::ToggleFavourite},
        {device("k1", "A", "1"), main_ui::CardAction::ToggleFavourite},
        {device("k3", "C", "3"), main_ui::CardAction::Delete},
        {device("k1", "A", "1"), main_ui::CardAction::Delete},
    };
    main_ui::carry_out_card_actions(*app, actions);
    EXPECT_TRUE(app->config.devices[0].favorite) << "the first of the key only";
    EXPECT_FALSE(app->config.devices[1].favorite);
    EXPECT_EQ(app->device_delete_key, "k1") << "the later delete replaces the earlier";
    EXPECT_TRUE(std::filesystem::exists(dir_.yol() / "config.json"));
    std::filesystem::remove(dir_.yol() / "config.json");
    main_ui::carry_out_card_actions(*app, {{device("yok", "", ""), main_ui::CardAction::ToggleFavourite}});
    EXPECT_TRUE(std::filesystem::exists(dir_.yol() / "config.json")) << "a vanished key still saves";
}

TEST(DeviceColours, ATintWrapsAroundTheSix) {
    EXPECT_EQ(main_ui::device_colour(7).name, "Gün batımı");
    EXPECT_EQ(main_ui::device_colour(255).name, main_ui::DEVICE_COLOURS[255 % 6].name);
}

// ---- sidebar -----------------------------------------------------------------------

TEST_F(Pieces, PageButtonsAndTheirCounts) {
    auto labels = [&] {
        std::vector<std::pair<Page, std::string>> out;
        for (const auto& pb : main_ui::page_buttons(*app)) out.emplace_back(pb.page, pb.count.value_or("-"));
        return out;
    };
    using V = std::vector<std::pair<Page, std::string>>;
    EXPECT_EQ(labels(), (V{{Page::Cihazlar, "-"}, {Page::Favoriler, "-"}, {Page::BuCihaz, "-"},
                           {Page::Gecmis, "-"}, {Page::Ayarlar, "-"}}));
    main_ui::change_settings(*app, [&](config::Config& seeded) {
        for (int i = 0; i < 5; ++i) seeded.devices.push_back(device("k" + std::to_string(i), "", "", 0, i < 2));
    });
    proto::DefterKaydi e;
    e.anahtar = "a";
    app->team_book.kayitlar = {e};
    e.anahtar = "b";
    app->team_book.kayitlar.push_back(e);
    e.anahtar = "c";
    app->team_book.bekleyen = {e};
    app->team_book.silinen = {"a"};
    app->sign_in_methods = {proto::GirisYontemi::Parola};
    // Signed out, the button offers the sign-in and counts nobody's book.
    EXPECT_EQ(labels(), (V{{Page::Cihazlar, "5"}, {Page::Favoriler, "2"}, {Page::Ortak, "-"}, {Page::BuCihaz, "-"},
                           {Page::Gecmis, "-"}, {Page::Ayarlar, "-"}}));
    app->org_session = kurum::Oturum{"jeton", "ayse", "Ayşe", "kullanici", {}, app->wall_clock() + 3600};
    EXPECT_EQ(labels(), (V{{Page::Cihazlar, "5"}, {Page::Favoriler, "2"}, {Page::Ortak, "2"}, {Page::BuCihaz, "-"},
                           {Page::Gecmis, "-"}, {Page::Ayarlar, "-"}}));
    app->org_session.reset();
    main_ui::change_settings(*app, [&](config::Config& seeded) { seeded.devices.assign(1000, device("k", "", "")); });
    app->sign_in_methods.clear();
    app->org_session = kurum::Oturum{};  // a stored session, even an expired one, keeps the book's button
    EXPECT_EQ(main_ui::page_buttons(*app)[0].count, "1000");
    EXPECT_EQ(main_ui::page_buttons(*app).size(), 6u);
}

TEST_F(Pieces, SidebarClicksRefreshTheirPages) {
    auto side = [this](qor_cizici::Ui& ui) { main_ui::sidebar(ui, false, brand::BRAND(), *app, std::nullopt); };
    gunluk::Kayit k;
    k.id = 9;
    ASSERT_TRUE(gunluk::kaydet({k}));
    app->config.server = "örnek";
    app->settings_draft.server = "düzenlenmiş";
    frame(side, {}, 226);
    click_label(side, "Oturum geçmişi");
    EXPECT_EQ(app->page, Page::Gecmis);
    ASSERT_EQ(app->history.size(), 1u);
    EXPECT_EQ(app->history[0].id, 9u);
    click_label(side, "Ayarlar");
    EXPECT_EQ(app->page, Page::Ayarlar);
    EXPECT_EQ(app->settings_draft.server, "örnek") << "unsaved edits are dropped";
    click_label(side, "Favoriler");
    EXPECT_EQ(app->page, Page::Favoriler);
    EXPECT_FALSE(box("Ortak Defter"));
    EXPECT_FALSE(box("Kurumsal giriş")) << "no methods and no session: no account area";
}

TEST_F(Pieces, TheAccountAreaFollowsTheSessionsValidity) {
    auto side = [this](qor_cizici::Ui& ui) { main_ui::sidebar(ui, false, brand::BRAND(), *app, std::nullopt); };
    kurum::Oturum s;
    s.jeton = "j";
    s.ad = "Ayşe";
    s.rol = "destek";
    s.bitis = wall + 60;
    app->org_session = s;
    frame(side, {}, 226);
    frame(side, {}, 226);
    EXPECT_TRUE(box("Ortak Defter"));
    EXPECT_FALSE(box("Kurumsal giriş")) << "a valid session shows its card";
    wall += 61;  // the session expires while the window is open
    frame(side, {}, 226);
    ASSERT_TRUE(box("Kurumsal giriş"));
    app->org_login = main_ui::SignInDialog{};
    app->org_login->user = "yarım";
    app->org_login->focus = false;
    click_label(side, "Kurumsal giriş");
    ASSERT_TRUE(app->org_login);
    EXPECT_EQ(app->org_login->user, "");
    EXPECT_TRUE(app->org_login->focus);
    const std::pair<std::string, std::string> roles[] = {
        {"yonetici", "Yönetici"}, {"destek", "Destek personeli"}, {"", "Kullanıcı"}, {"Destek", "Kullanıcı"}};
    for (const auto& [rol, text] : roles) EXPECT_EQ(main_ui::role_text(rol), text) << rol;
}

// The privacy card at the sidebar's foot keeps its texts inside it in every
// language and at every sidebar width: a title too long for one line goes
// on below its shield.
TEST_F(Pieces, ThePrivacyCardKeepsItsTitleInside) {
    for (const char* lang : {"tr", "ar", "fa"}) {
        dil::baslat(lang);
        kit::install_fonts(ctx);
        for (float w : {226.0f, 190.0f, 160.0f}) {
            std::vector<ImVec2> glyph_corners;
            auto strip = [&](qor_cizici::Ui& ui) {
                ImDrawList* dl = ImGui::GetWindowDrawList();
                const int before = dl->VtxBuffer.Size;
                // Outlines drawn without the atlas's line texture: then text
                // is the only thing here drawn from the atlas.
                ImGui::GetStyle().AntiAliasedLinesUseTex = false;
                main_ui::status_strip(ui, brand::BRAND(), true, true, true);
                const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
                glyph_corners.clear();
                for (int v = before; v < dl->VtxBuffer.Size; ++v)
                    if (dl->VtxBuffer[v].uv.x != white.x || dl->VtxBuffer[v].uv.y != white.y)
                        glyph_corners.push_back(dl->VtxBuffer[v].pos);
            };
            frame(strip, {}, w);
            frame(strip, {}, w);
            const auto card = box("gizlilik-karti");
            ASSERT_TRUE(card) << lang << " " << w;
            float left = FLT_MAX, right = -FLT_MAX;
            for (const ImVec2& p : glyph_corners)
                if (p.y > card->min.y && p.y < card->max.y) left = std::min(left, p.x), right = std::max(right, p.x);
            ASSERT_LT(left, right) << lang << " " << w << ": the card's texts were drawn";
            // The card's inner margin is 10 points; a glyph's box may stand a
            // point or two beyond its pen position.
            EXPECT_GE(left, card->min.x + 8) << lang << " at " << w << ": past the card's left edge";
            EXPECT_LE(right, card->max.x - 8) << lang << " at " << w << ": past the card's right edge";
        }
    }
    dil::baslat("tr");
}

TEST_F(Pieces, TheSignInButtonOfTheBookPageStartsAfresh) {
    app->org_login = main_ui::SignInDialog{};
    app->org_login->user = "ad.so";
    app->org_login->error = "eski";
    auto body = [this](qor_cizici::Ui& ui) { main_ui::org_sign_in_button(ui, brand::BRAND(), app->org_login); };
    frame(body);
    click_label(body, "Kurumsal giriş");
    ASSERT_TRUE(app->org_login);
    EXPECT_TRUE(app->org_login->user.empty());
    EXPECT_FALSE(app->org_login->error);
    EXPECT_TRUE(app->org_login->focus);
}

TEST_F(Pieces, TransferCardsComeByAscendingIdTenPointsApart) {
    for (std::uint64_t id : {7, 2, 5}) app->transfers[id] = main_ui::HostTransfer{"rapor.pdf", "", id, 10, 100, true, t};
    auto body = [this](qor_cizici::Ui& ui) { main_ui::entry_cards(*app, ui); };
    frame(body);
    const auto a = box("aktarim 2"), b = box("aktarim 5"), c = box("aktarim 7");
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(a->max.y, b->min.y);
    EXPECT_LT(b->max.y, c->min.y);
    EXPECT_GE(b->min.y - a->max.y, 10);
}

TEST_F(Pieces, HistoryFilterButtonsSetTheRole) {
    auto body = [this](qor_cizici::Ui& ui) { main_ui::history_filters(ui, app->history_filter, app->history_search); };
    frame(body);
    click_label(body, "Bana bağlananlar");
    EXPECT_EQ(app->history_filter, main_ui::HistoryRole::BanaBaglananlar);
    click_label(body, "Benim bağlandıklarım");
    EXPECT_EQ(app->history_filter, main_ui::HistoryRole::BenimBaglandiklarim);
    click_label(body, "Hepsi");
    EXPECT_EQ(app->history_filter, main_ui::HistoryRole::Hepsi);
}

// ---- banner ------------------------------------------------------------------------

TEST(Banner, HeightCropAndPeriod) {
    const std::tuple<float, std::uint32_t, std::uint32_t, float> heights[] = {
        {700, 1600, 200, 87.5f}, {700, 600, 800, 120}, {700, 100, 0, 64}, {300, 1600, 200, 64}, {2000, 1600, 200, 120}};
    for (const auto& [w, pw, ph, h] : heights) EXPECT_FLOAT_EQ(ads::banner_height(w, pw, ph), h) << pw << "x" << ph;
    struct Uv {
        float pw, ph, rw, rh;
        ads::CoverUv want;
    } uvs[] = {
        {1600, 200, 700, 87.5f, {0, 0, 1, 1}},
        {1600, 100, 700, 87.5f, {0.25f, 0, 0.75f, 1}},     // wide: cut left and right
        {800, 800, 700, 87.5f, {0, 0.4375f, 1, 0.5625f}},  // tall: cut top and bottom
    };
    for (const auto& c : uvs) {
        const auto got = ads::cover_uvs(c.pw, c.ph, c.rw, c.rh);
        EXPECT_NEAR(got.u0, c.want.u0, 1e-5);
        EXPECT_NEAR(got.v0, c.want.v0, 1e-5);
        EXPECT_NEAR(got.u1, c.want.u1, 1e-5);
        EXPECT_NEAR(got.v1, c.want.v1, 1e-5);
    }
    EXPECT_EQ(ads::banner_period(0), 3s);
    EXPECT_EQ(ads::banner_period(1), 3s);
    EXPECT_EQ(ads::banner_period(10), 10s);
}

std::shared_ptr<const ads::Ad> ad(std::uint64_t id, std::string link, std::string title = "") {
    auto a = std::make_shared<ads::Ad>();
    a->id = id;
    a->link = std::move(link);
    a->baslik = std::move(title);
    a->picture.width = 160;
    a->picture.height = 20;
    a->picture.rgba.assign(160 * 20 * 4, 200);
    return a;
}

TEST_F(Pieces, ANewFeedRestartsAtTheFirstPictureAndRotationWaitsAPeriod) {
    ads::BannerState s;
    s.feed = std::make_shared<ads::AdState>();
    {
        std::lock_guard lock(s.feed->mu);
        s.feed->list = {ad(1, "https://a"), ad(2, "https://b"), ad(3, "https://c")};
        s.feed->generation = 1;
        s.feed->rotation_secs = 1;
    }
    ads::take_feed(s, ctx, t);
    ASSERT_EQ(s.entries.size(), 3u);
    EXPECT_EQ(s.period, 3s);
    EXPECT_EQ(s.entries[0].texture.width(), 160u);
    const std::pair<std::chrono::milliseconds, std::size_t> steps[] = {
        {2999ms, 0}, {3000ms, 1}, {5999ms, 1}, {6000ms, 2}, {9000ms, 0}};
    for (const auto& [at, index] : steps) {
        ads::rotate(s, t + at);
        EXPECT_EQ(s.index, index) << at.count();
    }
    ads::rotate(s, t - 1h);
    EXPECT_EQ(s.index, 0u) << "an instant in the past of the last rotation counts as none elapsed";
    s.index = 2;
    {
        std::lock_guard lock(s.feed->mu);
        s.feed->list = {ad(4, "https://d"), ad(5, "https://e")};
        s.feed->generation = 2;
        s.feed->rotation_secs = 10;
    }
    ads::take_feed(s, ctx, t + 20s);
    EXPECT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.index, 0u);
    EXPECT_EQ(s.last_rotation, t + 20s);
    EXPECT_EQ(s.period, 10s);
    ads::rotate(s, t + 29s);
    EXPECT_EQ(s.index, 0u) << "the next change comes one full period later";
    ads::rotate(s, t + 30s);
    EXPECT_EQ(s.index, 1u);
}

TEST_F(Pieces, TheBannersTagIsInTheWindowsLanguage) {
    ads::BannerState s;
    s.feed = std::make_shared<ads::AdState>();
    {
        std::lock_guard lock(s.feed->mu);
        s.feed->list = {ad(1, "https://a")};
        s.feed->generation = 1;
    }
    ads::take_feed(s, ctx, t);
    const std::pair<const char*, const char*> cases[] = {
        {"tr", "Reklam"}, {"en", "Ad"}, {"de", "Anzeige"}, {"ru", "Реклама"}, {"ar", "إعلان"}};
    for (const auto& [lang, tag] : cases) {
        dil::baslat(lang);
        frame([&](qor_cizici::Ui& ui) { ads::banner(ui, s, brand::BRAND(), t); });
        EXPECT_EQ(kit::kutular::son_yazi("reklam-etiketi"), tag) << lang;
    }
    dil::baslat("tr");
}

TEST_F(Pieces, ABannerClickOpensOnlyWebAddresses) {
    const testsupport::RecordingOpener opener(dir_.yol());
    kit::set_link_opener(opener.path().string());
    ads::BannerState s;
    s.feed = std::make_shared<ads::AdState>();
    for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "", "https://örnek.com.tr/kampanya?a=1 b"}) {
        {
            std::lock_guard lock(s.feed->mu);
            s.feed->list = {ad(1, link, "Kampanya")};
            ++s.feed->generation;
        }
        ads::take_feed(s, ctx, t);
        auto body = [&](qor_cizici::Ui& ui) { ads::banner(ui, s, brand::BRAND(), t); };
        frame(body);
        click(body, 300, 40);
    }
    kit::set_link_opener("");
    ASSERT_TRUE(testsupport::eventually([&] { return !opener.opened().empty(); }, 10s));
    EXPECT_EQ(opener.opened(), (std::vector<testsupport::RecordingOpener::Args>{{"https://örnek.com.tr/kampanya?a=1 b"}}))
        << "one argument, only the web address";
}

}  // namespace
