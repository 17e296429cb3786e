// Test helpers of the organisation area: a private configuration folder, the
// stand-in server as a real child process driven through its control input
// and read through its request log, a host registered on it, and standard
// error caught in a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/stores/config.hpp"
#include "core/main_ui/task_result.hpp"
#include "core/rendezvous/rendezvous.hpp"
#include "core/net/tests/run_util.hpp"
#include "proto/frame.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace orgtest {

using json = nlohmann::json;
using namespace std::chrono_literals;

#define ORG_REQUIRE(cond) \
    if (!(cond)) throw std::runtime_error("gerekli koşul tutmadı: " #cond)
#define ORG_REQUIRE_OK(result) \
    if (!(result)) throw std::runtime_error(std::string(#result ": ") + (result).error().to_string())

// Points the configuration folder of this test process at a fresh folder.
struct KonfigKlasoru {
    KonfigKlasoru() { ::setenv("ZELTRIX_HOME", yol.c_str(), 1); }
    testsupport::GeciciKlasor klasor{"zx-org-home"};
    const std::filesystem::path yol = klasor.yol();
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
    explicit StandIn(const json& kurum = varsayilan_kurum(), std::optional<std::string> sunucu_anahtari = std::nullopt) {
        {
            std::ofstream out(klasor_ / "kurum.json");
            out << kurum.dump(2);
        }
        gunluk_ = klasor_ / "istekler.jsonl";
        hata_ = klasor_ / "stderr.txt";
        if (sunucu_anahtari) std::ofstream(klasor_ / "anahtar.txt") << *sunucu_anahtari << "\n";
        baslat(0, sunucu_anahtari.has_value());
    }

    // Ends the process: the server is down until it is started again.
    void durdur() {
        if (!surec_) return;
        surec_->close_input();
        surec_->stop();
        surec_.reset();
    }
    // Ends the process and starts it again on the same port from the same
    // folder: the same certificate and the team book its folder keeps, and
    // none of the sign-ins it kept in memory. `arada` runs while it is down.
    void yeniden_baslat(const std::function<void()>& arada = {}) {
        const bool anahtarli = std::filesystem::exists(klasor_ / "anahtar.txt");
        durdur();
        if (arada) arada();
        const std::string eski_pin = pin_;
        baslat(port_, anahtarli);
        ORG_REQUIRE(pin_ == eski_pin);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& pin() const { return pin_; }
    const std::filesystem::path& veri_klasoru() const { return klasor_; }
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
        if (!surec_->send(satir + "\n")) throw std::runtime_error("write");
        auto yanit = surec_->line(5s);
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
    void baslat(std::uint16_t port, bool anahtarli) {
        std::vector<std::string> argv = {ZX_SUNUCU,        "--port",     std::to_string(port), "--relay-port", "0",
                                         "--data-dir",     klasor_.string(), "--org-file",
                                         (klasor_ / "kurum.json").string(), "--request-log", gunluk_.string(),
                                         "--control-stdin"};
        if (anahtarli) {
            argv.push_back("--server-key-file");
            argv.push_back((klasor_ / "anahtar.txt").string());
        }
        testsupport::ChildOptions o;
        o.input_open = true;
        o.out_pipe = true;
        o.err = hata_;
        surec_.emplace(std::move(argv), std::move(o));
        auto port_satiri = surec_->line_starting("UDP portu: ", 20s);
        auto pin = surec_->line_starting("parmak izi: ", 20s);
        ORG_REQUIRE(port_satiri && pin);
        port_ = static_cast<std::uint16_t>(std::stoi(*port_satiri));
        pin_ = *pin;
    }

    testsupport::GeciciKlasor klasor_yeri_{"zx-org-sunucu"};
    const std::filesystem::path klasor_ = klasor_yeri_.yol();
    std::filesystem::path gunluk_;
    std::filesystem::path hata_;
    std::optional<testsupport::Child> surec_;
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

// Everything written to standard error, where every logger writes, while it
// lives; the loggers' levels are put back afterwards.
class StderrYakala {
public:
    explicit StderrYakala(const std::filesystem::path& yol) : yol_(yol) {
        spdlog::apply_all([this](const std::shared_ptr<spdlog::logger>& l) { seviyeler_[l->name()] = l->level(); });
        onceki_ = spdlog::get_level();
        spdlog::set_level(spdlog::level::debug);
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::debug); });
        std::fflush(stderr);
        eski_ = ::dup(2);
        const int fd = ::open(yol.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrYakala() { geri(); }
    std::string metin() {
        geri();
        std::ifstream in(yol_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    void geri() {
        if (eski_ < 0) return;
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
        std::fflush(stderr);
        ::dup2(eski_, 2);
        ::close(eski_);
        eski_ = -1;
        spdlog::set_level(onceki_);
        spdlog::apply_all([this](const std::shared_ptr<spdlog::logger>& l) {
            auto it = seviyeler_.find(l->name());
            l->set_level(it == seviyeler_.end() ? onceki_ : it->second);
        });
    }
    std::filesystem::path yol_;
    int eski_ = -1;
    spdlog::level::level_enum onceki_ = spdlog::level::info;
    std::map<std::string, spdlog::level::level_enum> seviyeler_;
};

}  // namespace orgtest
