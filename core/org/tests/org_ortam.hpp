// Test helpers of the organisation area: a private configuration folder, the
// stand-in server as a real child process driven through its control input
// and read through its request log, and a host registered on it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/stores/config.hpp"
#include "core/main_ui/task_result.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "core/net/tests/run_util.hpp"
#include "proto/frame.hpp"

extern char** environ;

namespace orgtest {

using json = nlohmann::json;
using namespace std::chrono_literals;

#define ORG_REQUIRE(cond) \
    if (!(cond)) throw std::runtime_error("gerekli koşul tutmadı: " #cond)
#define ORG_REQUIRE_OK(result) \
    if (!(result)) throw std::runtime_error(std::string(#result ": ") + (result).error().to_string())

inline std::filesystem::path gecici_klasor(const char* ad) {
    std::string sablon = (std::filesystem::temp_directory_path() / (std::string(ad) + "-XXXXXX")).string();
    if (!::mkdtemp(sablon.data())) throw std::runtime_error("mkdtemp");
    return sablon;
}

// Points the configuration folder of this test process at a fresh folder.
struct KonfigKlasoru {
    KonfigKlasoru() : yol(gecici_klasor("zx-org-home")) { ::setenv("ZELTRIX_HOME", yol.c_str(), 1); }
    ~KonfigKlasoru() {
        std::error_code ec;
        std::filesystem::remove_all(yol, ec);
    }
    std::filesystem::path yol;
};

// A digest at the lowest cost: only the stand-in's check of it is exercised.
inline std::string ozet(const std::string& parola) {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, parola.data(), parola.size(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != 0)
        throw std::runtime_error("pwhash");
    return out;
}

inline constexpr const char* kAyseParola = "  açık susam 7 ";
inline constexpr const char* kMehmetParola = "mehmet-parola";

// Ayşe is support staff with a password that has blanks at both ends; Mehmet
// is a plain user.
inline json varsayilan_kurum() {
    return json{{"yontemler", {"parola", "tarayici"}},
                {"jeton_omru", 3600},
                {"belge_omru", 600},
                {"kullanicilar",
                 {{{"kullanici", "ayse"},
                   {"ad", "Ayşe Yılmaz"},
                   {"rol", "destek"},
                   {"ekipler", {"Destek", "Ağ"}},
                   {"parola_ozeti", ozet(kAyseParola)}},
                  {{"kullanici", "mehmet"},
                   {"ad", "Mehmet Kaya"},
                   {"rol", "kullanici"},
                   {"ekipler", json::array()},
                   {"parola_ozeti", ozet(kMehmetParola)}}}}};
}

// zeltrix-sunucu as a child process on loopback ports of its choosing.
class StandIn {
public:
    explicit StandIn(const json& kurum = varsayilan_kurum(), std::optional<std::string> sunucu_anahtari = std::nullopt)
        : klasor_(gecici_klasor("zx-org-sunucu")) {
        {
            std::ofstream out(klasor_ / "kurum.json");
            out << kurum.dump(2);
        }
        gunluk_ = klasor_ / "istekler.jsonl";
        hata_ = klasor_ / "stderr.txt";
        std::vector<std::string> argv = {ZX_SUNUCU,        "--port",      "0", "--relay-port", "0", "--data-dir",
                                         klasor_.string(), "--org-file",  (klasor_ / "kurum.json").string(),
                                         "--request-log",  gunluk_.string(), "--control-stdin"};
        if (sunucu_anahtari) {
            std::ofstream(klasor_ / "anahtar.txt") << *sunucu_anahtari << "\n";
            argv.push_back("--server-key-file");
            argv.push_back((klasor_ / "anahtar.txt").string());
        }
        int giris[2], cikis[2];
        if (pipe2(giris, O_CLOEXEC) != 0 || pipe2(cikis, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, giris[0], 0);
        posix_spawn_file_actions_adddup2(&fa, cikis[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, hata_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int rv = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(giris[0]);
        ::close(cikis[1]);
        yaz_ = giris[1];
        oku_ = cikis[0];
        if (rv != 0) throw std::runtime_error("zeltrix-sunucu başlatılamadı");
        auto port = satir_bekle("UDP portu: ");
        auto pin = satir_bekle("parmak izi: ");
        ORG_REQUIRE(port && pin);
        port_ = static_cast<std::uint16_t>(std::stoi(*port));
        pin_ = *pin;
    }
    ~StandIn() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        if (yaz_ >= 0) ::close(yaz_);
        if (oku_ >= 0) ::close(oku_);
        std::error_code ec;
        std::filesystem::remove_all(klasor_, ec);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& pin() const { return pin_; }
    std::string adres() const { return "127.0.0.1:" + std::to_string(port_); }

    // Settings that reach this stand-in, pinned to its certificate.
    config::Config ayarlar() const {
        config::Config c;
        c.id = "987654321";
        c.server = adres();
        c.server_fingerprint = pin_;
        c.display_name = "Test bilgisayarı";
        return c;
    }

    // One control line; its answer ("tamam" when it took effect).
    std::string komut(const std::string& satir) {
        const std::string s = satir + "\n";
        if (::write(yaz_, s.data(), s.size()) != static_cast<ssize_t>(s.size())) throw std::runtime_error("write");
        auto yanit = satir_oku(5s);
        if (!yanit) throw std::runtime_error("denetim komutu yanıtsız: " + satir);
        return *yanit;
    }

    std::vector<json> gunluk() const {
        std::vector<json> out;
        std::ifstream in(gunluk_);
        std::string satir;
        while (std::getline(in, satir)) {
            auto j = json::parse(satir, nullptr, false);
            if (!j.is_discarded()) out.push_back(std::move(j));
        }
        return out;
    }
    // Lines of one event, optionally on one link.
    std::vector<json> olaylar(const std::string& olay, std::optional<std::uint64_t> link = std::nullopt) const {
        std::vector<json> out;
        for (auto& j : gunluk())
            if (j.value("olay", "") == olay && (!link || j.value("link", std::uint64_t{0}) == *link)) out.push_back(j);
        return out;
    }
    // Waits until some line of the event satisfies the check.
    std::optional<json> olay_bekle(const std::string& olay, std::function<bool(const json&)> uyan = {},
                                   std::chrono::milliseconds sinir = 10s) const {
        std::optional<json> bulunan;
        testutil::eventually(
            [&] {
                for (auto& j : olaylar(olay))
                    if (!uyan || uyan(j)) {
                        bulunan = j;
                        return true;
                    }
                return false;
            },
            sinir);
        return bulunan;
    }
    std::string ham_gunluk() const {
        std::ifstream in(gunluk_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string hata_cikisi() const {
        std::ifstream in(hata_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::optional<std::string> satir_oku(std::chrono::milliseconds sinir) {
        const auto son = std::chrono::steady_clock::now() + sinir;
        for (;;) {
            if (auto nl = tampon_.find('\n'); nl != std::string::npos) {
                std::string l = tampon_.substr(0, nl);
                tampon_.erase(0, nl + 1);
                return l;
            }
            const auto kalan =
                std::chrono::duration_cast<std::chrono::milliseconds>(son - std::chrono::steady_clock::now());
            if (kalan.count() <= 0) return std::nullopt;
            pollfd p{oku_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(kalan.count())) <= 0) continue;
            char tmp[4096];
            const ssize_t n = ::read(oku_, tmp, sizeof tmp);
            if (n <= 0) return std::nullopt;
            tampon_.append(tmp, static_cast<std::size_t>(n));
        }
    }
    std::optional<std::string> satir_bekle(const std::string& onek) {
        for (int i = 0; i < 10; ++i) {
            auto l = satir_oku(20s);
            if (!l) return std::nullopt;
            if (l->rfind(onek, 0) == 0) return l->substr(onek.size());
        }
        return std::nullopt;
    }

    std::filesystem::path klasor_;
    std::filesystem::path gunluk_;
    std::filesystem::path hata_;
    pid_t pid_ = -1;
    int yaz_ = -1;
    int oku_ = -1;
    std::string tampon_;
    std::uint16_t port_ = 0;
    std::string pin_;
};

// A host registered on the stand-in under `id` for as long as it lives; it
// also learns the stand-in's support key.
struct KayitliHost {
    rendezvous::ServerLink link;
    std::vector<std::uint8_t> destek_anahtari;
};

inline asio::awaitable<KayitliHost> kaydol(const StandIn& s, std::string id) {
    auto ayar = s.ayarlar();
    auto link = co_await rendezvous::connect_server(ayar);
    ORG_REQUIRE_OK(link);
    proto::ClientMsg reg{proto::ClientMsg::Register{id, "sir-" + id, std::nullopt, "Ev", "Linux", 6}};
    auto w = co_await proto::write_msg(link->send, reg);
    ORG_REQUIRE_OK(w);
    auto ilk = co_await proto::read_msg<proto::ServerMsg>(link->recv);
    ORG_REQUIRE_OK(ilk);
    ORG_REQUIRE(std::holds_alternative<proto::ServerMsg::Registered>(ilk->v));
    auto anahtar = co_await proto::read_msg<proto::ServerMsg>(link->recv);
    ORG_REQUIRE_OK(anahtar);
    auto* d = std::get_if<proto::ServerMsg::DestekAnahtari>(&anahtar->v);
    ORG_REQUIRE(d);
    KayitliHost h{std::move(*link), d->pubkey};
    co_return h;
}

// Repaint requests of this process, counted once the slot is filled here.
inline std::atomic<int>& boyama_sayaci() {
    static std::atomic<int> sayac{0};
    static const bool dolu = main_ui::gui_context_ayarla([] { ++sayac; });
    if (!dolu) throw std::runtime_error("repaint slot filled elsewhere");
    return sayac;
}

// Everything a task sent, once it has ended.
inline std::vector<main_ui::TaskResult> hepsi(core::Receiver<main_ui::TaskResult>& rx) { return rx.drain(); }

// The next value within the limit, from a test thread.
template <class T>
std::optional<T> sonraki(core::Receiver<T>& rx, std::chrono::milliseconds sinir = 10s) {
    auto r = rx.recv_timeout(sinir);
    if (r.status != core::RecvStatus::Value) return std::nullopt;
    return std::move(r.value);
}

// Starts an operation on the runtime; its outcome arrives on the receiver,
// so a test thread can act while it runs.
template <class T>
core::Receiver<T> arka_planda(asio::awaitable<T> islem) {
    auto [tx, rx] = core::channel<T>();
    (void)testutil::rt().spawn([](asio::awaitable<T> islem, core::Sender<T> tx) -> asio::awaitable<void> {
        (void)tx.send(co_await std::move(islem));
    }(std::move(islem), std::move(tx)));
    return std::move(rx);
}

// Runs a task to its end on the runtime.
inline void calistir(asio::awaitable<void> gorev, std::chrono::milliseconds sinir = 20s) {
    testutil::run(std::move(gorev), sinir);
}

}  // namespace orgtest
