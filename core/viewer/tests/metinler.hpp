#pragma once
// The viewer's texts the tests expect word for word.

#include <string>
#include <vector>

namespace viewertest {

inline constexpr const char* kMitm = "Host kimliği doğrulanamadı (olası ortadaki adam saldırısı)";
inline constexpr const char* kWarning =
    "DİKKAT: Bu kimlik daha önce başka bir cihaz anahtarıyla görüldü. Bağlantı engellendi.";
// The steps a connection through the server shows, in order.
inline const std::vector<std::string> kServerSteps = {"Sunucuya bağlanılıyor…",
                                                      "Uzak cihaz ile yol aranıyor (NAT delme)…",
                                                      "Bağlantı kuruluyor…"};

}  // namespace viewertest
