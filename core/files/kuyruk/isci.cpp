// The queue's worker: one item at a time in queue order, remote folders
// expanded in place; and the start of a session's queue.
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/files/files.hpp"
#include "core/files/disk.hpp"
#include "core/files/gezgin.hpp"
#include "core/files/kuyruk.hpp"
#include "core/base/log.hpp"

namespace kuyruk {

using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kGecersizAd = "Geçersiz dosya adı";

using detail::ozet_gonder;

// Fails every item of the download still waiting, in one step: a host that
// describes an endless folder gets one summary, not one per folder.
void indirmeyi_bitir(const Kuyruk& k, std::uint64_t kok, const char* metin) {
    std::lock_guard l(k.durumlar->mu);
    for (auto& o : k.durumlar->d.ogeler) {
        if (o.kok != kok || o.durum != OgeDurumu::Bekliyor) continue;
        o.durum = OgeDurumu::Hata;
        o.hata = metin;
    }
}

asio::awaitable<Sonuc> genislet(const Kuyruk& k, const core::Sender<proto::ViewerMsg>& giden, const Oge& klasor) {
    if (klasor.derinlik >= kEnDerinKlasor) co_return core::fail(kCokDerin);
    auto liste = co_await dizin_iste(k, giden, klasor.uzak);
    if (!liste) co_return tl::unexpected(std::move(liste.error()));
    std::size_t sayi = 0;
    {
        std::lock_guard l(k.durumlar->mu);
        for (const auto& o : k.durumlar->d.ogeler) sayi += o.kok == klasor.kok ? 1 : 0;
    }
    if (sayi + liste->entries.size() > kEnCokOge) {
        indirmeyi_bitir(k, klasor.kok, kCokOge);
        co_return core::fail(kCokOge);
    }
    std::vector<Oge> yeni;
    for (const auto& e : liste->entries) {
        if (e.name.size() >= gezgin::kParcaUzantisi.size() &&
            e.name.compare(e.name.size() - gezgin::kParcaUzantisi.size(), gezgin::kParcaUzantisi.size(),
                           gezgin::kParcaUzantisi) == 0)
            continue;
        Oge o;
        o.id = k.yeni_id();
        o.ad = klasor.ad + "/" + e.name;
        o.uzak = klasor.uzak + "/" + e.name;
        o.boyut = e.size;
        o.degistirilme = e.is_dir ? 0 : e.modified;
        o.yon = Yon::Indirme;
        o.klasor = e.is_dir;
        o.kok = klasor.kok;
        o.derinlik = klasor.derinlik + 1;
        if (auto ad = yerel_ad(e.name)) {
            o.yerel = klasor.yerel / *ad;
        } else {
            o.durum = OgeDurumu::Hata;
            o.hata = kGecersizAd;
        }
        yeni.push_back(std::move(o));
    }
    if (auto r = co_await files::create_dirs(klasor.yerel); !r)
        co_return tl::unexpected(core::Error("Klasör oluşturulamadı").caused_by(r.error()));
    {
        std::lock_guard l(k.durumlar->mu);
        auto& ogeler = k.durumlar->d.ogeler;
        auto it = std::find_if(ogeler.begin(), ogeler.end(), [&](const Oge& o) { return o.id == klasor.id; });
        ogeler.insert(it == ogeler.end() ? ogeler.end() : std::next(it), std::make_move_iterator(yeni.begin()),
                      std::make_move_iterator(yeni.end()));
    }
    k.degisti->ver();
    co_return Cikti::Tamam;
}

void kaydet(const Kuyruk& k, const core::Sender<Olay>& olaylar, const Oge& alinan, const Sonuc& sonuc) {
    std::optional<std::uint64_t> boyut;
    {
        std::lock_guard l(k.durumlar->mu);
        for (auto& o : k.durumlar->d.ogeler) {
            if (o.id != alinan.id) continue;
            if (o.durum == OgeDurumu::IptalEdildi && !(sonuc && *sonuc == Cikti::Tamam)) {
                // Cancelled: however it stopped, that is what it says.
            } else if (!sonuc) {
                o.durum = OgeDurumu::Hata;
                o.hata = sonuc.error().to_string();
            } else if (*sonuc == Cikti::Durduruldu) {
                o.durum = OgeDurumu::Duraklatildi;
            } else if (*sonuc == Cikti::Atlandi) {
                o.durum = OgeDurumu::Atlandi;
                o.hata = "Atlandı";
            } else {
                o.durum = OgeDurumu::Tamamlandi;
                o.aktarilan = o.boyut;
            }
            boyut = o.boyut;
            break;
        }
        detail::duraklatmayi_tazele(k.durumlar->d);
    }
    if (sonuc && *sonuc == Cikti::Tamam && !alinan.klasor)
        olaylar.send(Olay{Olay::DosyaBitti{alinan.yon, boyut.value_or(alinan.boyut), alinan.ad}});
    ozet_gonder(k, olaylar);
}

// Closes what waits on the connection's replies once it has gone, and wakes
// the worker so that it sees the end.
asio::awaitable<void> kapanis_izle(Kuyruk k, files::ConnPtr baglanti) {
    co_await baglanti->wait_closed();
    if (!baglanti->is_closed()) co_return;
    k.kapandi->store(true);
    k.yonlendirici.kapat();
    k.degisti->ver();
}

}  // namespace

asio::awaitable<void> isci(Kuyruk k, files::ConnPtr baglanti, core::Sender<proto::ViewerMsg> giden,
                           core::Sender<Olay> olaylar) {
    for (;;) {
        if (baglanti->is_closed()) co_return;
        std::optional<Oge> alinan;
        {
            std::lock_guard l(k.durumlar->mu);
            const Durumlar& d = k.durumlar->d;
            if (!d.duraklatildi && !d.soru) {
                for (const auto& o : d.ogeler) {
                    if (o.durum == OgeDurumu::Bekliyor) {
                        alinan = o;
                        break;
                    }
                }
            }
        }
        if (!alinan) {
            if (!co_await k.degisti->bekle()) co_return;
            continue;
        }
        k.dur->store(false);
        {
            std::lock_guard l(k.durumlar->mu);
            for (auto& o : k.durumlar->d.ogeler)
                if (o.id == alinan->id) o.durum = OgeDurumu::Aktariliyor;
        }
        ozet_gonder(k, olaylar);
        Sonuc sonuc = Cikti::Tamam;
        if (alinan->yon == Yon::Indirme && alinan->yerel.empty()) {
            sonuc = core::fail(kGecersizAd);
        } else if (alinan->klasor) {
            sonuc = co_await genislet(k, giden, *alinan);
        } else if (alinan->yon == Yon::Indirme) {
            sonuc = co_await indirme_iscisi(k, giden, olaylar, *alinan);
        } else {
            sonuc = co_await yukleme_iscisi(k, baglanti, giden, olaylar, *alinan);
        }
        kaydet(k, olaylar, *alinan, sonuc);
    }
}

core::Result<Baslatilan> baslat(files::ConnPtr baglanti, core::Sender<proto::ViewerMsg> giden,
                                core::Sender<Olay> olaylar, std::shared_ptr<Saat> saat) {
    auto rt = core::runtime();
    if (!rt) return tl::unexpected(rt.error());
    Kuyruk k(std::move(saat));
    auto [komut_gonderen, komut_alan] = core::channel<Komut>();
    Baslatilan b{k, std::move(komut_gonderen), {}, {}, {}};
    b.yurutucu = b.gorevler.spawn(yurutucu(k, giden, olaylar, std::move(komut_alan)));
    b.isci = b.gorevler.spawn(isci(k, baglanti, giden, olaylar));
    b.gorevler.spawn(kapanis_izle(k, baglanti));
    return b;
}

}  // namespace kuyruk
