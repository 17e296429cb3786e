#include "core/org/esitleme.hpp"

#include <algorithm>
#include <optional>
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

// How many versions of a key the server remembers.
constexpr std::size_t kEnFazlaSoy = 8;

// How long the server remembers a deletion: an entry of this book stamped
// since, and missing from the server's book, was deleted there (the server
// says so when it is sent back) or never reached it.
constexpr std::uint64_t kSilinmeHafizasi = 90ull * 24 * 3600;

// Whether an entry of this book's last sync is lost from the server's book
// of the same identity, as only a book taken back to an earlier state (a
// snapshot of its disk put back, which keeps the identity and counts the
// same versions again) loses it: missing, though the server would remember
// its deletion; held in a version stamped earlier than this book's; or held
// in a version that did not come through this one. In one history a key's
// versions only grow later and each grows from the one before.
// A server whose count is behind this book's (`geride`) certainly went back,
// and lacks what it never saw, whatever its time; otherwise an entry no
// server stamped is not one a server lost.
bool yitik(const proto::DefterKaydi& k, const proto::DefterKaydi* sunucudaki, const std::vector<std::string>* sunucu_soyu,
           bool geride) {
    if (!sunucudaki)
        return geride || (k.guncellendi != 0 && k.guncellendi + kSilinmeHafizasi > config::unix_now());
    if (yazilani_ayni(*sunucudaki, k)) return false;
    if (sunucudaki->guncellendi < k.guncellendi) return true;
    // Only a key's whole history says a version is not in it: one of as
    // many versions as the server remembers may have begun before them.
    return sunucu_soyu && sunucu_soyu->size() < kEnFazlaSoy &&
           std::find(sunucu_soyu->begin(), sunucu_soyu->end(), defter::yazilan_ozeti(k)) == sunucu_soyu->end();
}

// The server's answer looked up by key, with the versions it named.
struct Kitap {
    explicit Kitap(const Sonuc& s) : soylu(s.soylar.size() == s.kayitlar.size()), sonuc(s) {
        for (std::size_t i = 0; i < s.kayitlar.size(); ++i) sira.emplace(s.kayitlar[i].anahtar, i);
    }
    const proto::DefterKaydi* kayit(std::string_view anahtar) const {
        const auto o = sira.find(anahtar);
        return o == sira.end() ? nullptr : &sonuc.kayitlar[o->second];
    }
    // Null from a server that names none.
    const std::vector<std::string>* soy(std::string_view anahtar) const {
        const auto o = sira.find(anahtar);
        return soylu && o != sira.end() ? &sonuc.soylar[o->second] : nullptr;
    }
    bool soylu;
    const Sonuc& sonuc;
    std::unordered_map<std::string_view, std::size_t> sira;
};

// Whether any entry of this book's last sync is lost from the server's book.
bool yitigi_var(const Sonuc& sonuc, const defter::OrtakDefter& burada) {
    const Kitap kitap(sonuc);
    return std::any_of(burada.kayitlar.begin(), burada.kayitlar.end(), [&](const proto::DefterKaydi& k) {
        return yitik(k, kitap.kayit(k.anahtar), kitap.soy(k.anahtar), false);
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


// How far ahead of this computer's clock a time the server stamped may
// stand and still be taken for one it counted: the server's own margin.
constexpr std::uint64_t kDamgaPayi = 3600;

// Whether a change that did not stand lost only to the server's book having
// gone back past what it was made over (put back from an older copy), not to
// another person's change this computer never saw. `soy` is what the change
// was made over, latest last; `sunucu_soyu` the versions the server named
// before its entry. The server's entry is one of the versions the change
// came through; or, sharing none of them, it is stamped before the version
// the change was made over, in a book found put back (a time no clock could
// have counted yet says nothing).
bool geri_gitmis(const proto::DefterKaydi& sunucudaki, const std::vector<std::string>& sunucu_soyu,
                 const std::vector<std::string>& soy, std::uint64_t taban_damgasi, bool baska_defter) {
    const auto soyda = [&](const std::string& o) { return std::find(soy.begin(), soy.end(), o) != soy.end(); };
    if (soyda(defter::yazilan_ozeti(sunucudaki))) return true;
    // Made over a version this change came through: a change made without
    // seeing this one.
    if (std::any_of(sunucu_soyu.begin(), sunucu_soyu.end(), soyda)) return false;
    return baska_defter && sunucudaki.guncellendi < taban_damgasi &&
           taban_damgasi <= config::unix_now() + kDamgaPayi;
}

// Sorts every change of `kullanici` that the server's last answer does not
// hold as sent into the two kinds a person is told of: their unsent edits
// and deletions, and the entries they wrote that went back to the server.
// An entry another person wrote and this book only held is theirs to be
// told of.
void kayiplari_say(const Sonuc& son, const defter::OrtakDefter& gonderilen,
                   const std::unordered_map<std::string, proto::DefterKaydi>& yeniden_gonderilen,
                   std::string_view kullanici, bool baska_defter, Esitleme& ozet) {
    std::unordered_map<std::string_view, std::size_t> sirasi;
    for (std::size_t i = 0; i < son.kayitlar.size(); ++i) sirasi.emplace(son.kayitlar[i].anahtar, i);
    const auto sunucuda = [&](const std::string& anahtar) -> const proto::DefterKaydi* {
        const auto o = sirasi.find(anahtar);
        return o == sirasi.end() ? nullptr : &son.kayitlar[o->second];
    };
    static const std::vector<std::string> kSoysuz;
    const bool soylu = son.soylar.size() == son.kayitlar.size();
    const auto sunucu_soyu = [&](const std::string& anahtar) -> const std::vector<std::string>& {
        const auto o = sirasi.find(anahtar);
        return soylu && o != sirasi.end() ? son.soylar[o->second] : kSoysuz;
    };
    const auto saklanan_damga = [&](const std::string& anahtar) -> std::uint64_t {
        for (const auto& k : gonderilen.kayitlar)
            if (k.anahtar == anahtar) return k.guncellendi;
        return 0;
    };
    const auto say = [&](const proto::DefterKaydi* s, const std::vector<std::string>& soy, std::uint64_t damga) {
        if (s && geri_gitmis(*s, sunucu_soyu(s->anahtar), soy, damga, baska_defter)) {
            ++ozet.geri_konan;
        } else {
            ozet.cakisma = true;
        }
    };
    for (const auto& b : gonderilen.bekleyen) {
        const proto::DefterKaydi* s = sunucuda(b.anahtar);
        if (s && yazilani_ayni(*s, b)) continue;
        say(s, gonderilen.soyu(b.anahtar), saklanan_damga(b.anahtar));
    }
    for (const auto& anahtar : gonderilen.silinen) {
        const proto::DefterKaydi* s = sunucuda(anahtar);
        if (!s) continue;
        say(s, gonderilen.soyu(anahtar), saklanan_damga(anahtar));
    }
    for (const auto& [anahtar, k] : yeniden_gonderilen) {
        if (k.yazan != kullanici) continue;
        const proto::DefterKaydi* s = sunucuda(anahtar);
        if (s && yazilani_ayni(*s, k)) continue;
        // Gone from the server: deleted as it was (which loses nothing and
        // flags nothing) or after it, by someone who never saw it; the
        // server's flag is for the second when nothing else lost.
        if (!s) {
            if (!ozet.cakisma && ozet.geri_konan == 0) ozet.cakisma = true;
            continue;
        }
        // A version the server's entry came through: nothing of it lost.
        const auto& onceki = sunucu_soyu(anahtar);
        if (std::find(onceki.begin(), onceki.end(), defter::yazilan_ozeti(k)) != onceki.end()) continue;
        auto soy = gonderilen.oncekiler(anahtar);
        soy.push_back(defter::yazilan_ozeti(k));
        say(s, soy, k.guncellendi);
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Esitleme& e) {
    return os << "{cakisma: " << (e.cakisma ? "true" : "false") << ", yeniden_gonderilecek: " << e.yeniden_gonderilecek
              << ", geri_konan: " << e.geri_konan << "}";
}

std::vector<Gonder> parcalara_bol(const Gonder& tum, std::size_t sinir) {
    const Gonder bos{tum.jeton, tum.surum, {}, {}, tum.kimlik, {}};
    // Lineages go with their items, or, from a push that has none for each
    // item, not at all.
    const bool soylu = !tum.soylar.empty() && tum.soylar.size() == tum.kayitlar.size() + tum.silinen.size();
    static const std::vector<std::string> kSoysuz;
    const auto soyu = [&](std::size_t i) -> const std::vector<std::string>& {
        return soylu ? tum.soylar[i] : kSoysuz;
    };
    // An empty push's frame, and room for its counts to grow to their
    // longest form, and for the identity written before any lineages.
    const std::size_t taban = proto::encode(proto::ClientMsg{bos}).size() + (soylu ? 3 * 9 + 1 : 2 * 9);
    std::vector<Gonder> out{bos};
    // The lineages of each piece's deleted keys, until the piece is done.
    std::vector<std::vector<std::vector<std::string>>> silinen_soylari{{}};
    std::size_t boyut = taban;
    const auto ekle = [&](std::size_t n) {
        const bool bos_parca = out.back().kayitlar.empty() && out.back().silinen.empty();
        if (!bos_parca && boyut + n > sinir) {
            out.push_back(bos);
            silinen_soylari.emplace_back();
            boyut = taban;
        }
        boyut += n;
    };
    const auto soy_boyu = [&](const std::vector<std::string>& soy) { return soylu ? proto::encode(soy).size() : 0; };
    for (std::size_t i = 0; i < tum.kayitlar.size(); ++i) {
        const auto& k = tum.kayitlar[i];
        ekle(proto::encode(k).size() + soy_boyu(soyu(i)));
        out.back().kayitlar.push_back(k);
        if (soylu) out.back().soylar.push_back(soyu(i));
    }
    std::unordered_set<std::string_view> yazilan;
    for (const auto& k : tum.kayitlar) yazilan.insert(k.anahtar);
    for (std::size_t j = 0; j < tum.silinen.size(); ++j) {
        const auto& anahtar = tum.silinen[j];
        if (yazilan.contains(anahtar)) continue;
        const auto& soy = soyu(tum.kayitlar.size() + j);
        ekle(proto::encode(anahtar).size() + soy_boyu(soy));
        out.back().silinen.push_back(anahtar);
        if (soylu) silinen_soylari.back().push_back(soy);
    }
    if (soylu) {
        for (std::size_t p = 0; p < out.size(); ++p)
            for (auto& soy : silinen_soylari[p]) out[p].soylar.push_back(std::move(soy));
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
    // Each change goes with the versions it was made over, so that the
    // server tells a change made over what it holds from one made over a
    // version it never held, whatever its count says.
    Gonder gonder{oturum.jeton, gonderilen.surum, gonderilen.bekleyen, gonderilen.silinen, gonderilen.kimlik, {}};
    for (const auto& k : gonderilen.bekleyen) gonder.soylar.push_back(gonderilen.soyu(k.anahtar));
    for (const auto& anahtar : gonderilen.silinen) gonder.soylar.push_back(gonderilen.soyu(anahtar));
    auto sonuc = co_await parcalar_halinde(ayarlar, gonder, sureler);
    if (!sonuc) co_return core::fail(std::move(sonuc.error()));
    bool reddedildi = sonuc->cakisma;
    Esitleme ozet{false, 0, 0};
    // The changes from here that the first answer does not hold as made.
    std::unordered_set<std::string> reddedilen;
    if (reddedildi) {
        const Kitap ilk(*sonuc);
        for (const auto& b : gonderilen.bekleyen) {
            const proto::DefterKaydi* o = ilk.kayit(b.anahtar);
            if (!o || !yazilani_ayni(*o, b)) reddedilen.insert(b.anahtar);
        }
        for (const auto& anahtar : gonderilen.silinen)
            if (ilk.kayit(anahtar)) reddedilen.insert(anahtar);
    }

    // A book of another identity than this one's (the server's book lost,
    // or put back from an older copy), or one older than this one, may not
    // be the book this one reflects: what this book holds and it lacks, or
    // holds otherwise, goes to it again as version 0 of this book's
    // identity, each entry with the time the server stamped it and the
    // versions the server named before it. The server tells from those
    // versions, from that identity, or where neither places it from its own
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
    // The same identity and a count as far as this book's, yet an entry of
    // this book lost there (yitik): the server's book was taken back to an
    // earlier state that kept its record (a snapshot of its disk put back).
    // What it lost goes back as to another book.
    bool geri_alinmis = soyu_var && sonuc->kimlik == gonderilen.kimlik && yitigi_var(*sonuc, gonderilen);
    bool baska_defter = false;
    for (int tur = 0; geri_alinmis || sonuc->kimlik != karsi || sonuc->surum < taban; ++tur) {
        if (tur == kEnFazlaTur) co_return core::fail(beklenmeyen_yanit());
        const bool geride = sonuc->surum < taban;
        baska_defter = true;
        geri_alinmis = false;
        karsi = sonuc->kimlik;
        taban = 0;
        // Keys looked up once each: a book may hold thousands of entries.
        const Kitap kitap(*sonuc);
        // Of its own identity, the book holds what this one held or later
        // versions of it, but for what it lost; of another, anything it
        // holds otherwise may be older.
        const bool ayni_kimlik = soyu_var && karsi == gonderilen.kimlik;
        std::unordered_set<std::string_view> burada;
        Gonder yeniden{oturum.jeton, 0, {}, {}, soyu_var ? gonderilen.kimlik : karsi, {}};
        // A pending entry stands over the stored one of its key, and a
        // deleted key has none; each key goes once. Pending entries went in
        // the first push and were judged there by the versions they were
        // made over: sent again they would carry this computer's clock as
        // the time a server counted them. One the server did not take goes
        // back as the stored entry it was made over, which may be what the
        // book lacks (below, the change is made over it again).
        for (const auto& k : gonderilen.bekleyen)
            if (!reddedilen.contains(k.anahtar)) burada.insert(k.anahtar);
        for (const auto& anahtar : gonderilen.silinen)
            if (!reddedilen.contains(anahtar)) burada.insert(anahtar);
        for (const auto& k : gonderilen.kayitlar) {
            if (!burada.insert(k.anahtar).second) continue;
            const proto::DefterKaydi* o = kitap.kayit(k.anahtar);
            const bool gidecek = ayni_kimlik ? yitik(k, o, kitap.soy(k.anahtar), geride)
                                             : !o || (soyu_var && !yazilani_ayni(*o, k));
            if (gidecek) yeniden.kayitlar.push_back(k);
        }
        for (const auto& anahtar : gonderilen.silinen)
            if (!reddedilen.contains(anahtar) && kitap.kayit(anahtar)) yeniden.silinen.push_back(anahtar);
        if (yeniden.kayitlar.empty() && yeniden.silinen.empty()) break;
        for (const auto& k : yeniden.kayitlar) {
            yeniden.soylar.push_back(gonderilen.oncekiler(k.anahtar));
            yeniden_gonderilen.insert_or_assign(k.anahtar, k);
        }
        for (const auto& anahtar : yeniden.silinen) yeniden.soylar.push_back(gonderilen.soyu(anahtar));
        auto tekrar = co_await parcalar_halinde(ayarlar, yeniden, sureler);
        if (!tekrar) co_return core::fail(std::move(tekrar.error()));
        reddedildi = reddedildi || tekrar->cakisma;
        sonuc = std::move(tekrar);
    }
    // A change the server did not take, made over the stored entry the
    // server now holds again: made over what it holds, it goes once more.
    if (baska_defter && !reddedilen.empty()) {
        const Kitap kitap(*sonuc);
        Gonder yine{oturum.jeton, sonuc->surum, {}, {}, sonuc->kimlik, {}};
        std::vector<std::vector<std::string>> silinen_soylari;
        const auto ustunde = [&](const std::string& anahtar) -> std::optional<std::vector<std::string>> {
            const proto::DefterKaydi* o = kitap.kayit(anahtar);
            const auto saklanan = std::find_if(gonderilen.kayitlar.begin(), gonderilen.kayitlar.end(),
                                               [&](const proto::DefterKaydi& k) { return k.anahtar == anahtar; });
            if (!o || saklanan == gonderilen.kayitlar.end() || !yazilani_ayni(*o, *saklanan)) return std::nullopt;
            std::vector<std::string> soy = kitap.soy(anahtar) ? *kitap.soy(anahtar) : std::vector<std::string>{};
            soy.push_back(defter::yazilan_ozeti(*o));
            return soy;
        };
        for (const auto& b : gonderilen.bekleyen) {
            if (!reddedilen.contains(b.anahtar)) continue;
            if (auto soy = ustunde(b.anahtar)) {
                yine.kayitlar.push_back(b);
                yine.soylar.push_back(std::move(*soy));
            }
        }
        for (const auto& anahtar : gonderilen.silinen) {
            if (!reddedilen.contains(anahtar)) continue;
            if (auto soy = ustunde(anahtar)) {
                yine.silinen.push_back(anahtar);
                silinen_soylari.push_back(std::move(*soy));
            }
        }
        if (!yine.kayitlar.empty() || !yine.silinen.empty()) {
            for (auto& soy : silinen_soylari) yine.soylar.push_back(std::move(soy));
            auto tekrar = co_await parcalar_halinde(ayarlar, yine, sureler);
            if (!tekrar) co_return core::fail(std::move(tekrar.error()));
            reddedildi = reddedildi || tekrar->cakisma;
            sonuc = std::move(tekrar);
        }
    }
    // Pending keys are told of as changes from here, not as entries sent back.
    for (const auto& anahtar : reddedilen) yeniden_gonderilen.erase(anahtar);
    for (const auto& k : sonuc->kayitlar) {
        const auto g = yeniden_gonderilen.find(k.anahtar);
        ozet.yeniden_gonderilecek += g != yeniden_gonderilen.end() && yazilani_ayni(g->second, k);
    }
    if (reddedildi) kayiplari_say(*sonuc, gonderilen, yeniden_gonderilen, oturum.kullanici, baska_defter, ozet);

    defter::OrtakDefter yeni;
    yeni.surum = sonuc->surum;
    yeni.kimlik = sonuc->kimlik;
    if (sonuc->soylar.size() == sonuc->kayitlar.size()) {
        for (std::size_t i = 0; i < sonuc->kayitlar.size(); ++i) {
            auto& soy = sonuc->soylar[i];
            if (soy.empty()) continue;
            // As many as the server remembers of a key, the latest: more
            // would only grow the file and every push.
            if (soy.size() > kEnFazlaSoy) soy.erase(soy.begin(), soy.end() - static_cast<std::ptrdiff_t>(kEnFazlaSoy));
            yeni.soylar.push_back({sonuc->kayitlar[i].anahtar, std::move(soy)});
        }
    }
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
