/*
 * Asks the user for paths through up to three pickers in turn: the desktop portal over D-Bus,
 * zenity as a child process, and the in-window picker. The first two end in a Durum, where Secildi
 * and Iptal settle the question and Yok moves on to the next. portal_sor opens its own bus
 * connection, listens for the answer before it makes the call, then runs the bus on the calling
 * thread until a signal callback marks the shared Bekleyis as finished. The portal's URIs become
 * paths through uri_yolu, zenity's lines through cevabi_coz.
 */
#include "app/dosya_secici/dosya_secici.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <systemd/sd-bus.h>

#include "app/dosya_secici/dosya_secici_ic.hpp"
#include "app/dosya_secici/portal_cevabi.hpp"
#include "core/base/log.hpp"

extern char** environ;

namespace dosya_secici {

namespace {

auto logger() { return core::log::get("zeltrix::viewer_ui"); }

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalYolu = "/org/freedesktop/portal/desktop";
constexpr const char* kSecici = "org.freedesktop.portal.FileChooser";

// These deleters let portal_sor return from any step without leaking. unique_ptr skips them for a
// null pointer.
struct BusKapat {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MesajBirak {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotBirak {
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Bus = std::unique_ptr<sd_bus, BusKapat>;
using Mesaj = std::unique_ptr<sd_bus_message, MesajBirak>;
using Slot = std::unique_ptr<sd_bus_slot, SlotBirak>;

// What sets one portal request apart from another. A false flag or an empty name is left out of
// the call's options instead of being sent.
struct Istek {
    const char* yontem = "OpenFile";
    bool coklu = false;
    bool klasor = false;
    std::string ad{};  // SaveFile's suggested name
};

// Yok means that no answer was given, not that the user declined. It is the default, so each bare
// "return {}" below sends the caller on to the next picker.
enum class Durum { Secildi, Iptal, Yok };
struct PortalCevabi {
    Durum durum = Durum::Yok;
    std::vector<std::string> uris;
};

// What the wait for the request's answer has seen so far.
struct Bekleyis {
    // Set by either callback, the request's answer or the portal leaving the bus; the loop in
    // portal_sor tests nothing else to end normally.
    bool bitti = false;
    PortalYaniti yanit;
};

// Asks the bus itself; a service that is not running yet but can be
// started counts, as the call will start it.
bool portal_var(sd_bus* bus) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* m = nullptr;
    int sahip = 0;
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &err, &m, "s", kPortal);
    // Freeing also resets err to empty, which lets the second call below use it again.
    sd_bus_error_free(&err);
    if (r >= 0 && sd_bus_message_read(m, "b", &sahip) >= 0 && sahip) {
        sd_bus_message_unref(m);
        return true;
    }
    // Released here because m is about to receive another reply; unref accepts null, as after a
    // failed call.
    sd_bus_message_unref(m);
    m = nullptr;
    r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", &err, &m, "");
    sd_bus_error_free(&err);
    if (r < 0) return false;
    Mesaj cevap(m);
    char** adlar = nullptr;
    if (sd_bus_message_read_strv(m, &adlar) < 0) return false;
    bool var = false;
    // Runs to the end even after a match, since the caller owns each string as well as the array
    // and must free them all.
    for (char** a = adlar; a && *a; ++a) {
        var = var || std::strcmp(*a, kPortal) == 0;
        std::free(*a);
    }
    std::free(adlar);
    return var;
}

// Runs inside sd_bus_process on the waiting thread, so Bekleyis needs no lock. Returning 0 lets
// sd-bus go on to other handlers.
int cevap_geldi(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* b = static_cast<Bekleyis*>(ud);
    b->bitti = true;
    b->yanit = portal_yanitini_oku(m);
    return 0;
}

// The portal leaving the bus ends the wait: nobody is left to answer.
int sahip_degisti(sd_bus_message* m, void* ud, sd_bus_error*) {
    const char *ad = nullptr, *eski = nullptr, *yeni = nullptr;
    // The arguments are the name, its old owner and its new one. An empty new owner means the name
    // was given up; a portal being started by our own call has a new owner and does not end the
    // wait.
    if (sd_bus_message_read(m, "sss", &ad, &eski, &yeni) >= 0 && yeni && *yeni == '\0') {
        static_cast<Bekleyis*>(ud)->bitti = true;
    }
    return 0;
}

// The slot keeps the match alive, and dropping it unsubscribes. The callback holds a bare pointer
// to b, so b must outlive the slot.
int yanit_eslesmesi(sd_bus* bus, Slot& slot, const std::string& yol, Bekleyis& b) {
    sd_bus_slot* s = nullptr;
    const int r = sd_bus_match_signal(bus, &s, kPortal, yol.c_str(), "org.freedesktop.portal.Request", "Response",
                                      cevap_geldi, &b);
    slot.reset(s);
    return r;
}

// Atomic so that requests from several threads never share a token, and with it an object path.
std::atomic<unsigned> token_sayaci{0};

PortalCevabi portal_sor(const std::string& baslik, const Istek& istek) {
    sd_bus* ham = nullptr;
    if (sd_bus_open_user(&ham) < 0) return {};
    Bus bus(ham);
    if (!portal_var(bus.get())) return {};

    // The request's object path is known before the call (the sender's
    // unique name and our token): listening there first means an answer
    // sent before the call returns is not lost.
    const char* benzersiz = nullptr;
    // The path uses the unique name without its ':' and with '_' for each '.', which an object
    // path may not contain: ":1.42" becomes "1_42", and with token zeltrix0 the path ends in
    // "/request/1_42/zeltrix0".
    if (sd_bus_get_unique_name(bus.get(), &benzersiz) < 0 || !benzersiz || *benzersiz != ':') return {};
    std::string gonderen = benzersiz + 1;
    for (char& c : gonderen) {
        if (c == '.') c = '_';
    }
    const std::string token = "zeltrix" + std::to_string(token_sayaci.fetch_add(1));
    const std::string beklenen = "/org/freedesktop/portal/desktop/request/" + gonderen + "/" + token;

    // The order of declaration matters: locals go in reverse, so the slots are dropped before b,
    // which their callbacks write to, and before the bus.
    Bekleyis b;
    Slot yanit, yanit2, sahip;
    if (yanit_eslesmesi(bus.get(), yanit, beklenen, b) < 0) return {};
    sd_bus_slot* s = nullptr;
    // The arg0 filter limits this to the portal's own name, so other programs coming and going do
    // not wake the callback.
    const std::string kural = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                          "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                              kPortal + "'";
    if (sd_bus_add_match(bus.get(), &s, kural.c_str(), sahip_degisti, &b) < 0) return {};
    sahip.reset(s);

    sd_bus_message* ham_istek = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &ham_istek, kPortal, kPortalYolu, kSecici, istek.yontem) < 0) {
        return {};
    }
    Mesaj cagri(ham_istek);
    // From here each step runs only if the one before succeeded, so r keeps the first error and a
    // single test after the chain covers them all.
    int r = sd_bus_message_append(cagri.get(), "ss", "", baslik.c_str());
    if (r >= 0) r = sd_bus_message_open_container(cagri.get(), 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(cagri.get(), "{sv}", "handle_token", "s", token.c_str());
    if (r >= 0 && istek.coklu) r = sd_bus_message_append(cagri.get(), "{sv}", "multiple", "b", 1);
    if (r >= 0 && istek.klasor) r = sd_bus_message_append(cagri.get(), "{sv}", "directory", "b", 1);
    if (r >= 0 && !istek.ad.empty()) r = sd_bus_message_append(cagri.get(), "{sv}", "current_name", "s", istek.ad.c_str());
    if (r >= 0) r = sd_bus_message_close_container(cagri.get());
    if (r < 0) return {};

    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* ham_cevap = nullptr;
    // This reply carries only the request's handle; the user's answer comes later as the Response
    // signal. The 0 selects sd-bus's default time limit for the reply, not for the user.
    r = sd_bus_call(bus.get(), cagri.get(), 0, &err, &ham_cevap);
    if (r < 0) {
        logger()->debug("masaüstü portalı {} yanıtlamadı: {}", istek.yontem, err.message ? err.message : std::strerror(-r));
        sd_bus_error_free(&err);
        return {};
    }
    Mesaj cevap(ham_cevap);
    const char* tutamak = nullptr;
    // tutamak points into the reply, so cevap has to stay alive while it is used.
    if (sd_bus_message_read(cevap.get(), "o", &tutamak) < 0) return {};
    // A portal older than the token convention picks its own path.
    if (beklenen != tutamak && yanit_eslesmesi(bus.get(), yanit2, tutamak, b) < 0) return {};

    // No time limit: the user may take as long as they like. The wait ends
    // with the answer, the portal leaving or the connection dropping.
    while (!b.bitti) {
        r = sd_bus_process(bus.get(), nullptr);
        if (r < 0 || sd_bus_is_open(bus.get()) <= 0) return {};
        // A positive result means something was handled and more may be queued, so the queue is
        // emptied before the thread sleeps.
        if (r > 0) continue;
        r = sd_bus_wait(bus.get(), UINT64_MAX);
        if (r < 0 && r != -EINTR) return {};
    }
    // Code 1 is the user's cancel and 0 a choice; any other code counts as no answer and leads to
    // zenity.
    if (b.yanit.kod == 1) return {Durum::Iptal, {}};
    if (b.yanit.kod != 0) return {};
    return {Durum::Secildi, std::move(b.yanit.uris)};
}

// A URI that uri_yolu refuses is dropped in silence, so a choice made up of such URIs alone comes
// back empty, just as a cancel does.
std::vector<std::filesystem::path> yollar(const std::vector<std::string>& uris) {
    std::vector<std::filesystem::path> out;
    for (const std::string& u : uris) {
        if (auto y = uri_yolu(u)) out.push_back(std::move(*y));
    }
    return out;
}

std::optional<std::filesystem::path> ilk(const std::vector<std::string>& uris) {
    std::vector<std::filesystem::path> y = yollar(uris);
    if (y.empty()) return std::nullopt;
    return y.front();
}

// What zenity did: answered (its standard output), was cancelled (exit
// status 1), or could not start or show itself (any other end).
struct ZenityCevabi {
    Durum durum = Durum::Yok;
    std::string cikti;
};

// Unlike a plain success test, this keeps exit status 1 apart from other failures, because a
// cancel must not bring up a second picker.
ZenityCevabi zenity(const std::vector<std::string>& args) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "zenity", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    if (rc != 0) {
        ::close(p[0]);
        logger()->warn("dosya seçici açılamadı: zenity: {}", std::strerror(rc));
        return {};
    }
    std::string out;
    char buf[4096];
    // The pipe is read to its end before waitpid, as a child stuck writing to a full pipe would
    // never exit.
    for (;;) {
        const ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    ::close(p[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {Durum::Secildi, std::move(out)};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return {Durum::Iptal, {}};
    // A child ended by a signal is logged the way a shell reports it: signal 9 gives 137.
    logger()->warn("dosya seçici açılamadı: zenity {} durumuyla bitti",
                   WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return {};
}

std::optional<std::filesystem::path> ilk_yol(std::vector<std::filesystem::path> yollar) {
    if (yollar.empty()) return std::nullopt;
    return yollar.front();
}

// The in-window picker, when neither the portal nor zenity could ask.
std::vector<std::filesystem::path> pencerede(Bicim bicim, const std::string& baslik, const std::string& ad = {}) {
    // No value means the picker could not be shown; an empty list inside the value is an answer
    // and passes through without a warning.
    auto cevap = pencerede_sec(bicim, baslik, ad);
    if (!cevap) {
        logger()->warn("dosya seçici açılamadı: gösterecek pencere yok");
        return {};
    }
    return std::move(*cevap);
}

}  // namespace

std::vector<std::filesystem::path> dosyalar_sec(const std::string& baslik) {
    const PortalCevabi p = portal_sor(baslik, {.yontem = "OpenFile", .coklu = true});
    if (p.durum == Durum::Secildi) return yollar(p.uris);
    if (p.durum == Durum::Iptal) return {};
    // The explicit line break replaces zenity's default '|' separator and is what cevabi_coz
    // splits on.
    const ZenityCevabi z =
        zenity({"zenity", "--file-selection", "--multiple", "--separator=\n", "--title=" + baslik});
    if (z.durum == Durum::Secildi) return cevabi_coz(z.cikti);
    if (z.durum == Durum::Iptal) return {};
    return pencerede(Bicim::Dosyalar, baslik);
}

std::optional<std::filesystem::path> klasor_sec(const std::string& baslik) {
    // The portal picks folders through OpenFile too, with the directory option set.
    const PortalCevabi p = portal_sor(baslik, {.yontem = "OpenFile", .klasor = true});
    if (p.durum == Durum::Secildi) return ilk(p.uris);
    if (p.durum == Durum::Iptal) return std::nullopt;
    const ZenityCevabi z = zenity({"zenity", "--file-selection", "--directory", "--title=" + baslik});
    if (z.durum == Durum::Secildi) return ilk_yol(cevabi_coz(z.cikti));
    if (z.durum == Durum::Iptal) return std::nullopt;
    return ilk_yol(pencerede(Bicim::Klasor, baslik));
}

std::optional<std::filesystem::path> kayit_yeri_sec(const std::string& baslik, const std::string& ad) {
    const PortalCevabi p = portal_sor(baslik, {.yontem = "SaveFile", .ad = ad});
    if (p.durum == Durum::Secildi) return ilk(p.uris);
    if (p.durum == Durum::Iptal) return std::nullopt;
    // The suggested name alone: zenity opens it in its current folder.
    const ZenityCevabi z = zenity(
        {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=" + baslik, "--filename=" + ad});
    if (z.durum == Durum::Secildi) return ilk_yol(cevabi_coz(z.cikti));
    if (z.durum == Durum::Iptal) return std::nullopt;
    // The suggested name goes to all three pickers, so the user sees the same proposal whichever
    // one opens.
    return ilk_yol(pencerede(Bicim::Kayit, baslik, ad));
}

}  // namespace dosya_secici
