// The session permissions a person can switch, with the title and one-line
// description every list of them shows; `view` has no row, since seeing the
// screen is what a session is.
#pragma once

#include <array>
#include <string_view>

namespace main_ui {

struct PermRow {
    std::string_view key;  // the field name in proto::SessionPerms
    std::string_view title;
    std::string_view description;
};

// Titles and descriptions are Turkish source texts for dil::t.
inline constexpr std::array<PermRow, 7> PERM_ROWS{{
    {"input", "Fare ve klavye denetimi", "Uzaktaki kişi bu bilgisayarı kullanabilir."},
    {"clipboard", "Pano", "Kopyalanan metin ve dosyalar iki yönde paylaşılır."},
    {"file_send", "Dosya gönderme", "Uzaktaki kişi bu bilgisayara dosya gönderebilir."},
    {"file_browse", "Uzak dosyalara göz atma", "Bu bilgisayardaki dosyaları listeleyip indirebilir, yükleyebilir."},
    {"audio_out", "Sistem sesini dinleme", "Bu bilgisayarda çalan ses karşı tarafa gider."},
    {"audio_in", "Mikrofonla konuşma", "Uzaktaki kişinin sesi bu bilgisayarda duyulur."},
    {"restart", "Yeniden başlatma", "Uzaktaki kişi bu bilgisayarı yeniden başlatabilir."},
}};

}  // namespace main_ui
