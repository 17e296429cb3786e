// The "Ayarlar" page: its cards edit the draft of the settings, "Kaydet"
// applies the draft's keys; the sync switch, the account's sign-in and
// sign-out, the browse-root and known-device actions act at once.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/ana_pencere/ana_pencere_ayarlar.hpp"
#include "app/ana_pencere/ana_pencere_adimlar.hpp"
#include "app/ana_pencere/ana_pencere_parcalar.hpp"
#include "app/ana_pencere/ana_pencere_sayfalar.hpp"
#include "app/dosya_secici/dosya_secici.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/kutular.hpp"
#include "app/update/banner.hpp"
#include "app/update/check.hpp"
#include "app/update/state.hpp"
#include "core/base/dil.hpp"
#include "core/base/locale.hpp"
#include "core/base/text.hpp"
#include "core/main_ui/adresler.hpp"
#include "core/main_ui/tablolar.hpp"
#include "core/org/ortak_defter.hpp"
#include "core/stores/config.hpp"
#include "core/stores/config_util.hpp"

namespace main_ui {

namespace {

// A button at the row's next slot; whether it was clicked.
bool row_button(qor_cizici::Ui& ui, kit::EdgeRow& row, const kit::Button& button) {
    // The button is measured before it is drawn because place() must know the slot's size to move
    // the cursor there; add() then draws at that cursor. Drawing first would leave the button
    // where the previous item ended.
    const qor_cizici::Vec2 s = button.measure(ui);
    row.place(s.x, s.y);
    return button.add(ui).clicked;
}

// Measures with the same font and size it draws with, so the slot fits the text exactly and the
// next item on the row starts clear of it.
void row_label(qor_cizici::Ui& ui, kit::EdgeRow& row, std::string_view text, brand::Colour c,
               const std::string& family, float size) {
    const ImVec2 s = text_size(font_of(ui, family, size), size, text);
    row.place(s.x, s.y);
    kit::StyledText{std::string(text), c, family, size, 0}.add(ui);
}

}  // namespace

// ---- the cards ---------------------------------------------------------------------

std::string_view role_label(std::string_view rol) {
    // The comparison is exact. A role that matches neither word, an empty one included, reads as
    // an ordinary user.
    if (rol == "yonetici") return dil::t("Yönetici");
    if (rol == "destek") return dil::t("Destek personeli");
    return dil::t("Kullanıcı");
}

// Uses the same two stored role words as role_label, so a word added there needs a decision here
// too. An unknown or empty role gives false.
bool role_allows_support(std::string_view rol) { return rol == "yonetici" || rol == "destek"; }

// For the role "destek" with no teams the Turkish text is "Destek personeli · ekipler: yok"; with
// teams, the joined list stands in place of "yok".
std::string account_description(const kurum::Oturum& s) {
    const std::string teams = s.ekipler.empty() ? std::string(dil::t("yok")) : dil::liste(s.ekipler);
    return dil::bicimle(dil::t("{} · ekipler: {}"), {role_label(s.rol), teams});
}

// Draws the card and records what was clicked in `in`; it signs nobody in or out itself. Without a
// session there is one row with the sign-in button, and the sync and support rows are left out.
// The caller passes a session that is present but expired as no session.
void settings_org_account(qor_cizici::Ui& ui, const brand::Brand& b, const std::optional<kurum::Oturum>& session,
                          AccountIntents& in) {
    SettingsRows rows(ui, b);
    if (!session) {
        rows.row(dil::t("Giriş yapılmadı"),
                 dil::t("Üniversite hesabıyla giriş isteğe bağlıdır. Girmezseniz Zeltrix bugün olduğu gibi hesapsız "
                        "çalışır; kişisel defter, parolalı ve onaylı bağlantı aynen kullanılabilir."),
                 [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                     if (row_button(u, row, kit::outline_button(b.panel, b.text, std::string(dil::t("Kurumsal giriş")))))
                         in.sign_in = true;
                 });
        return;
    }
    rows.row(session->ad, account_description(*session), [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
        if (row_button(u, row, kit::outline_button(b.panel, b.text, std::string(dil::t("Çıkış yap")))))
            in.sign_out = true;
    });
    rows.row(dil::t("Ortak defteri eşitle"),
             dil::t("Ekip defteri kurum sunucusunda tutulur ve açılışta eşitlenir. Bir kaydı iki kişi değiştirirse sunucuya "
                    "önce ulaşan değişiklik korunur, diğerine uyarı gösterilir."),
             [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                 // The switch works on in.sync_value, which the caller fills from the draft before
                 // the card is drawn. in.sync_changed tells the caller to apply the new value
                 // straight after the card.
                 settings_switch(u, row, in.sync_value, in.sync_changed);
                 kit::kutular::son_oge("anahtar-esitle");
             });
    // This picks the wording and the open/closed mark of the row and nothing else; the row has no
    // control to change it.
    const bool support = role_allows_support(session->rol);
    rows.row(dil::t("Destek erişimi"),
             support ? dil::t("Rolünüz, “kurum desteğine izin ver” açık cihazlara onay olmadan bağlanmanıza izin "
                              "veriyor. Her bağlantıda sunucudan kısa ömürlü erişim belgesi alınır ve kayda geçer.")
                     : dil::t("Rolünüz destek erişimi içermiyor; bağlantılar bugün olduğu gibi parola ya da ekranda "
                              "onayla kurulur."),
             [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                 row_label(u, row, support ? dil::t("açık") : dil::t("kapalı"), support ? b.success : b.label,
                           kit::kBold, kit::current().body.size);
             });
}

// An empty stored code means "follow the system", and the label then names the language the system
// resolves to. Any other code is resolved by dil::kod_coz and shown by that language's name alone.
std::string system_language_label(std::string_view stored) {
    if (!stored.empty()) return std::string(dil::bilgi(dil::kod_coz(stored)).ad);
    // What the system names, cut as a 32-byte buffer would hold it.
    std::string tag = core::system_language();
    // 31 bytes plus the closing zero make the 32, so a 40-byte tag keeps its first 31. The cut may
    // fall inside a multi-byte character, which is why the tag goes through utf8_lossy before it
    // is decoded.
    if (tag.size() > 31) tag.resize(31);
    // Whatever follows an embedded zero byte is dropped, as a reader of a C string would do.
    if (auto z = tag.find('\0'); z != std::string::npos) tag.resize(z);
    return dil::bicimle(dil::t("Sistem dili ({})"), {dil::bilgi(dil::kod_coz(core::utf8_lossy(tag))).ad});
}

float language_combo_width() {
    // 190 points, or wider where a choice's name would be cut on the closed
    // face: "Sistem dili (…)" runs longer than that in several languages.
    float widest = ImGui::CalcTextSize(system_language_label("").c_str()).x;
    // Each language's own name is measured as well as the system label, since any of them can end
    // up on the closed face. With a widest text of 200, a padding of 4 and a frame height of 19
    // the box is 200 + 8 + 19 = 227 wide; with 150 the sum is 177 and the 190 holds. The frame
    // height is the room for the arrow.
    for (const dil::DilBilgisi& d : dil::diller())
        widest = std::max(widest, ImGui::CalcTextSize(std::string(d.ad).c_str()).x);
    return std::max(190.0f, std::ceil(widest + 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight()));
}

// Edits the string it is given, which the page passes from the draft, so the interface keeps its
// language until apply_settings_draft runs.
void settings_language(qor_cizici::Ui& ui, const brand::Brand& b, std::string& language) {
    SettingsRows rows(ui, b);
    rows.row(dil::t("Arayüz dili"), dil::t("Varsayılan olarak işletim sisteminin dili kullanılır."),
             [&](qor_cizici::Ui&, kit::EdgeRow& row) {
                 const float w = language_combo_width();
                 row.place(w, field_height());
                 if (kit::combo("##dil", system_language_label(language), w, "dil")) {
                     // The system choice is stored as the empty string and not as the code found
                     // today, so the interface follows if the system's language changes later.
                     if (ImGui::Selectable(system_language_label("").c_str(), language.empty())) language.clear();
                     for (const dil::DilBilgisi& d : dil::diller())
                         if (ImGui::Selectable(std::string(d.ad).c_str(), language == d.kod)) language = d.kod;
                     kit::combo_end();
                 }
             });
}

// Words other than "quality" and "speed" get the balanced text, so "balanced" needs no case of its
// own. An unknown stored word therefore shows as balanced on the closed box, while no entry in the
// open list is marked.
std::string quality_face(std::string_view q) {
    if (q == "quality") return std::string(dil::t("Yüksek kalite"));
    if (q == "speed") return std::string(dil::t("Hız (düşük bant)"));
    return std::string(dil::t("Dengeli (uyarlamalı)"));
}

// Zero stands for the native resolution, not for a width of nothing; 1920 gives "1920 px".
std::string width_face(std::uint32_t w) {
    return w == 0 ? std::string(dil::t("Yerel çözünürlük")) : std::to_string(w) + " px";
}

// Zero means the records are kept without a time limit.
std::string retention_face(std::uint32_t days) {
    return days == 0 ? std::string(dil::t("Sınırsız")) : dil::sayili("{n} gün", days);
}

void settings_display(qor_cizici::Ui& ui, const brand::Brand& b, config::Config& d) {
    SettingsRows rows(ui, b);
    rows.row(dil::t("Kalite"), dil::t("Bağlantı zayıfsa Hız seçeneği daha az veri gönderir."),
             [&](qor_cizici::Ui&, kit::EdgeRow& row) {
                 row.place(190, field_height());
                 if (kit::combo("##q", quality_face(d.viewer_quality), 190, "kalite-kutusu")) {
                     // These are the words stored in the settings; quality_face turns each into
                     // the text shown. Renaming one here would leave settings saved with the old
                     // word unmatched.
                     for (const char* v : {"speed", "balanced", "quality"})
                         if (ImGui::Selectable(quality_face(v).c_str(), d.viewer_quality == v)) d.viewer_quality = v;
                     kit::combo_end();
                 }
             });
    rows.row(dil::t("En fazla kare hızı"), dil::t("Saniyedeki görüntü sayısı üst sınırı."),
             [&](qor_cizici::Ui&, kit::EdgeRow& row) {
                 row.place(190, field_height());
                 // The slider works on a clamped copy. A stored 240 shows as 120, but the draft
                 // keeps 240 until the slider reports a change.
                 int fps = int(std::clamp<std::uint32_t>(d.viewer_max_fps, 15, 120));
                 // The value stands beside the slider, where no handle
                 // passes over it; its room is the widest value's, so the
                 // slider keeps its length while it moves.
                 const ImVec2 slot = ImGui::GetCursorScreenPos();
                 ImFont* f = ImGui::GetFont();
                 const float fs = ImGui::GetFontSize();
                 const float value_room = f->CalcTextSizeA(fs, FLT_MAX, 0, "120 fps").x;
                 const float gap = ImGui::GetStyle().ItemSpacing.x;
                 const bool rtl = kit::right_to_left();
                 ImGui::SetCursorScreenPos(ImVec2(rtl ? slot.x + value_room + gap : slot.x, slot.y));
                 // The slider, the gap and the value share the 190 points. With a value room of 45
                 // and a gap of 8 the slider is 137 wide; left to right the value starts at 145,
                 // and right to left the slider starts at 53.
                 ImGui::SetNextItemWidth(190 - value_room - gap);
                 if (kit::slider("##fps", fps, 15, 120, ImGuiSliderFlags_AlwaysClamp))
                     d.viewer_max_fps = std::uint32_t(fps);
                 kit::kutular::son_oge("kare-hizi-kaydirici");
                 const std::string value = std::to_string(fps) + " fps";
                 const float vw = f->CalcTextSizeA(fs, FLT_MAX, 0, value.c_str()).x;
                 // The value is set against the side of its room that faces the slider: the left
                 // side normally, the right side in a right-to-left language. A short "15 fps"
                 // thus stands as close to the slider as "120 fps".
                 const ImVec2 at(rtl ? slot.x + value_room - vw : slot.x + 190 - value_room, slot.y + (field_height() - fs) / 2);
                 // Drawn straight into the draw list, so the text takes no place in the layout and
                 // does not move the cursor the row has set.
                 ImGui::GetWindowDrawList()->AddText(f, fs, at, kit::to_imu32(b.text), value.c_str());
                 kit::kutular::metin("kare-hizi-degeri", {{at.x, at.y}, {at.x + vw, at.y + fs}});
             });
    rows.row(dil::t("En büyük genişlik"), dil::t("Karşı taraftaki ekran bu genişliğe ölçeklenir."),
             [&](qor_cizici::Ui&, kit::EdgeRow& row) {
                 row.place(190, field_height());
                 if (kit::combo("##mw", width_face(d.viewer_max_width), 190, "genislik-kutusu")) {
                     // Zero comes last as the native resolution. A stored width outside this list,
                     // such as 1366, still shows on the closed box but marks no entry, and it
                     // stays until another is picked.
                     for (std::uint32_t v : {1280u, 1600u, 1920u, 2560u, 3840u, 0u})
                         if (ImGui::Selectable(width_face(v).c_str(), d.viewer_max_width == v)) d.viewer_max_width = v;
                     kit::combo_end();
                 }
             });
    rows.row(dil::t("Cmd ve Ctrl'yi takas et"), dil::t("Mac ile Windows arasında kısayollar alışık olduğun gibi çalışır."),
             [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                 row.place(40, 23);
                 kit::toggle_switch(u, d.swap_cmd_ctrl);
             });
}

// Both sets have the same type, so swapped arguments would compile: approval comes first, then
// unattended. On screen the order from the outer edge is the reverse, with the password column
// outermost and the approval column inside it. The header row and the switch rows must keep that
// order together.
void settings_default_perms(qor_cizici::Ui& ui, const brand::Brand& b, proto::SessionPerms& approval,
                            proto::SessionPerms& unattended) {
    space(6);
    wrapped_text(ui,
                 dil::t("Uzaktan bağlanan kişinin bu bilgisayarda neleri kullanabileceğini seçin. Seçimler bağlantı "
                        "isteği penceresinde önerilir ve oturum sırasında değiştirilebilir. İzinler bu bilgisayarda "
                        "zorlanır."),
                 b.label, kit::current().body.size);
    space(8);
    const bool rtl = right_to_left();
    // A plain row: a text on the start side, a group from the right edge.
    auto plain_row = [&](std::string_view text, brand::Colour colour, float size, bool hover_text,
                         std::string_view hover, const std::function<void(kit::EdgeRow&)>& group) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        // 23 is the height of a switch, so the text-only rows at size 12 get the same height as
        // the rows that hold switches.
        const float h = std::max(23.0f, size);
        ImFont* f = font_of(ui, qor_cizici::kProportional, size);
        const ImVec2 ts = text_size(f, size, text);
        const float tx = rtl ? at.x + w - ts.x : at.x;
        ImGui::GetWindowDrawList()->AddText(f, size, ImVec2(tx, at.y + (h - ts.y) / 2), kit::to_imu32(colour),
                                            text.data(), text.data() + text.size());
        // The tooltip belongs to the name, not to the whole row, so pointing at a switch does not
        // bring it up.
        if (hover_text && ImGui::IsMouseHoveringRect(ImVec2(tx, at.y), ImVec2(tx + ts.x, at.y + h)))
            ImGui::SetTooltip("%s", std::string(hover).c_str());
        kit::kutular::metin(text, {{tx, at.y + (h - ts.y) / 2}, {tx + ts.x, at.y + (h + ts.y) / 2}});
        // From the far edge, opposite the text: the left one in a
        // right-to-left language, where the names stand at the right.
        kit::EdgeRow row(rtl ? at.x : at.x + w, at.y + h / 2, rtl, 0);
        group(row);
        // The group has moved the cursor about. It goes back to the row's start and one item of
        // the full width and height is claimed, so the next row begins right below whatever the
        // group drew.
        ImGui::SetCursorScreenPos(at);
        ImGui::Dummy(ImVec2(w, h));
    };
    const float small = 12;
    plain_row(dil::t("Özellik"), b.label, small, false, {}, [&](kit::EdgeRow& row) {
        ImFont* f = font_of(ui, qor_cizici::kProportional, small);
        // The gaps of 6 and 26 set the two words over the switch columns. Counted from the edge,
        // the switches are centred at 20 and at 40 + 14 + 20 = 74; words 28 wide are centred at 6
        // + 14 = 20 and 6 + 28 + 26 + 14 = 74. A change to the switch sizes or gaps below needs a
        // change here.
        row.place(6, 1);
        const std::string_view a = dil::t("Parolalı"), o = dil::t("Onaylı");
        const ImVec2 as = text_size(f, small, a), os = text_size(f, small, o);
        row.place(as.x, as.y);
        kit::StyledText{std::string(a), b.label, qor_cizici::kProportional, small, 0}.add(ui);
        row.place(26, 1);
        row.place(os.x, os.y);
        kit::StyledText{std::string(o), b.label, qor_cizici::kProportional, small, 0}.add(ui);
    });
    plain_row(dil::t("Ekranı izleme"), b.text, kit::current().body.size, false, {}, [&](kit::EdgeRow& row) {
        // Watching the screen has no switch: a fixed mark stands where the others have their two,
        // and neither permission set is touched by this row.
        ImFont* f = font_of(ui, qor_cizici::kProportional, 11.5f);
        const std::string_view z = dil::t("zorunlu");
        const ImVec2 zs = text_size(f, 11.5f, z);
        row.place(zs.x, zs.y);
        kit::StyledText{std::string(z), b.label, qor_cizici::kProportional, 11.5f, 0}.add(ui);
    });
    for (const PermRow& pr : PERM_ROWS) {
        // The row's key keeps the switches of different rows apart for ImGui, and "parolali" and
        // "onayli" keep the two within a row apart. Without them several switches would share one
        // identity and react together.
        ImGui::PushID(pr.key.data());
        plain_row(dil::t(pr.title), b.text, kit::current().body.size, true, dil::t(pr.description),
                  [&](kit::EdgeRow& row) {
                      // The switches work on local copies, and a set is written only when its own
                      // switch reports a change, so drawing the row leaves both sets as they were.
                      bool u = unattended.get(pr.key), a = approval.get(pr.key);
                      row.place(40, 23);
                      ImGui::PushID("parolali");
                      if (kit::toggle_switch(ui, u).changed) unattended.set(pr.key, u);
                      kit::kutular::son_oge("izin-parolali:" + std::string(pr.key));
                      ImGui::PopID();
                      row.place(14, 1);
                      row.place(40, 23);
                      ImGui::PushID("onayli");
                      if (kit::toggle_switch(ui, a).changed) approval.set(pr.key, a);
                      kit::kutular::son_oge("izin-onayli:" + std::string(pr.key));
                      ImGui::PopID();
                  });
        ImGui::PopID();
    }
    space(6);
    wrapped_text(ui, dil::t("Onaylı: parolasız bağlanıp ekranda onaylanan bağlantılar. Parolalı: gözetimsiz erişim."),
                 b.label, 11.5f);
    space(6);
}

// The switch at the bottom and the path field write directly to the draft and to `input`. Adding
// and removing are recorded in `in` for carry_out_roots, which runs after the card is drawn.
void settings_browse_roots(qor_cizici::Ui& ui, const brand::Brand& b, config::Config& d, std::string& input,
                           RootIntents& in) {
    space(6);
    wrapped_text(ui,
                 dil::t("\"Uzak dosyalara göz atma\" izni verildiğinde karşı taraf yalnızca aşağıdaki klasörleri "
                        "açabilir. Liste boşsa yalnızca kullanıcı ana klasörü açılır; sistem klasörleri ve "
                        "uygulamanın kendi ayar klasörü her durumda kapalıdır."),
                 b.label, kit::current().body.size);
    space(8);
    // The loop goes over a copy, and a removal is handed on as an index into it. The draft's list
    // keeps its order and length while the card is drawn, so the index still names the same folder
    // when carry_out_roots uses it.
    const std::vector<std::string> roots = d.browse_roots;
    const bool rtl = right_to_left();
    for (std::size_t i = 0; i < roots.size(); ++i) {
        ImGui::PushID(int(i));
        space(6);
        settings_row(ui, rtl, roots[i], b, "", [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
            if (row_button(u, row, kit::danger_button(b, std::string(dil::t("Kaldır"))))) in.remove_index = i;
        });
        space(6);
        // A line separates each folder from the next. The last folder gets one too while the
        // system folders are allowed.
        if (i + 1 < roots.size() || d.browse_system) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            kit::DrawListPainter p(ImGui::GetWindowDrawList());
            p.rect({at.x, at.y}, {at.x + ImGui::GetContentRegionAvail().x, at.y + 1}, 0, b.border);
        }
        ImGui::PopID();
    }
    if (roots.empty()) {
        wrapped_text(ui, dil::t("Klasör eklenmedi — kullanıcı ana klasörü açılır."), b.label, 12);
        space(6);
    }
    // The add row, from the start side.
    {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        const float h = std::max(field_height(), kit::current().interact_min_height);
        // Starts at the text side and grows away from it, which is why both the edge and the
        // direction flag are the opposite of those in the permission rows.
        kit::EdgeRow row(rtl ? at.x + w : at.x, at.y + h / 2, !rtl, ImGui::GetStyle().ItemSpacing.x);
        row.place(240, field_height());
        ImGui::SetNextItemWidth(240);
        kit::hint_field("##kok-yolu", dil::t("Klasör yolu"), input);
        kit::kutular::son_oge("kok-yolu");
        if (row_button(ui, row, kit::outline_button(b.panel, b.text, std::string(dil::t("Klasör seç…"))))) {
            // A picked folder only fills the field; it joins the list when "Ekle" is clicked. When
            // the picker returns nothing, the typed path stays.
            if (auto picked = dosya_secici::klasor_sec(std::string(dil::t("Göz atılabilecek klasör"))))
                input = picked->string();
        }
        // A path of nothing but spaces counts as blank. The same flag greys the button and guards
        // the click, so a blank path does not raise in.add.
        const bool blank = core::trim(input).empty();
        if (row_button(ui, row,
                       kit::solid_button(b.primary, b.primary_text, std::string(dil::t("Ekle"))).disabled(blank)) &&
            !blank)
            in.add = true;
        ImGui::SetCursorScreenPos(at);
        // Claims the planned height or the height the row really reached, whichever is larger, so
        // the text below does not run into the buttons.
        ImGui::Dummy(ImVec2(w, std::max(h, row.bottom() - at.y)));
    }
    space(6);
    // settings_switch wants somewhere to report a change, but nobody needs it here: the new value
    // is already in the draft and waits for "Kaydet".
    bool unused = false;
    settings_row(ui, rtl, dil::t("Sistem klasörlerine de izin ver"), b,
                 dil::t("Kapalı (önerilen): yalnızca ana klasör açılır; kök klasör (/) ve /etc, /usr, /proc gibi "
                        "sistem klasörleri gizlenir."),
                 [&](qor_cizici::Ui& u, kit::EdgeRow& row) { settings_switch(u, row, d.browse_system, unused); });
    space(6);
}

// Both rows edit the draft alone. Choosing a shorter time deletes nothing yet; the old records go
// when apply_settings_draft finds that the number of days has changed.
void settings_session_log(qor_cizici::Ui& ui, const brand::Brand& b, config::Config& d) {
    SettingsRows rows(ui, b);
    rows.row(dil::t("Oturum kayıtlarını tut"),
             dil::t("Kim bağlandı, ne zaman, ne kadar, hangi yoldan ve hangi özellikleri kullandı. Yalnızca bu "
                    "bilgisayarda tutulur; içerik kaydedilmez."),
             [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                 row.place(40, 23);
                 kit::toggle_switch(u, d.session_log);
             });
    rows.row(dil::t("Saklama süresi"), dil::t("Bu süreden eski kayıtlar silinir."),
             [&](qor_cizici::Ui&, kit::EdgeRow& row) {
                 row.place(170, field_height());
                 if (kit::combo("##saklama", retention_face(d.session_log_days), 170, "saklama")) {
                     for (std::uint32_t v : {7u, 30u, 90u, 180u, 365u, 0u})
                         if (ImGui::Selectable(retention_face(v).c_str(), d.session_log_days == v))
                             d.session_log_days = v;
                     kit::combo_end();
                 }
             });
}

// Role Host marks a device this computer connected to; any other role reads as one that connected
// here. The target is left out when empty, so the line is then just the direction and the
// fingerprint.
std::string known_device_description(const cihazlar::BilinenCihaz& c) {
    std::string out(c.rol == gunluk::Rol::Host ? dil::t("Bağlandığım cihaz") : dil::t("Bana bağlanan cihaz"));
    if (!c.hedef.empty()) out += " · " + target_text(c.hedef);
    return out + " · " + c.fp;
}

// Takes the whole window record because its switch is saved at once and its name fields edit the
// loaded list. Forgetting and renaming are only noted in `in`, by fingerprint, for
// carry_out_known_devices.
void settings_known_devices(qor_cizici::Ui& ui, const brand::Brand& b, MainApp& app, KnownDeviceIntents& in) {
    SettingsRows rows(ui, b);
    bool changed = false;
    rows.row(dil::t("Yalnız bilinen cihazlar bağlanabilsin"),
             dil::t("Gözetimsiz (parolalı) erişimde yalnız bu listedeki cihazlar bağlanır. Cihaz anahtarı bildirmeyen "
                    "eski sürümler de bağlanamaz."),
             [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                 settings_switch(u, row, app.settings_draft.only_known_devices, changed);
             });
    if (changed) {
        // Applied at once; the rest of the draft stays a draft.
        config::Config edited = app.config;
        edited.only_known_devices = app.settings_draft.only_known_devices;
        core::Result<void> saved = apply_edited(app, edited, true);
        // A failed save brings a notice and leaves the draft's switch as the user set it, so a
        // later "Kaydet" carries the same value again.
        if (!saved) app.notify(dil::bicimle(dil::t("Ayarlar kaydedilemedi: {}"), {saved.error().to_string()}));
    }
    if (app.known_devices.empty()) {
        space(6);
        wrapped_text(ui, dil::t("Henüz cihaz yok. İlk bağlantıda cihazın anahtar parmak izi burada kaydedilir."),
                     b.label, 12);
        return;
    }
    for (std::size_t i = 0; i < app.known_devices.size(); ++i) {
        // A reference, not a copy: the name field edits the loaded list in place, so half-typed
        // text is still there on the next frame although nothing has been stored.
        cihazlar::BilinenCihaz& c = app.known_devices[i];
        // The name field is "##ad" in every row, so the index is what tells one device's field and
        // button from another's.
        ImGui::PushID(int(i));
        rows.row(c.ad.empty() ? std::string(dil::t("Adsız cihaz")) : c.ad, known_device_description(c),
                 [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                     // Deleting here would reload app.known_devices while the loop still holds
                     // `c`, so the fingerprint is passed on and the deletion waits until the card
                     // is done.
                     if (row_button(u, row, kit::danger_button(b, std::string(dil::t("Sil"))))) in.forget = c.fp;
                     row.place(130, field_height());
                     ImGui::SetNextItemWidth(130);
                     kit::hint_field("##ad", dil::t("ad ver"), c.ad);
                     // True on the one frame the field loses focus, so the store is written once
                     // per edit and not at each key. Leaving the field without a change also
                     // counts and stores the same name again.
                     if (ImGui::IsItemDeactivated()) in.rename = std::make_pair(c.fp, c.ad);
                 });
        ImGui::PopID();
    }
}

// The first match wins: a newer version, then an error, then a finished check, then "checking". A
// known newer version therefore stays on show even if a later check fails, and "checking" appears
// only while there is no version, no error and no check counted.
std::pair<std::string, std::string> update_row_texts(const UpdateCopies& u, const brand::Brand& b,
                                                    const update::UpdateState& state) {
    const std::string version(update::kVersion);
    if (u.newer)
        return {dil::bicimle(dil::t("Yeni sürüm var: {}"), {*u.newer}),
                update::status_text(state).value_or(
                    dil::bicimle(dil::t("Kullandığın sürüm {}. Yeni sürüm otomatik indirilip kurulur."), {version}))};
    if (u.error)
        return {std::string(dil::t("Sürüm denetlenemedi")),
                dil::bicimle(dil::t("{} adresine ulaşılamadı. Kullandığın sürüm {}."), {b.download_page, version})};
    if (u.checks > 0)
        return {dil::bicimle(dil::t("{} güncel"), {b.product_name}),
                dil::bicimle(dil::t("Sürüm {} · 6 saatte bir otomatik denetlenir."), {version})};
    return {std::string(dil::t("Denetleniyor…")), std::string()};
}

void settings_updates(qor_cizici::Ui& ui, const brand::Brand& b, MainApp& app, const UpdateCopies& u) {
    const auto [title, description] = update_row_texts(u, b, update::current_state());
    SettingsRows rows(ui, b);
    rows.row(title, description, [&](qor_cizici::Ui& w, kit::EdgeRow& row) {
        if (u.newer) {
            // The update actions lay themselves out: placed by last frame's width.
            kit::KeptHeight actions_w("##guncelleme-eylem", 1);
            row.place(std::max(1.0f, actions_w.last()), kit::current().interact_min_height);
            ImGui::BeginGroup();
            if (app.host.shared()) update::banner_buttons(app.host, w);
            ImGui::EndGroup();
            // After EndGroup the last item is the whole group, so this is the width of all the
            // update buttons together. It is kept for the next frame, where the row needs it
            // before the buttons are drawn.
            actions_w.keep(w, ImGui::GetItemRectSize().x);
            return;
        }
        if (row_button(w, row, kit::outline_button(b.panel, b.text, std::string(dil::t("Şimdi denetle"))))) {
            // Marks the check as one the user asked for, so that take_update_result tells what it
            // found; the automatic checks end without a notice.
            app.update_check_requested = true;
            // No update thread (an address that is not https): nothing to ask.
            (void)app.update_trigger.send(update::CheckRequest{});
        }
    });
}

std::string about_line(const brand::Brand& b) {
    // The path may hold bytes that are not valid UTF-8, so it is made printable before it goes
    // into the text.
    return dil::bicimle(dil::t("{} {} · {} · Yapılandırma: {}"),
                        {b.product_name, update::kVersion, dil::t(b.organization),
                         core::utf8_lossy((config::config_dir() / "config.json").string())});
}

void settings_about(qor_cizici::Ui& ui, const brand::Brand& b) {
    space(8);
    shield_heading(ui, b, dil::t("Ağ trafiği izlenmez"));
    wrapped_text(ui, dil::t(b.privacy_note), b.text, kit::current().body.size);
    wrapped_text(ui, about_line(b), b.label, 11.5f);
    space(8);
}

// ---- the page --------------------------------------------------------------------------

void apply_settings_draft(MainApp& app) {
    // The draft is copied key by key onto the live settings, so keys not named here keep their
    // live value. The team book's sync switch is one of these: it is applied by set_team_book_sync
    // at the click. A new setting on the page has to be added to this list, or "Kaydet" drops it.
    const config::Config d = app.settings_draft;
    config::Config live = app.config;
    live.display_name = d.display_name;
    live.viewer_quality = d.viewer_quality;
    live.viewer_max_fps = d.viewer_max_fps;
    live.viewer_max_width = d.viewer_max_width;
    live.swap_cmd_ctrl = d.swap_cmd_ctrl;
    live.perms_approval = d.perms_approval;
    live.perms_unattended = d.perms_unattended;
    live.only_known_devices = d.only_known_devices;
    live.browse_roots = d.browse_roots;
    live.browse_system = d.browse_system;
    live.session_log = d.session_log;
    // Kept before it is overwritten, because the pruning below must run only when the time has
    // really changed.
    const std::uint32_t old_days = live.session_log_days;
    live.session_log_days = d.session_log_days;
    if (d.language != live.language) {
        live.language = d.language;
        // The fonts hold every script whatever the language, but only the
        // language's own at every size: a new script makes the atlas anew.
        const std::string script(dil::betik());
        // The script is read before this call, since dil::betik() answers for the language in
        // force. Going between two Latin-script languages leaves the fonts alone. The switch also
        // comes before the save, so the notice at the end is already in the new language, whether
        // the save worked or not.
        dil::baslat(live.language);
        if (dil::betik() != script && app.ctx) kit::install_fonts(*app.ctx);
    }
    core::Result<void> saved = apply_edited(app, live, true);
    // Both the local copy and the draft are taken anew from app.config, so the page shows what is
    // in force after the attempt and not what was asked for.
    live = app.config;
    app.settings_draft = live;
    // Compares with the days now in app.config: going from 90 to 30 prunes the log, but if the
    // change did not reach app.config nothing is deleted. The history is then loaded again,
    // because the list in memory still holds the pruned records.
    if (live.session_log_days != old_days) {
        gunluk::budama(live);
        app.history = gunluk::yukle();
    }
    if (!saved)
        app.notify(dil::bicimle(dil::t("Ayarlar kaydedilemedi: {}"), {saved.error().to_string()}));
    else
        app.notify(std::string(dil::t("Ayarlar kaydedildi")));
}

void save_settings(MainApp& app) { apply_settings_draft(app); }

// Ends the session in the window first, then tells the server, then clears the team book from the
// store and from memory. Unsent changes are lost here, so request_sign_out and the dialog's answer
// decide beforehand whether to call it.
void sign_out(MainApp& app) {
    std::optional<kurum::Oturum> session = std::move(app.org_session);
    // Moving out of an optional leaves it holding an emptied value, so without the reset the
    // window would still count as signed in.
    app.org_session.reset();
    // With an empty token or no runtime the server is not told, but everything local is still
    // cleared.
    if (session && !session->jeton.empty() && app.runtime) {
        // Tells the server and deletes the stored session; nobody waits for it.
        app.org_signout = app.runtime->spawn(kurum::oturumu_kapat(app.config, session->jeton));
    }
    // Has to come before the clearing: a sync still running could write the old book back into the
    // store after it was emptied. The wait happens in this call, so the window can stand still for
    // up to 2 s.
    stop_team_book_syncs(app);
    defter::ortak_temizle();
    app.team_book = defter::OrtakDefter{};
    app.team_book_conflict = false;
    app.sign_out_hold.reset();
    app.notify(std::string(dil::t("Kurumsal oturum kapatıldı")));
}

// Edits and deletions waiting to be sent are counted together: 3 changed and 2 deleted records
// give 5.
std::size_t unsent_changes(const defter::OrtakDefter& book) { return book.bekleyen.size() + book.silinen.size(); }

// With nothing unsent it signs out at once. Otherwise it tries one last sync and leaves a hold,
// which settle_sign_out resolves when the sync reports. While a hold exists, further clicks do
// nothing, so the sync is not restarted.
void request_sign_out(MainApp& app) {
    if (app.sign_out_hold) return;
    const std::size_t unsent = unsent_changes(app.team_book);
    if (unsent == 0) {
        sign_out(app);
        return;
    }
    // Only the sync started here decides: an older one could report a
    // failure while this one still gets through.
    stop_team_book_syncs(app);
    if (app.start_team_book_sync()) {
        // The first field is `asking`: false means the question waits for the sync's result. The
        // count is the one taken before the sync, and settle_sign_out replaces it.
        app.sign_out_hold = MainApp::SignOutHold{false, unsent};
        app.notify(std::string(dil::t("Ortak defter eşitleniyor…")));
    } else {
        // No sync could be started, so no result will come to wait for, and the question is put
        // straight away.
        app.sign_out_hold = MainApp::SignOutHold{true, unsent};
    }
}

// Takes the result of a team book sync. Without a hold it was an ordinary sync and nothing
// follows. With one, the sign-out goes through only if the sync succeeded and nothing is left to
// send.
void settle_sign_out(MainApp& app, bool synced) {
    if (!app.sign_out_hold) return;
    // The server had forgotten the session: it has ended already, so there
    // is nothing to ask, and the unsent changes stay for the next sign-in.
    if (!app.org_session) {
        app.sign_out_hold.reset();
        return;
    }
    // Counted anew, because the sync may have sent only part and the user may have gone on
    // editing. Of 5 changes with 3 sent, 2 remain, and the question is asked about 2 even though
    // the sync succeeded.
    const std::size_t unsent = unsent_changes(app.team_book);
    if (synced && unsent == 0) {
        sign_out(app);
        return;
    }
    // Asked already: a later sync only corrects the count shown.
    app.sign_out_hold->asking = true;
    app.sign_out_hold->unsent = unsent;
}

// None means the dialog is still open, so the hold stays. Cancelling drops the hold and keeps the
// session, the book and the unsent changes.
void carry_out_sign_out(MainApp& app, ConfirmAnswer answer) {
    if (!app.sign_out_hold || answer == ConfirmAnswer::None) return;
    // The session can end while the question is on screen; a confirmation then has nothing to sign
    // out of and just closes the question.
    if (answer == ConfirmAnswer::Confirm && app.org_session)
        sign_out(app);
    else
        app.sign_out_hold.reset();
}

// Both actions change the draft's list, so the folders take effect when "Kaydet" copies them into
// the live settings. The index is checked against the list's length before anything is erased.
void carry_out_roots(MainApp& app, const RootIntents& in) {
    auto& roots = app.settings_draft.browse_roots;
    if (in.remove_index && *in.remove_index < roots.size()) roots.erase(roots.begin() + std::ptrdiff_t(*in.remove_index));
    if (in.add) {
        const std::string path(core::trim(app.browse_root_input));
        // Paths are compared as trimmed text, not as places on the disk: adding "/veri" twice
        // keeps one, while "/veri" and "/veri/" are two entries. The field is cleared in either
        // case.
        if (!path.empty() && std::find(roots.begin(), roots.end(), path) == roots.end()) roots.push_back(path);
        app.browse_root_input.clear();
    }
}

void carry_out_known_devices(MainApp& app, const KnownDeviceIntents& in) {
    if (in.forget) {
        auto r = cihazlar::sil(*in.forget);
        // Loaded again whether or not the deletion worked, so the list shows what the store really
        // holds.
        app.known_devices = cihazlar::yukle();
        if (!r)
            app.notify(dil::bicimle(dil::t("Cihaz listeden silinemedi: {}"), {r.error().to_string()}));
        else
            app.notify(std::string(dil::t("Cihaz listeden silindi")));
    }
    if (in.rename) {
        // The list needs no reload here, since the name field has already put the new name into
        // app.known_devices; this call brings the store in line with it.
        if (auto r = cihazlar::adlandir(in.rename->first, in.rename->second); !r)
            app.notify(dil::bicimle(dil::t("Cihaz adı kaydedilemedi: {}"), {r.error().to_string()}));
    }
}

// Draws the cards from top to bottom. Where a card reports intents, they are carried out right
// after that card, so no list changes while it is being drawn. Most other fields write straight to
// app.settings_draft, which reaches the live settings through save_settings at the end.
void settings_page(qor_cizici::Ui& ui, MainApp& app) {
    const brand::Brand& b = brand::BRAND();
    bool save = false;
    page_header(ui, b, 110, dil::t("Ayarlar"), dil::t("Cihaz ve izleyici tercihleri"),
                [&](qor_cizici::Ui& u, kit::EdgeRow& row) { page_actions_settings(u, b, row, save); });

    kit::heading(ui, dil::t("Cihaz"));
    settings_card(b, [&] {
        SettingsRows rows(ui, b);
        rows.row(dil::t("Cihaz adı"), dil::t("Bağlandığın bilgisayarda bu adla görünürsün."),
                 [&](qor_cizici::Ui&, kit::EdgeRow& row) {
                     row.place(200, field_height());
                     ImGui::SetNextItemWidth(200);
                     kit::hint_field("##cihaz-adi", {}, app.settings_draft.display_name);
                     kit::kutular::son_oge("cihaz-adi");
                 });
    });
    space(10);

    // With no sign-in method the card is hidden, unless a session exists, so that a signed-in user
    // can still reach the sign-out button.
    if (!app.sign_in_methods.empty() || app.org_session) {
        kit::heading(ui, dil::t("Kurumsal hesap"));
        std::optional<kurum::Oturum> session;
        // A clock set in the window's record takes precedence, which lets a test fix the time at
        // which a session expires.
        const std::uint64_t now = app.wall_clock ? app.wall_clock() : config::unix_now();
        // An expired session is shown as signed out and the card offers the sign-in again, but
        // app.org_session itself is left as it is.
        if (app.org_session && app.org_session->gecerli(now)) session = app.org_session;
        AccountIntents in;
        // Filled before the card is drawn, because the switch shows this value and turns it over
        // when clicked.
        in.sync_value = app.settings_draft.sync_team_book;
        settings_card(b, [&] { settings_org_account(ui, b, session, in); });
        if (in.sync_changed) {
            set_team_book_sync(app, in.sync_value);
        }
        // A fresh dialog replaces whatever was there, so nothing typed in an earlier attempt is
        // carried over.
        if (in.sign_in) app.org_login = SignInDialog{};
        if (in.sign_out) request_sign_out(app);
        space(10);
    }

    kit::heading(ui, dil::t("Dil"));
    settings_card(b, [&] { settings_language(ui, b, app.settings_draft.language); });
    space(10);

    kit::heading(ui, dil::t("Görüntü"));
    settings_card(b, [&] { settings_display(ui, b, app.settings_draft); });
    space(10);

    kit::heading(ui, dil::t("İzinler"));
    settings_card(b, [&] {
        settings_default_perms(ui, b, app.settings_draft.perms_approval, app.settings_draft.perms_unattended);
    });
    space(10);

    kit::heading(ui, dil::t("Uzak dosya tarayıcısı"));
    {
        RootIntents in;
        settings_card(b, [&] { settings_browse_roots(ui, b, app.settings_draft, app.browse_root_input, in); });
        carry_out_roots(app, in);
    }
    space(10);

    kit::heading(ui, dil::t("Oturum geçmişi"));
    settings_card(b, [&] { settings_session_log(ui, b, app.settings_draft); });
    space(10);

    kit::heading(ui, dil::t("Bilinen cihazlar"));
    {
        KnownDeviceIntents in;
        settings_card(b, [&] { settings_known_devices(ui, b, app, in); });
        carry_out_known_devices(app, in);
    }
    space(10);

    kit::heading(ui, dil::t("Güncellemeler"));
    {
        UpdateCopies copies;
        {
            // The update thread shares these fields. They are copied together under one lock, so
            // the text is not made from two different checks, and the lock is released before
            // drawing so that the thread does not wait for the card.
            std::lock_guard lock(app.update_check->mu);
            copies.newer = app.update_check->newer_version;
            copies.error = app.update_check->error;
            copies.checks = app.update_check->checks;
        }
        settings_card(b, [&] { settings_updates(ui, b, app, copies); });
    }
    space(10);

    kit::heading(ui, dil::t("Gizlilik"));
    settings_card(b, [&] { settings_about(ui, b); });
    space(10);

    // The button sits in the header, which is drawn first, but saving waits until here so that
    // edits made in the cards on this same frame are included. It also keeps a change of language
    // or fonts from falling between two cards.
    if (save) save_settings(app);
}

}  // namespace main_ui
