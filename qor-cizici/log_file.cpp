/*
 * Holds the application's record behind a mutex and derives the log path, the start-up line and
 * the fatal report from it. hazirla stores the record, and the getters answer with nothing or a
 * default until it has. olumcul reports through the same getters and then ends the process.
 */
#include "qor-cizici/log_file.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/base/log.hpp"

namespace qor_cizici::gunluk {

namespace {

// Guards g_bilgi and is not recursive: a function holding it must not call bilgi, gunluk_yolu or
// uygulama_adi, which lock it themselves. That is why hazirla locks in a scope of its own.
std::mutex g_mu;
std::optional<Bilgi> g_bilgi;

std::string unicode_lower(const std::string& s) {
    auto u = icu::UnicodeString::fromUTF8(s);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

const char* architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "bilinmeyen";
#endif
}

}  // namespace

std::optional<Bilgi> bilgi() {
    std::lock_guard lock(g_mu);
    return g_bilgi;
}

void hazirla(Bilgi b) {
    std::error_code ec;
    // Has to precede the move below, which may leave b.klasor empty.
    std::filesystem::create_directories(b.klasor, ec);  // a failure leaves the log on its fallback
    {
        std::lock_guard lock(g_mu);
        if (!g_bilgi) g_bilgi = std::move(b);
    }
    // The program's own logger stays installed; opening the file here still
    // applies the size rule for a process whose logger went elsewhere.
    if (auto yol = gunluk_yolu()) {
        if (auto fd = core::log::open_log_file(*yol)) ::close(*fd);
    }
    const auto kayit = bilgi();
    core::log::get("qor_cizici::gunluk")
        ->info("{} {} başlıyor ({} {}, pid {})", kayit->ad, kayit->surum, "linux", architecture(),
               static_cast<long>(::getpid()));
}

std::optional<std::filesystem::path> gunluk_yolu() {
    std::lock_guard lock(g_mu);
    if (!g_bilgi) return std::nullopt;
    return g_bilgi->klasor / (unicode_lower(g_bilgi->ad) + ".log");
}

std::string uygulama_adi() {
    std::lock_guard lock(g_mu);
    return g_bilgi ? g_bilgi->ad : std::string("Uygulama");
}

std::string ayrinti_satiri() {
    const auto yol = gunluk_yolu();
    return yol ? "\n\nAyrıntılar: " + yol->string() : std::string();
}

// The log is flushed before exit, which runs static destructors but does not unwind the callers'
// local objects.
void olumcul(std::string_view mesaj) {
    auto log = core::log::get("qor_cizici::gunluk");
    if (log->should_log(spdlog::level::err)) log->error("Başlatılamadı: {}", mesaj);
    const std::string metin = uygulama_adi() + " başlatılamadı:\n\n" + std::string(mesaj) + ayrinti_satiri() + "\n";
    std::fflush(stdout);
    std::fwrite(metin.data(), 1, metin.size(), stderr);
    std::fflush(stderr);
    log->flush();
    std::exit(1);
}

}  // namespace qor_cizici::gunluk
