// The "Oturum geçmişi" page: the records that pass the filter, their
// summary, what the history keeps, and after drawing the export (first) and
// the deletion of the whole history.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstring>
#include <fstream>

#include <imgui_internal.h>

#include "app/ana_pencere/ana_pencere_gecmis.hpp"
#include "app/ana_pencere/ana_pencere_kenar.hpp"
#include "app/ana_pencere/ana_pencere_parcalar.hpp"
#include "app/kit/dosya_satiri.hpp"
#include "app/dosya_secici/dosya_secici.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/glyphs.hpp"
#include "app/kit/kutular.hpp"
#include "core/base/boyut.hpp"
#include "core/base/dil.hpp"
#include "core/base/text.hpp"
#include "core/stores/config.hpp"
#include "core/stores/gunluk.hpp"

namespace main_ui {

namespace {

// Turns stored session records into list rows and handles the two actions that leave the page:
// writing a CSV and wiping the history. The history_row_* and history_result helpers build plain
// strings from one record, and history_list lays them out, so wording and layout can change
// separately. Button clicks only set two local flags in history_page. carry_out_history acts on
// them as the last step of the frame, because deletion replaces app.history while the drawing code
// works with record pointers.
constexpr std::string_view kSep = "  ·  ";

}  // namespace

// A record without a device name gets a translated placeholder, so the title never starts with the
// separator. Only the exact role "host" reads as an incoming connection; every other value, an
// empty one included, reads as outgoing.
std::string history_row_title(const gunluk::Kayit& k) {
    return (k.cihaz.empty() ? std::string(dil::t("Adsız cihaz")) : k.cihaz) + std::string(kSep) +
           std::string(k.rol == "host" ? dil::t("bana bağlandı") : dil::t("bağlandım"));
}

// Builds up to four lines: date, duration and path (plus the target if known), then features,
// files and key fingerprint. The features line is written even when the list is empty, while the
// file and fingerprint lines are left out when there is nothing to show.
std::string history_row_description(const gunluk::Kayit& k) {
    std::string out = gunluk::tarih_yazisi(k.baslangic) + std::string(kSep) + gunluk::sure_yazisi(k.sure) +
                      std::string(kSep) + gunluk::metin_yazisi(k.yol);
    if (!k.hedef.empty()) out += std::string(kSep) + k.hedef;
    std::vector<std::string> features;
    for (const std::string& o : k.ozellikler) features.emplace_back(gunluk::metin_yazisi(o));
    out += "\n" + std::string(dil::t("Özellikler")) + ": " + dil::liste(features);
    if (!k.dosyalar.empty()) {
        // File sizes are summed in 64 bits and shown as one figure: files of 1000 and 500 bytes
        // give a count of 2 and the size text for 1500.
        std::uint64_t total = 0;
        for (const auto& d : k.dosyalar) total += d.boyut;
        out += "\n" + dil::sayili("{n} dosya · {}", std::int64_t(k.dosyalar.size()), {core::boyut_yazisi(total)});
    }
    if (!k.fp.empty()) out += "\n" + std::string(dil::t("Cihaz anahtarı")) + ": " + k.fp;
    return out;
}

std::string history_result(const gunluk::Kayit& k) { return gunluk::metin_yazisi(k.sonuc); }

// Lists at most the first 12 files, one per line, so a large transfer can't produce an endless
// tooltip; with 15 files the last three are left out. The arrow points up for files sent and down
// for files received. No files gives an empty string, which the caller uses to decide whether to
// show a tooltip.
std::string history_files_hover(const gunluk::Kayit& k) {
    std::string out;
    for (std::size_t i = 0; i < k.dosyalar.size() && i < 12; ++i) {
        const auto& d = k.dosyalar[i];
        if (i) out += "\n";
        out += std::string(d.giden ? "↑" : "↓") + " " + d.ad + " (" + core::boyut_yazisi(d.boyut) + ")";
    }
    return out;
}

// The count is of the rows on display after filtering, not of the whole history. Zero days means
// records are kept without limit, so it is worded as such instead of as "0 days".
std::string history_summary(std::size_t shown, std::uint32_t days) {
    const std::string retention =
        days == 0 ? std::string(dil::t("sınırsız")) : dil::sayili("{n} gün", days);
    return dil::sayili("{n} kayıt gösteriliyor. Saklama süresi: {}", std::int64_t(shown), {retention});
}

void history_list(qor_cizici::Ui& ui, const brand::Brand& b, const std::vector<const gunluk::Kayit*>& records) {
    const bool rtl = right_to_left();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const gunluk::Kayit& k = *records[i];
        // The row index serves as the ImGui ID, so records with identical text still get distinct
        // IDs. Each way out of the loop body needs its own PopID, including the early continue.
        ImGui::PushID(int(i));
        if (hidden_row_skipped()) {
            ImGui::PopID();
            continue;
        }
        // Taken before the upper padding, so the span handed to row_drawn covers both paddings as
        // well as the row itself.
        const float top = ImGui::GetCursorScreenPos().y;
        space(6);
        // The result has the control column beside the label column and no
        // more: a longer one is cut, and shown whole when hovered.
        const float w = ImGui::GetContentRegionAvail().x;
        // With 600 available, a label column of 360 and spacing of 8, the result gets 232. In a
        // very narrow window the subtraction can go below zero, so the width is held at 1 or more.
        const float room = std::max(1.0f, w - label_column_width(w) - ImGui::GetStyle().ItemSpacing.x);
        settings_row(ui, rtl, history_row_title(k), b, history_row_description(k),
                     [&](qor_cizici::Ui& u, kit::EdgeRow& row) {
                         const std::string result = history_result(k);
                         ImFont* f = font_of(u, qor_cizici::kProportional, 11.5f);
                         const std::string shown = kit::cut_to_width(f, 11.5f, result, room);
                         const ImVec2 s = text_size(f, 11.5f, shown);
                         row.place(s.x, s.y);
                         const kit::Response r = kit::StyledText{shown, b.label, qor_cizici::kProportional, 11.5f, 0}.add(u);
                         const std::string label = "gecmis-sonuc-" + std::to_string(i);
                         kit::kutular::son_oge(label);
                         kit::kutular::yazi(label, shown);
                         if (r.hovered) {
                             // The full result goes into the tooltip only if it was cut. The file
                             // list follows, after a blank line only when both parts exist, and
                             // with neither part no tooltip opens.
                             std::string hover = shown == result ? std::string() : result;
                             if (!k.dosyalar.empty()) hover += (hover.empty() ? "" : "\n\n") + history_files_hover(k);
                             // The text passes through "%s" because file names may contain percent
                             // signs, which ImGui would otherwise read as format specifiers.
                             if (!hover.empty()) ImGui::SetTooltip("%s", hover.c_str());
                         }
                     });
        space(6);
        row_drawn(top);
        // The separator is painted straight into the draw list at the cursor, so it takes no
        // layout space. The last record gets none.
        if (i + 1 < records.size()) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            kit::DrawListPainter p(ImGui::GetWindowDrawList());
            p.rect({at.x, at.y}, {at.x + ImGui::GetContentRegionAvail().x, at.y + 1}, 0, b.border);
        }
        ImGui::PopID();
    }
}

// Sets delete_requested to true on a click and never resets it, so the caller must pass it in as
// false.
void history_info_card(qor_cizici::Ui& ui, const brand::Brand& b, bool& delete_requested) {
    space(8);
    shield_heading(ui, b, dil::t("Ne tutuluyor?"));
    wrapped_text(ui,
                 dil::t("Kayıtta yalnızca bağlanan cihazın adı ve anahtar parmak izi, tarih, süre, bağlantı yolu, "
                        "kullanılan özellikler ve aktarılan dosyaların adı ile boyutu tutulur. Ekran görüntüsü, tuş "
                        "vuruşu, pano içeriği ve dosya içeriği tutulmaz. Kayıtlar yalnızca bu bilgisayarda kalır, "
                        "hiçbir yere gönderilmez."),
                 b.text, kit::current().body.size);
    wrapped_text(ui,
                 dil::bicimle(dil::t("Dosya: {}"),
                              {core::utf8_lossy((config::config_dir() / "oturumlar.json").string())}),
                 b.label, 11);
    space(10);
    const kit::Button del = kit::danger_button(b, std::string(dil::t("Geçmişi sil")));
    // For right-to-left languages the button is measured first and the cursor moved so that it
    // ends at the right edge: with 500 available and a button 120 wide, it starts 380 further
    // right.
    if (right_to_left()) {
        const qor_cizici::Vec2 s = del.measure(ui);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(at.x + ImGui::GetContentRegionAvail().x - s.x, at.y));
    }
    const kit::Response r = del.add(ui);
    if (r.hovered) ImGui::SetTooltip("%s", std::string(dil::t("Bu bilgisayardaki tüm oturum kayıtları silinir")).c_str());
    if (r.clicked) delete_requested = true;
    space(8);
}

// Returns the number of records handed to the writer, which the caller puts in its notice, or
// passes the writer's error on unchanged.
core::Result<std::size_t> export_history(const std::vector<gunluk::Kayit>& records, const std::filesystem::path& to) {
    if (auto written = gunluk::csv_yaz(records, to); !written) return core::fail(written.error());
    return records.size();
}

// Export comes before deletion so that, if both are requested in one frame, the file still
// receives the records. Record pointers obtained earlier should not be used after this call, since
// deletion assigns a new app.history.
void carry_out_history(MainApp& app, bool export_requested, bool delete_requested) {
    if (export_requested) {
        std::vector<gunluk::Kayit> copy;
        // Exports what the current filter matches, not the whole history. The records are copied
        // by value before the save dialog opens, so the export doesn't depend on the pointers
        // staying valid meanwhile.
        for (const gunluk::Kayit* k : history_matches(app)) copy.push_back(*k);
        const std::optional<std::filesystem::path> to =
            dosya_secici::kayit_yeri_sec(std::string(dil::t("Oturum geçmişini kaydet")), "zeltrix-oturumlar.csv");
        // If no destination was chosen, nothing is written and no notice appears.
        if (to) {
            auto written = export_history(copy, *to);
            if (!written)
                app.notify(dil::bicimle(dil::t("CSV yazılamadı: {}"), {written.error().to_string()}));
            else
                app.notify(dil::sayili("{n} kayıt CSV'ye aktarıldı", std::int64_t(*written)));
        }
    }
    if (delete_requested) {
        auto removed = gunluk::hepsini_sil();
        // The list is reloaded whether or not deletion succeeded, so after a failure the page
        // shows what loading still finds instead of assuming an empty history.
        app.history = gunluk::yukle();
        if (!removed)
            app.notify(dil::bicimle(dil::t("Oturum geçmişi silinemedi: {}"), {removed.error().to_string()}));
        else
            app.notify(std::string(dil::t("Oturum geçmişi silindi")));
    }
}

void history_page(qor_cizici::Ui& ui, MainApp& app) {
    const brand::Brand& b = brand::BRAND();
    // Both flags live for a single frame. The drawing callbacks capture them by reference and must
    // have run before carry_out_history reads them.
    bool export_requested = false, delete_requested = false;
    page_header(ui, b, 330, dil::t("Oturum geçmişi"),
                dil::t("Bu bilgisayardaki bağlantı kayıtları — yalnızca bu cihazda tutulur"),
                [&](qor_cizici::Ui& u, kit::EdgeRow& row) { page_actions_history(u, b, row, app, export_requested); });
    // Turning logging off only adds this notice; the filters, existing records, export and
    // deletion remain available.
    if (!app.config.session_log) {
        kit::card_frame(12, 9, 10, b.error_bg, {1.0f, b.error_border}, [&] {
            kit::error_line(b, ui, dil::t("Oturum geçmişi kapalı. Ayarlar › Oturum geçmişi'nden açabilirsiniz."));
        });
        space(10);
    }
    history_filters(ui, app.history_filter, app.history_search);
    space(10);
    // Matched after the filter controls are drawn, so a change made in this frame already applies
    // to the list and its count.
    const std::vector<const gunluk::Kayit*> shown = history_matches(app);
    if (!shown.empty()) {
        settings_card(b, [&] { history_list(ui, b, shown); });
        space(8);
        wrapped_text(ui, history_summary(shown.size(), app.config.session_log_days), b.label, 11.5f);
    } else {
        empty_state_document(ui, b, dil::t("Kayıt yok"),
                             dil::t("Bir bağlantı kurulduğunda tarih, süre, bağlantı yolu ve kullanılan özellikler "
                                    "burada görünür."));
    }
    space(10);
    settings_card(b, [&] { history_info_card(ui, b, delete_requested); });
    space(10);
    carry_out_history(app, export_requested, delete_requested);
}

}  // namespace main_ui
