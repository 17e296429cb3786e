// Who the application is, its start-up record in the log, and the one way it
// ends when it cannot start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor_cizici::gunluk {

struct Bilgi {
    std::string ad;               // lower-cased, it names the log file
    std::string surum;            // for the start-up record
    std::filesystem::path klasor; // holds the log file
};

// The first record handed to hazirla; nothing before it ran.
std::optional<Bilgi> bilgi();

// Records the application (only the first call counts), creates its folder,
// opens the log file under the size rule (keeping the logger the program
// installed) and logs the start-up line.
void hazirla(Bilgi bilgi);

// "<klasor>/<ad lower-cased>.log", or nothing before hazirla.
std::optional<std::filesystem::path> gunluk_yolu();

// The recorded name, or "Uygulama" before hazirla.
std::string uygulama_adi();

// "\n\nAyrıntılar: <log path>", or empty without a log path.
std::string ayrinti_satiri();

// The fatal report on standard error ("<ad> başlatılamadı:" with the message
// and where the details are), logged too; exits with code 1.
[[noreturn]] void olumcul(std::string_view mesaj);

}  // namespace qor_cizici::gunluk
