// The stand-in server's request log: one JSON object per line for every
// message and probe it handles. Only fields chosen to be harmless are
// written: never a registration secret, a server key, a password or a token.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace sunucu {

class IstekGunlugu {
public:
    using Yazici = std::function<void(const std::string& satir)>;

    IstekGunlugu() = default;
    explicit IstekGunlugu(Yazici yazici) : yazici_(std::move(yazici)) {}

    // Writes {"zaman": <Unix ms>, "olay": olay, ...alanlar} as one line.
    void yaz(std::string_view olay, const nlohmann::ordered_json& alanlar = nlohmann::ordered_json::object());

private:
    std::mutex mu_;
    Yazici yazici_;
};

// What the log file may grow to before it is set aside: a flood the server
// turns away must not fill its disk.
inline constexpr std::size_t kGunlukSiniri = 32 * 1024 * 1024;

// A writer that appends each line to a file (created 0600). A line that
// would take the file past `sinir` bytes first moves it to `yol` + ".1"
// (replacing the one kept there) and starts the file afresh, so the two
// together never hold much more than twice the bound.
IstekGunlugu::Yazici dosyaya_yazici(const std::string& yol, std::size_t sinir = kGunlukSiniri);

}  // namespace sunucu
