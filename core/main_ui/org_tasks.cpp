#include "core/main_ui/org_tasks.hpp"

#include <utility>

#include "core/org/esitleme.hpp"

namespace main_ui {

namespace {

TaskResult giris_sonucu(core::Result<kurum::Oturum> oturum) {
    if (!oturum) return TaskResult{TaskResult::SignInFailed{oturum.error().to_string()}};
    return TaskResult{TaskResult::SignedIn{std::move(*oturum)}};
}

}  // namespace

asio::awaitable<void> parola_ile_giris_gorevi(config::Config ayarlar, std::string kullanici, std::string parola,
                                              core::Sender<TaskResult> sonuc, kurum::Sureler sureler) {
    auto oturum = co_await kurum::parola_ile_giris(std::move(ayarlar), kullanici, std::move(parola), sureler);
    bildir(sonuc, giris_sonucu(std::move(oturum)));
}

asio::awaitable<void> tarayici_ile_giris_gorevi(config::Config ayarlar, core::Sender<TaskResult> sonuc,
                                                kurum::Sureler sureler) {
    auto basladi = [sonuc](kurum::TarayiciBaslangici b) {
        bildir(sonuc, TaskResult{TaskResult::BrowserSignIn{std::move(b.adres), std::move(b.kod),
                                                           std::move(b.tutamac)}});
    };
    auto oturum = co_await kurum::tarayici_ile_giris(std::move(ayarlar), std::move(basladi), sureler);
    bildir(sonuc, giris_sonucu(std::move(oturum)));
}

asio::awaitable<void> giris_yontemleri_gorevi(config::Config ayarlar, core::Sender<TaskResult> sonuc,
                                              kurum::Sureler sureler) {
    auto liste = co_await kurum::giris_yontemleri(std::move(ayarlar), sureler);
    bildir(sonuc, TaskResult{TaskResult::SignInMethods{std::move(liste)}});
}

asio::awaitable<void> cevrimici_gorevi(config::Config ayarlar, std::vector<std::string> kimlikler,
                                       core::Sender<TaskResult> sonuc, kurum::Sureler sureler) {
    auto liste = co_await kurum::cevrimici_cihazlar(std::move(ayarlar), std::move(kimlikler), sureler);
    if (!liste) co_return;
    bildir(sonuc, TaskResult{TaskResult::OnlineIds{std::move(*liste)}});
}

asio::awaitable<void> defteri_esitle_gorevi(config::Config ayarlar, kurum::Oturum oturum,
                                            core::Sender<TaskResult> sonuc, kurum::Sureler sureler) {
    std::string jeton = oturum.jeton;
    auto r = co_await kurum::defteri_esitle(std::move(ayarlar), std::move(oturum), sureler);
    if (r) {
        bildir(sonuc, TaskResult{TaskResult::TeamBookSynced{r->cakisma, r->yeniden_gonderilecek, r->geri_konan}});
    } else if (r.error().kind() == kurum::kOturumBilinmiyor) {
        bildir(sonuc, TaskResult{TaskResult::SessionEnded{std::move(jeton)}});
    } else {
        bildir(sonuc, TaskResult{TaskResult::TeamBookSyncFailed{r.error().to_string()}});
    }
}

}  // namespace main_ui
