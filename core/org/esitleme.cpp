#include "core/org/esitleme.hpp"

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/stores/config_util.hpp"
#include "core/org/ortak_defter.hpp"
#include "core/base/dil.hpp"
#include "core/base/runtime.hpp"

namespace kurum {

namespace {

using Gonder = proto::ClientMsg::DefterGonder;
using Sonuc = proto::ServerMsg::DefterSonucu;

// A book that changed identity on every round would have this go on for
// ever; past this many the synchronisation fails and the file stays as it was.
constexpr int kEnFazlaTur = 4;

// What a person wrote in an entry: its author and time are the server's,
// stamped again when it takes the entry back from a member.
bool yazilani_ayni(const proto::DefterKaydi& a, proto::DefterKaydi b) {
    b.yazan = a.yazan;
    b.guncellendi = a.guncellendi;
    return a == b;
}

// Whether the server's book holds an entry of this book's last sync only in
// a version stamped earlier than this book's, and otherwise than it.
bool eskisi_var(const std::vector<proto::DefterKaydi>& kitap, const defter::OrtakDefter& burada) {
    std::unordered_map<std::string_view, const proto::DefterKaydi*> kitapta;
    for (const auto& k : kitap) kitapta.emplace(k.anahtar, &k);
    return std::any_of(burada.kayitlar.begin(), burada.kayitlar.end(), [&](const proto::DefterKaydi& k) {
        const auto o = kitapta.find(k.anahtar);
        return o != kitapta.end() && o->second->guncellendi < k.guncellendi && !yazilani_ayni(*o->second, k);
    });
}

// Sends a push in pieces; the last answer, whose conflict flag is set when
// any piece's was.
asio::awaitable<core::Result<Sonuc>> parcalar_halinde(const config::Config& ayarlar, const Gonder& tum,
                                                      Sureler sureler) {
    std::optional<Sonuc> son;
    bool cakisma = false;
    auto parcalar = parcalara_bol(tum);
    for (auto& parca : parcalar) {
        // A named local: g++ 12 destroys a temporary of a co_await twice.
        proto::ClientMsg ileti{std::move(parca)};
        auto yanit = co_await istek(ayarlar, std::move(ileti), sureler);
        if (!yanit) co_return core::fail(std::move(yanit.error()));
        auto* sonuc = std::get_if<Sonuc>(&yanit->v);
        if (!sonuc) co_return core::fail(beklenmeyen_yanit());
        if (!sonuc->ok) {
            if (sonuc->mesaj == kOturumBilinmiyorMetni)
                co_return core::fail(dil::t_tel(sonuc->mesaj), std::string(kOturumBilinmiyor));
            co_return core::fail(dil::t_tel(sonuc->mesaj));
        }
        cakisma = cakisma || sonuc->cakisma;
        son = std::move(*sonuc);
    }
    son->cakisma = cakisma;
    co_return std::move(*son);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Esitleme& e) {
    return os << "{cakisma: " << (e.cakisma ? "true" : "false") << ", yeniden_gonderilecek: " << e.yeniden_gonderilecek
              << "}";
}

std::vector<Gonder> parcalara_bol(const Gonder& tum, std::size_t sinir) {
    const Gonder bos{tum.jeton, tum.surum, {}, {}, tum.kimlik};
    // An empty push's frame, and room for its two counts to grow to their
    // longest form.
    const std::size_t taban = proto::encode(proto::ClientMsg{bos}).size() + 2 * 9;
    std::vector<Gonder> out{bos};
    std::size_t boyut = taban;
    const auto ekle = [&](std::size_t n) {
        const bool bos_parca = out.back().kayitlar.empty() && out.back().silinen.empty();
        if (!bos_parca && boyut + n > sinir) {
            out.push_back(bos);
            boyut = taban;
        }
        boyut += n;
    };
    for (const auto& k : tum.kayitlar) {
        ekle(proto::encode(k).size());
        out.back().kayitlar.push_back(k);
    }
    std::unordered_set<std::string_view> yazilan;
    for (const auto& k : tum.kayitlar) yazilan.insert(k.anahtar);
    for (const auto& anahtar : tum.silinen) {
        if (yazilan.contains(anahtar)) continue;
        ekle(proto::encode(anahtar).size());
        out.back().silinen.push_back(anahtar);
    }
    return out;
}

asio::awaitable<core::Result<Esitleme>> defteri_esitle(config::Config ayarlar, Oturum oturum, Sureler sureler) {
    // File work goes to the blocking pool: the store lock may wait for the
    // main window's own write, and the runtime's threads must not. The jobs
    // are named locals, never temporaries of the co_await (g++ 12).
    auto* rt = core::current_runtime();
    // Only this person's own changes go out under their token.
    auto oku = [kullanici = oturum.kullanici] { return defter::sahibine_ver(kullanici); };
    defter::OrtakDefter gonderilen;
    if (rt) {
        gonderilen = co_await rt->blocking(std::move(oku));
    } else {
        gonderilen = oku();
    }

    // Sent even with nothing pending: it then only fetches the server's book.
    const Gonder gonder{oturum.jeton, gonderilen.surum, gonderilen.bekleyen, gonderilen.silinen, gonderilen.kimlik};
    auto sonuc = co_await parcalar_halinde(ayarlar, gonder, sureler);
    if (!sonuc) co_return core::fail(std::move(sonuc.error()));
    Esitleme ozet{sonuc->cakisma, 0};

    // A book of another identity than this one's (the server's book lost,
    // or put back from an older copy), or one older than this one, may not
    // be the book this one reflects: what this book holds and it lacks, or
    // holds otherwise, goes to it again as version 0 of this book's
    // identity, each entry with the time the server stamped it. The server
    // tells from that identity, or where it cannot place it from its own
    // stamps, which of them it never saw (made after its copy was taken, or
    // later than what it holds) and which it saw and has changed or deleted
    // since; none replaces a change made in it without the conflict flag,
    // and an entry it saw and changed since stays as it is, untold. Only the entries that
    // then stand in its book as sent are counted. Until that is done the
    // file keeps its old identity, so a failure on the way leaves it to the
    // next synchronisation.
    std::string karsi = gonderilen.kimlik;
    std::uint64_t taban = gonderilen.surum;
    // A book from before books had identities names no history the server
    // could weigh its entries against: only what the server lacks goes back.
    const bool soyu_var = !gonderilen.kimlik.empty();
    std::unordered_map<std::string, proto::DefterKaydi> yeniden_gonderilen;
    // The same identity and a count as far as this book's, yet an entry
    // older than this book's own copy of it: in one history a key's versions
    // only grow later, so the server's book was taken back to an earlier
    // state that kept its record (a snapshot of its disk put back). What
    // this book holds otherwise goes back as to another book.
    bool geri_alinmis = soyu_var && sonuc->kimlik == gonderilen.kimlik && eskisi_var(sonuc->kayitlar, gonderilen);
    for (int tur = 0; geri_alinmis || sonuc->kimlik != karsi || sonuc->surum < taban; ++tur) {
        if (tur == kEnFazlaTur) co_return core::fail(beklenmeyen_yanit());
        geri_alinmis = false;
        karsi = sonuc->kimlik;
        taban = 0;
        // Keys looked up once each: a book may hold thousands of entries.
        std::unordered_map<std::string_view, const proto::DefterKaydi*> kitapta;
        for (const auto& k : sonuc->kayitlar) kitapta.emplace(k.anahtar, &k);
        std::unordered_set<std::string_view> burada;
        Gonder yeniden{oturum.jeton, 0, {}, {}, soyu_var ? gonderilen.kimlik : karsi};
        // A pending entry stands over the stored one of its key, and a
        // deleted key has none; each key goes once. Pending entries went in
        // the first push and were judged there by the server's own order
        // (lost, and told, where it had to): sent again they would carry
        // this computer's clock as the time a server counted them.
        for (const auto& k : gonderilen.bekleyen) burada.insert(k.anahtar);
        burada.insert(gonderilen.silinen.begin(), gonderilen.silinen.end());
        for (const auto& k : gonderilen.kayitlar) {
            if (!burada.insert(k.anahtar).second) continue;
            const auto o = kitapta.find(k.anahtar);
            if (o == kitapta.end() || (soyu_var && !yazilani_ayni(*o->second, k))) yeniden.kayitlar.push_back(k);
        }
        for (const auto& anahtar : gonderilen.silinen)
            if (kitapta.contains(anahtar)) yeniden.silinen.push_back(anahtar);
        if (yeniden.kayitlar.empty() && yeniden.silinen.empty()) break;
        for (const auto& k : yeniden.kayitlar) yeniden_gonderilen.insert_or_assign(k.anahtar, k);
        auto tekrar = co_await parcalar_halinde(ayarlar, yeniden, sureler);
        if (!tekrar) co_return core::fail(std::move(tekrar.error()));
        ozet.cakisma = ozet.cakisma || tekrar->cakisma;
        sonuc = std::move(tekrar);
    }
    for (const auto& k : sonuc->kayitlar) {
        const auto g = yeniden_gonderilen.find(k.anahtar);
        ozet.yeniden_gonderilecek += g != yeniden_gonderilen.end() && yazilani_ayni(g->second, k);
    }

    defter::OrtakDefter yeni;
    yeni.surum = sonuc->surum;
    yeni.kimlik = sonuc->kimlik;
    yeni.kayitlar = std::move(sonuc->kayitlar);
    yeni.ekipler = oturum.ekipler;  // the session's teams, not the server's word
    yeni.son_esitleme = config::unix_now();
    auto yaz = [yeni = std::move(yeni), gonderilen = std::move(gonderilen)]() mutable {
        return defter::esitlenmis_yaz(std::move(yeni), gonderilen);
    };
    core::Result<void> yazildi;
    if (rt) {
        yazildi = co_await rt->blocking(std::move(yaz));
    } else {
        yazildi = yaz();
    }
    // Reporting success would have the window show the old book as current.
    if (!yazildi) co_return core::fail(core::Error("ortak defter yazılamadı").caused_by(yazildi.error()));
    co_return ozet;
}

}  // namespace kurum
