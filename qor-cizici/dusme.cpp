/*
 * Decides whether a panic came from the GPU stack and, if a GPU renderer was active, carries out
 * the recovery. gpu_dustu compares the time in the crash record with the clock, then either ends
 * through loop_stop or writes a new record, saves the CPU preference and starts a new process. The
 * three atomics let threads that report the same loss settle on a single handler.
 */
#include "qor-cizici/dusme.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/own_files.hpp"
#include "core/base/time.hpp"
#include "qor-cizici/gunluk.hpp"
#include "qor-cizici/secim.hpp"

namespace qor_cizici::dusme {

std::atomic<bool> KAPANIYOR{false};
std::atomic<bool> BASLADI{false};
std::atomic<bool> BITTI{false};

namespace {

// Where a panic of our GPU stack is raised: our GL painter and context, and
// the GUI library's OpenGL painter.
constexpr std::string_view kLocations[] = {"/qor-cizici/gl/", "imgui_impl_opengl3"};
// Must stay lower case, since gpu_cokmesi_mi lowers the message before searching it.
constexpr std::string_view kPhrases[] = {"staging buffer", "device lost", "device is lost", "device removed",
                                         "device_removed"};

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

auto logger() { return core::log::get("qor_cizici::dusme"); }

[[noreturn]] void end_process(int code) {
    core::log::get("qor_cizici::dusme")->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // This may run on any thread: static destructors must not run under it.
    ::_exit(code);
}

// Ends the process with code 1 and no successor. The preference is written before the box opens,
// because kutu_goster blocks until the box is closed and the process may be killed meanwhile.
void loop_stop(std::string_view mesaj) {
    logger()->warn(
        "Son {} dakika içinde çizici düşmesi yüzünden bir kez yeniden başlatılmış; döngüye girmemek için yeniden "
        "başlatılmıyor. Kalıcı tercih: {}.",
        10, secim::gorunen_ad(secim::Cizici::Yazilim));
    secim::yazilim_tercihini_yaz();
    kutu_goster(gunluk::uygulama_adi(),
                gunluk::uygulama_adi() +
                    ": ekran kartı çizicisi yine düştü.\n\nDöngüye girmemek için uygulama bu kez kendini yeniden "
                    "başlatmıyor. Bundan sonraki açılışlarda yazılım çizicisi (CPU) kullanılacak; uygulamayı yeniden "
                    "açabilirsiniz.\n\nSebep: " +
                    std::string(mesaj) + gunluk::ayrinti_satiri());
    end_process(1);
}

}  // namespace

// A matching source path decides alone; otherwise the message must hold one of the phrases, or
// both "surface" and "lost" in either order.
bool gpu_cokmesi_mi(std::string_view mesaj, std::string_view dosya) {
    std::string yol(dosya);
    for (auto& c : yol)
        if (c == '\\') c = '/';
    yol = lower_ascii(yol);
    for (auto loc : kLocations)
        if (yol.find(loc) != std::string::npos) return true;
    const std::string m = lower_ascii(mesaj);
    for (auto p : kPhrases)
        if (m.find(p) != std::string::npos) return true;
    return m.find("surface") != std::string::npos && m.find("lost") != std::string::npos;
}

std::optional<std::uint64_t> kayit_zamani(std::string_view metin) {
    std::optional<std::uint64_t> son;
    std::size_t i = 0;
    while (i < metin.size()) {
        while (i < metin.size() && space(metin[i])) ++i;
        std::size_t j = i;
        while (j < metin.size() && !space(metin[j])) ++j;
        std::string_view parca = metin.substr(i, j - i);
        i = j;
        if (!parca.empty() && parca.front() == '+') parca.remove_prefix(1);
        // A second "+" or any other non-digit rejects the piece, and the scan goes on: "x +12 34y"
        // gives 12.
        if (parca.empty() || parca.find_first_not_of("0123456789") != std::string_view::npos) continue;
        std::uint64_t v = 0;
        const auto [p, ec] = std::from_chars(parca.data(), parca.data() + parca.size(), v);
        // A number too large for 64 bits fails here and leaves an earlier result standing.
        if (ec == std::errc() && p == parca.data() + parca.size()) son = v;
    }
    return son;
}

std::string sebep_temizle(std::string_view mesaj) {
    std::string out;
    bool gap = false;
    for (char c : mesaj) {
        if (space(c)) {
            // The pending space is written only when another character follows, which trims the
            // end; it stays unset while the output is empty, which trims the start.
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out += c;
    }
    // Characters, not bytes: count UTF-8 lead bytes.
    std::size_t chars = 0, cut = out.size();
    for (std::size_t k = 0; k < out.size(); ++k) {
        // Continuation bytes are not counted, so the cut falls on the first byte of character 301
        // and splits no character. Exactly 300 characters stay whole.
        if ((static_cast<unsigned char>(out[k]) & 0xC0) == 0x80) continue;
        if (chars == 300) {
            cut = k;
            break;
        }
        ++chars;
    }
    if (cut < out.size()) out = out.substr(0, cut) + "…";
    return out;
}

void gpu_dustu(std::string_view mesaj) {
    if (KAPANIYOR.load()) {
        logger()->info("Kapanış sırasında aygıt kaybı bildirimi geldi, yok sayılıyor: {}", mesaj);
        return;
    }
    // Holds the renderer's enum value plus one, with zero for none. Neither zero nor the CPU
    // renderer has a GPU to lose, so both return.
    const std::uint8_t etkin = secim::ETKIN_CIZICI.load();
    if (etkin == 0 || etkin == std::uint8_t(secim::Cizici::Yazilim) + 1) return;
    const auto tur = secim::Cizici(etkin - 1);
    // The exchange lets one thread through. The others wait up to ten seconds: either the handler
    // ends the process under them, or BITTI sends them back to their callers.
    if (BASLADI.exchange(true)) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!BITTI.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
    }
    auto log = logger();
    if (log->should_log(spdlog::level::err)) log->error("GPU çizicisi düştü ({}): {}", secim::gorunen_ad(tur), mesaj);

    const std::uint64_t now = core::unix_now();
    // The old record must be read before it is overwritten below, or the crash would be compared
    // with itself. An unreadable file counts as empty and does not stop the relaunch.
    if (auto kayit = secim::dusme_isareti_yolu()) {
        auto okunan = core::read_own_file(*kayit);
        const std::string text = okunan && *okunan ? std::move(**okunan) : std::string();
        if (auto t = kayit_zamani(text)) {
            // Subtracts the smaller from the larger, since unsigned values would wrap if the clock
            // had been set back. With a record of 1000, a crash at 1600 stops and one at 1601
            // relaunches.
            const std::uint64_t fark = *t > now ? *t - now : now - *t;
            if (fark <= 600) loop_stop(mesaj);
        }
    }
    const secim::IlkCalisma* ilk = secim::ilk_calisma();
    if (ilk != nullptr && ilk->kalici_tercih) {
        std::error_code ec;
        std::filesystem::create_directories(ilk->klasor, ec);
        // Never through a link planted in the settings folder.
        const auto yol = ilk->klasor / "cizici-dusme";
        if (auto out = core::open_own_file(yol, O_WRONLY | O_TRUNC)) {
            if (out->replaced)
                log->warn("çizici dosyasının yerinde bir bağlantı vardı; izlenmedi, yerine yeni dosya açıldı: {}",
                          yol.string());
            // The time goes last because kayit_zamani takes the last number.
            const std::string metin = std::string(secim::dosya_metni(tur)) + ' ' + std::to_string(now);
            [[maybe_unused]] const ssize_t n = ::write(out->fd, metin.data(), metin.size());
            ::close(out->fd);
        }
    }
    secim::yazilim_tercihini_yaz();
    if (ilk != nullptr) ::unlink((ilk->klasor / "cizici-deneniyor").c_str());
    const std::string sebep = std::string(secim::dosya_metni(tur)) + " " + sebep_temizle(mesaj);
    auto yeni = secim::yazilimla_yeniden_baslat(sebep);
    if (yeni) {
        log->info("{} ile yeni süreç başlatıldı (pid {}); bu süreç çıkıyor.", secim::gorunen_ad(secim::Cizici::Yazilim),
                  *yeni);
        end_process(0);
    }
    if (log->should_log(spdlog::level::err))
        log->error("Çizici düşmesinden sonra süreç yeniden başlatılamadı: {}", yeni.error());
    log->flush();
    // Reached only when the relaunch failed. It releases the waiting threads, and as nothing here
    // resets BASLADI, later reports return at once.
    BITTI.store(true);
}

void kutu_goster(std::string baslik, std::string metin) {
    try {
        std::thread t([baslik = std::move(baslik), metin = std::move(metin)] {
            const std::string satir = metin + "\n";
            std::fwrite(satir.data(), 1, satir.size(), stderr);
            std::fflush(stderr);
            // Fails quietly without a display; the text is on standard error already.
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, baslik.c_str(), metin.c_str(), nullptr);
        });
        // Joining keeps the caller from ending the process while the box is still open.
        t.join();
    } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can be started; the caller then carries
        // on.
        logger()->error("Bilgi kutusu gösterilemedi.");
    }
}

}  // namespace qor_cizici::dusme
