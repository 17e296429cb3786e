/*
 * Keeps one record of the application for the whole process, writes its log and reports its
 * failures. hazirla has to come first: it publishes the record, opens the log, installs the sink
 * and the terminate hook, and last finishes what a relaunch left in the environment. Log records
 * go through Kaydedici, which filters them, makes one line of each and writes it to standard error
 * and to the file. A failed start goes through olumcul, which hands back an exit code; an uncaught
 * exception and panik both go through panik_kancasi before the process aborts.
 */
#include "qor-cizici/gunluk.hpp"

#include <execinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/base/own_files.hpp"
#include "core/base/text.hpp"
#include "proto/wire.hpp"
#include "qor-cizici/dusme.hpp"
#include "qor-cizici/secim.hpp"

namespace qor_cizici::gunluk {

namespace {

// BILGI and the log path that follows from it, set once and read without a
// lock (the crash path reads them from any thread).
struct Kayit {
    Bilgi bilgi;
    std::filesystem::path yol;
};
// Once published, a record is neither changed nor freed, so a reader may use the pointer without a
// lock for as long as the process runs.
std::atomic<const Kayit*> g_kayit{nullptr};
// Whether this process opened the log file: a report names only a log that
// holds this run's lines, never one a refused folder kept from being made.
std::atomic<bool> g_gunluk_acildi{false};

// The root locale keeps the result independent of the user's language: under Turkish rules "I"
// would become a dotless "ı", and the log file's name would change with the locale.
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

// Targets whose Info records are the libraries' noise, not ours.
bool library_bridge(std::string_view target) {
    for (std::string_view b : {core::log::kQuicTarget, core::log::kGuiTarget, core::log::kGuiNativeTarget,
                               core::log::kGuiGlTarget}) {
        // A bridge's name covers itself and what follows it after "::", so for a bridge "a" the
        // targets "a" and "a::b" match while "ab" does not.
        if (target == b || (target.size() > b.size() + 1 && target.substr(0, b.size()) == b &&
                            target.substr(b.size(), 2) == "::"))
            return true;
    }
    return false;
}

// Text that is not valid UTF-8 counts as unset. The result points into the environment, so copy it
// before the variable is removed.
const char* getenv_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && proto::valid_utf8(v) ? v : nullptr;
}

std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_hook_installed{false};

// Rethrowing the current exception is the way to reach its text. A payload of another type leaves
// mesaj unset, which panik_kancasi shows as a placeholder; without a current exception the same
// happens.
[[noreturn]] void terminate_hook() {
    PanikBilgisi b;
    if (auto ex = std::current_exception()) {
        try {
            std::rethrow_exception(ex);
        } catch (const std::exception& e) {
            b.mesaj = e.what();
        } catch (const std::string& s) {
            b.mesaj = s;
        } catch (const char* s) {
            b.mesaj = s;
        } catch (...) {
        }
    }
    panik_kancasi(b);
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

// Whether the process with this id is gone or only a zombie waiting for its
// parent to reap it.
bool ended(pid_t pid) {
    // Signal 0 delivers nothing and only tests that the process exists. An error other than ESRCH,
    // such as a missing permission, does not prove it gone, so its state is read next.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" is
    // the one that ends it. In "12 (a) b) Z 1" the state letter "Z" is two characters after it.
    const auto paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && (line[paren + 2] == 'Z' || line[paren + 2] == 'X');
}

// Removes the variable once it is understood, so that processes started later do not inherit it.
// The wait polls every 50 ms and gives up after 10 seconds, so a parent that hangs delays the
// start but does not prevent it.
void parent_hand_over() {
    const char* raw = std::getenv("QOR_CIZICI_EBEVEYN");
    if (raw == nullptr) return;
    const auto pid = ebeveyn_coz(raw);
    if (!pid) return;
    ::unsetenv("QOR_CIZICI_EBEVEYN");
    const char* cizici = getenv_text("QOR_CIZICI");
    core::log::get("qor_cizici::secim")
        ->info("Çizici değiştirilerek yeniden başlatıldı ({}); önceki süreç ({}) bekleniyor.",
               cizici ? cizici : "?", *pid);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended(pid_t(*pid)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void crash_hand_over() {
    const char* raw = getenv_text("QOR_CIZICI_DUSME");
    if (raw == nullptr) return;
    // The copy must come before unsetenv, because raw points into the environment entry being
    // removed.
    const std::string value = raw;
    ::unsetenv("QOR_CIZICI_DUSME");
    const auto [dusen_ad, simdiki_ad, sebep] = dusme_devri_coz(value, getenv_text("QOR_CIZICI"));
    core::log::get("qor_cizici::dusme")
        ->warn("Önceki süreç {} düştüğü için {} ile açılıyor. Sebep: {}", dusen_ad, simdiki_ad, sebep);
    const std::string metin =
        uygulama_adi() + ": ekran kartı çizicisi düştü, uygulama yeniden açıldı.\n\nEkran kartı aygıtı oturum "
                         "ortasında kayboldu. Sürücü sıfırlanması, uyku/uyanma ya da sürücü güncellemesi bunu "
                         "yapabilir; uygulamadan kaynaklanan bir hata değildir.\n\nUygulama " +
        dusen_ad + " yerine " + simdiki_ad + " ile çalışıyor.\n\nSebep: " + sebep + ayrinti_satiri() + "\n";
    std::fwrite(metin.data(), 1, metin.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::optional<Bilgi> bilgi() {
    const Kayit* k = g_kayit.load(std::memory_order_acquire);
    return k ? std::optional<Bilgi>(k->bilgi) : std::nullopt;
}

// Splits at the first space: the crashed renderer's name before it, the cause after it, further
// spaces included. Without a space the whole text is taken as the name and the cause reads
// "bildirilmedi". A name that adi_coz does not know gets a general wording, so the report can be
// written in any case.
DusmeDevri dusme_devri_coz(std::string_view deger, const char* cizici) {
    const auto space = deger.find(' ');
    const auto dusen = secim::adi_coz(deger.substr(0, space));
    const auto simdiki = cizici ? secim::adi_coz(cizici) : std::nullopt;
    return DusmeDevri{dusen ? std::string(secim::gorunen_ad(*dusen)) : "GPU çizicisi",
                      simdiki ? std::string(secim::gorunen_ad(*simdiki)) : "başka bir çizici",
                      space == std::string_view::npos ? "bildirilmedi" : std::string(deger.substr(space + 1))};
}

std::optional<std::uint32_t> ebeveyn_coz(std::string_view metin) {
    if (!metin.empty() && metin.front() == '+') metin.remove_prefix(1);
    if (metin.empty()) return std::nullopt;
    // Signs and blanks are refused here, so "+12" gives 12 while "++12" and "-12" give nothing.
    // Digits alone can still be too large: 4294967296 makes from_chars report an overflow.
    for (char c : metin)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(metin.data(), metin.data() + metin.size(), v);
    if (ec != std::errc() || p != metin.data() + metin.size()) return std::nullopt;
    return v;
}

void hazirla(Bilgi b) {
    // The folder is the user's own (0700); another user's is not written
    // into, and a failure leaves the log on standard error only.
    const bool kendi = core::own_folder(b.klasor).has_value();
    if (g_kayit.load(std::memory_order_acquire) == nullptr) {
        auto* k = new Kayit{b, b.klasor / (unicode_lower(b.ad) + ".log")};
        const Kayit* expected = nullptr;
        // When two first calls race, one record wins the exchange; the loser was never visible to
        // a reader and can be deleted at once.
        if (!g_kayit.compare_exchange_strong(expected, k)) delete k;
    }
    std::optional<core::OwnFile> acilan;
    if (auto yol = gunluk_yolu(); yol && kendi)
        if (auto opened = core::log::open_log_file(*yol)) acilan = *opened;
    if (acilan) g_gunluk_acildi.store(true, std::memory_order_release);
    if (!core::log::installed()) {
        // The sink takes over the descriptor and closes it in its destructor; -1 makes it write to
        // standard error only.
        core::log::install_sink(std::make_shared<Kaydedici>(acilan ? acilan->fd : -1), core::log::default_filter());
        if (acilan && acilan->replaced) core::log::warn_replaced_log(*gunluk_yolu());
    } else if (acilan) {
        ::close(acilan->fd);  // the program's logger stays; the size rule was applied all the same
    }
    // Only the first call installs the hook. A second set_terminate would return terminate_hook
    // itself as the previous handler, and the hook would then call itself without end.
    if (!g_hook_installed.exchange(true)) g_previous_terminate = std::set_terminate(terminate_hook);
    const auto kayit = bilgi();
    core::log::get("qor_cizici::gunluk")
        ->info("{} {} başlıyor ({} {}, pid {})", kayit->ad, kayit->surum, "linux", architecture(),
               static_cast<long>(::getpid()));
    // The hand-overs come last because both write to the log, which needs the sink installed
    // above.
    parent_hand_over();
    crash_hand_over();
}

std::optional<std::filesystem::path> gunluk_yolu() {
    const Kayit* k = g_kayit.load(std::memory_order_acquire);
    return k ? std::optional(k->yol) : std::nullopt;
}

std::string uygulama_adi() {
    const Kayit* k = g_kayit.load(std::memory_order_acquire);
    return k ? k->bilgi.ad : std::string("Uygulama");
}

std::string ayrinti_satiri() {
    const auto yol = gunluk_yolu();
    if (!yol || !g_gunluk_acildi.load(std::memory_order_acquire)) return {};
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at that path, like a deleted file, yields
    // no details line.
    if (::lstat(yol->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return "\n\n" + dil::bicimle(dil::t("Ayrıntılar: {}"), {yol->string()});
}

int olumcul(std::string_view mesaj) {
    auto log = core::log::get("qor_cizici::gunluk");
    if (log->should_log(spdlog::level::err)) log->error("Başlatılamadı: {}", mesaj);
    const std::string metin =
        dil::bicimle(dil::t("{} başlatılamadı:"), {uygulama_adi()}) + "\n\n" + std::string(mesaj) + ayrinti_satiri() + "\n";
    // Standard output is flushed first, so that where both streams share a terminal the report
    // comes after what was printed earlier.
    std::fflush(stdout);
    std::fwrite(metin.data(), 1, metin.size(), stderr);
    std::fflush(stderr);
    log->flush();
    return 1;
}

// ---- Kaydedici ---------------------------------------------------------------

Kaydedici::Kaydedici(int fd) : fd_(fd) {}

Kaydedici::~Kaydedici() {
    if (fd_ >= 0) ::close(fd_);
}

// Static and without state, so the level rules can be asked without a sink; log applies them again
// to each record.
bool Kaydedici::enabled(spdlog::level::level_enum level, std::string_view target) {
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err:
        case spdlog::level::warn: return true;
        case spdlog::level::info: return !library_bridge(target);
        default: return false;
    }
}

std::string Kaydedici::satir(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                             std::string_view target, std::string_view message) {
    using namespace std::chrono;
    const auto secs = duration_cast<seconds>(when.time_since_epoch()).count();
    // A time before 1970 is clamped to 0 and printed as 1970-01-01 00:00:00Z.
    const std::int64_t s = secs < 0 ? 0 : secs;
    // Days since 1970-01-01 to a proleptic Gregorian date.
    std::int64_t z = s / 86400 + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const std::int64_t tod = s % 86400;
    const char* name = "TRACE";
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err: name = "ERROR"; break;
        case spdlog::level::warn: name = "WARN"; break;
        case spdlog::level::info: name = "INFO"; break;
        case spdlog::level::debug: name = "DEBUG"; break;
        default: break;
    }
    char head[64];
    std::snprintf(head, sizeof head, "%04lld-%02lld-%02lld %02lld:%02lld:%02lldZ %-5s ", (long long)year,
                  (long long)month, (long long)day, (long long)(tod / 3600), (long long)(tod / 60 % 60),
                  (long long)(tod % 60), name);
    std::string out = head;
    out.append(target);
    out += ": ";
    out.append(message);
    out += '\n';
    return out;
}

void Kaydedici::log(const spdlog::details::log_msg& msg) {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (!enabled(msg.level, target)) return;
    const std::string line =
        satir(msg.time, msg.level, target, std::string_view(msg.payload.data(), msg.payload.size()));
    std::fwrite(line.data(), 1, line.size(), stderr);  // one call: the stream's own lock keeps lines whole
    if (fd_ < 0) return;
    // The lock is held over the whole loop: a line may need several writes, and another thread's
    // line must not land between them.
    std::lock_guard lock(mu_);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        // Any other error drops the rest of the line for the file; standard error already has it
        // whole, and logging the failure from here would lead back into the logger.
        if (n <= 0) return;
        p += n;
        left -= std::size_t(n);
    }
}

void Kaydedici::flush() {
    std::fflush(stderr);
    // The file has no buffer of our own, as write goes straight to the system. Taking the lock
    // waits until a line being written is finished.
    std::lock_guard lock(mu_);
}

// ---- panics ------------------------------------------------------------------

void panik_kancasi(const PanikBilgisi& b) {
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    std::string iz;
    // The names come as one allocated block, so a single free releases them all. If that
    // allocation fails the panic is still logged, with an empty trace.
    if (char** names = ::backtrace_symbols(frames, n)) {
        for (int i = 0; i < n; ++i) iz += std::string("  ") + names[i] + "\n";
        std::free(names);
    }
    const std::string mesaj = b.mesaj.value_or("");
    std::string gorunum = b.mesaj ? *b.mesaj : std::string("(metin olmayan yük)");
    if (!b.dosya.empty()) gorunum += " (" + b.dosya + ":" + std::to_string(b.satir) + ")";
    auto log = core::log::get("qor_cizici::gunluk");
    if (log->should_log(spdlog::level::err)) log->error("Beklenmeyen hata: {}\n{}", gorunum, iz);
    // The decision uses the raw message, empty when there was none, and not the placeholder text
    // made for the log.
    if (dusme::gpu_cokmesi_mi(mesaj, b.dosya)) {
        std::string kirpik(core::trim(mesaj));
        if (kirpik.empty()) kirpik = "(ileti yok)";
        dusme::gpu_dustu("çizici yığınında panik (" + b.dosya + ":" + std::to_string(b.satir) + "): " + kirpik);
    }
}

// abort does not pass through the terminate handler, so the hook called here runs once for this
// panic.
void panik(std::string_view mesaj, std::string_view dosya, std::uint32_t satir) {
    PanikBilgisi b{std::string(mesaj), std::string(dosya), satir};
    panik_kancasi(b);
    const std::string metin = "panik: " + std::string(mesaj) + " (" + std::string(dosya) + ":" +
                              std::to_string(satir) + ")\n";
    std::fwrite(metin.data(), 1, metin.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace qor_cizici::gunluk
