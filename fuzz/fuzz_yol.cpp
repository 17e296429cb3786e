// The path rules that take a peer's names: the relative path of a pushed file
// (proto::sanitize_rel_path), the host's resolution of a browsed path
// (gezgin::coz) and of an upload's target (gezgin::yukleme_hedefi), against
// a small real folder tree with a root, a link out of it, a link loop and the
// settings folder inside the root.
//
// Input: one byte that picks the rule (bit 0..1) and whether the text is
// taken below the root (bit 2), then the text; for an upload the text is
// "folder\nrelative path" and bits 4..5 pick the conflict mode.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "core/files/gezgin.hpp"
#include "proto/text.hpp"

namespace {

namespace fs = std::filesystem;

struct Agac {
    fs::path kok;    // the browse root, canonical
    fs::path ayar;   // the settings folder, inside the root
    config::Config ayarlar;
    std::set<fs::path> ilk;  // what the tree holds at the start
};

Agac* agac = nullptr;

// Everything under the root, links not followed.
std::set<fs::path> icerik(const fs::path& kok) {
    std::set<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kok, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(it->path());
    return out;
}

// An upload's target makes the folders on its way: they go again, so every
// input meets the same tree.
void geri_al() {
    for (const auto& p : icerik(agac->kok)) {
        if (agac->ilk.count(p) != 0) continue;
        std::error_code ec;
        fs::remove_all(p, ec);
    }
}

void dosya(const fs::path& p) { std::ofstream(p) << "x"; }

// A fresh tree under the temporary folder, the same for every run.
Agac* kur() {
    auto* a = new Agac;
    std::string sablon = (fs::temp_directory_path() / "zeltrix-fuzz-yol-XXXXXX").string();
    if (::mkdtemp(sablon.data()) == nullptr) std::abort();
    const fs::path t = fs::canonical(sablon);
    fs::create_directories(t / "kok" / "a" / "b");
    fs::create_directories(t / "kok" / "ayar");
    fs::create_directories(t / "dis");
    dosya(t / "kok" / "a" / "b" / "c.txt");
    dosya(t / "kok" / "a" / "d (1).txt");
    dosya(t / "dis" / "gizli.txt");
    fs::create_symlink(t / "dis", t / "kok" / "disari");
    fs::create_symlink(".", t / "kok" / "a" / "dongu");
    fs::create_symlink(t / "yok", t / "kok" / "sarkik");
    a->kok = t / "kok";
    a->ayar = t / "kok" / "ayar";
    ::setenv("ZELTRIX_HOME", a->ayar.c_str(), 1);
    a->ayarlar.browse_roots = {a->kok.string()};
    a->ilk = icerik(a->kok);
    static const fs::path silinecek = t;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(silinecek, ec);
    });
    return a;
}

bool altinda(const fs::path& yol, const fs::path& kok) { return gezgin::altinda(yol, kok); }

void parcalar_saglam(std::string_view metin) {
    auto p = proto::sanitize_rel_path(metin);
    if (!p) return;
    if (p->empty()) std::abort();
    std::string birlesik;
    for (const auto& s : *p) {
        if (s.empty() || s == "." || s == "..") std::abort();
        if (s.find_first_of("/\\:") != std::string::npos) std::abort();
        for (unsigned char c : s)
            if (c < 0x20 || c == 0x7F) std::abort();
        birlesik += (birlesik.empty() ? "" : "/") + s;
    }
    // The parts joined again are a path with the same parts.
    auto again = proto::sanitize_rel_path(birlesik);
    if (!again || *again != *p) std::abort();
}

void coz_saglam(std::string_view metin) {
    auto r = gezgin::coz(agac->ayarlar, metin);
    if (!r) return;
    if (!altinda(*r, agac->kok)) std::abort();
    if (altinda(*r, agac->ayar)) std::abort();
    if (fs::canonical(*r) != *r) std::abort();
}

void yukleme_saglam(std::string_view metin, proto::CakismaKipi kip) {
    const auto nl = metin.find('\n');
    const std::string_view klasor = metin.substr(0, nl);
    const std::string_view goreli = nl == std::string_view::npos ? std::string_view() : metin.substr(nl + 1);
    auto r = gezgin::yukleme_hedefi(agac->ayarlar, klasor, goreli, kip);
    if (!r || !*r) return;
    const auto& h = **r;
    const fs::path ust = fs::canonical(h.hedef.parent_path());
    if (!altinda(ust, agac->kok) || altinda(ust, agac->ayar)) std::abort();
    if (h.parca != gezgin::parca_yolu(h.hedef)) std::abort();
    struct stat st {};
    if (::lstat(h.hedef.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && kip != proto::CakismaKipi::UzerineYaz &&
        kip != proto::CakismaKipi::Surdur)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (agac == nullptr) agac = kur();
    if (size == 0) return 0;
    const std::uint8_t secim = data[0];
    std::string metin(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((secim & 4) != 0) metin = agac->kok.string() + "/" + metin;
    switch (secim & 3) {
        case 0:
            parcalar_saglam(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
            break;
        case 1:
            coz_saglam(metin);
            break;
        default:
            yukleme_saglam(metin, static_cast<proto::CakismaKipi>((secim >> 4) % 4));
            geri_al();
            break;
    }
    return 0;
}
