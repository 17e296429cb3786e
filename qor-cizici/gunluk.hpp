// Who the application is, the shell's log, its start-up hand-overs, the
// panic hook and the one way the application ends when it cannot start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/sinks/sink.h>

namespace qor_cizici::gunluk {

struct Bilgi {
    std::string ad;               // shown in texts; lower-cased it names the log file
    std::string surum;            // for the start-up record
    std::filesystem::path klasor; // holds the log file and the renderer files
};

// The first record handed to hazirla (BILGI); nothing before it ran.
std::optional<Bilgi> bilgi();

// Creates the folder, records the application (the first call counts), opens
// the log file under the 2 MiB rule, installs Kaydedici unless the program
// installed a logger, installs the panic hook, logs the start-up line, then
// completes the hand-overs a relaunch left in the environment: waits for the
// parent (QOR_CIZICI_EBEVEYN) and reports the crash (QOR_CIZICI_DUSME).
void hazirla(Bilgi bilgi);

// "<klasor>/<ad lower-cased>.log", or nothing before hazirla.
std::optional<std::filesystem::path> gunluk_yolu();

// The recorded name, or "Uygulama" before hazirla.
std::string uygulama_adi();

// "\n\nAyrıntılar: <log path>" in the person's language, or empty unless
// hazirla opened the log file and it is still there.
std::string ayrinti_satiri();

// The fatal report on standard error ("<ad> başlatılamadı:" with the message
// and where the details are, in the person's language), logged too. Returns the exit code the program
// then ends with, 1, so that main returns it through its orderly path.
[[nodiscard]] int olumcul(std::string_view mesaj);

// The shell's logger: each line on standard error and, under a mutex, in the
// log file. Error and Warn pass from every target, Info only from the
// system's own (every target but the libraries' bridges), Debug and Trace
// never.
class Kaydedici final : public spdlog::sinks::sink {
public:
    explicit Kaydedici(int fd);  // -1: no file
    ~Kaydedici() override;
    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    static bool enabled(spdlog::level::level_enum level, std::string_view target);
    // "YYYY-MM-DD HH:MM:SSZ LEVEL target: message\n", the level left-aligned in five.
    static std::string satir(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                             std::string_view target, std::string_view message);

private:
    std::mutex mu_;
    int fd_;
};

// A panic: an uncaught exception or a fault our own code reports.
struct PanikBilgisi {
    std::optional<std::string> mesaj;  // the payload when it is text
    std::string dosya;                 // where it was raised; empty when unknown
    std::uint32_t satir = 0;
};

// Logs the panic with a backtrace and hands a GPU crash to dusme::gpu_dustu.
void panik_kancasi(const PanikBilgisi& bilgi);

// Raised by our own code when a fault leaves no way on (the GL layer's lost
// device): the panic hook, then abort.
[[noreturn]] void panik(std::string_view mesaj, std::string_view dosya, std::uint32_t satir);

// What QOR_CIZICI_DUSME hands over, with QOR_CIZICI's value: the crashed
// renderer's name, the current one's and the cause.
struct DusmeDevri {
    std::string dusen;
    std::string simdiki;
    std::string sebep;
    bool operator==(const DusmeDevri&) const = default;
};
DusmeDevri dusme_devri_coz(std::string_view deger, const char* cizici);

// A process id in QOR_CIZICI_EBEVEYN's form: decimal digits with one optional
// leading "+", nothing else, at most 4294967295.
std::optional<std::uint32_t> ebeveyn_coz(std::string_view metin);

}  // namespace qor_cizici::gunluk
