#include "core/stores/cihaz_anahtari.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <sodium.h>

#include "core/stores/config.hpp"
#include "core/base/log.hpp"
#include "core/base/own_files.hpp"
#include "proto/labels.hpp"
#include "proto/text.hpp"

namespace cihazlar {

namespace fs = std::filesystem;

namespace {

// Everything of the document but the seed and the public key: the outer
// SEQUENCE, version 1 (v2, public key present), the Ed25519 algorithm, the
// wrapped seed's two OCTET STRING headers, and the [1] public key header.
constexpr std::array<std::uint8_t, 16> kBas = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                               0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::array<std::uint8_t, 3> kAcikBasi = {0x81, 0x21, 0x00};
constexpr std::size_t kAcikYeri = kBas.size() + 32 + kAcikBasi.size();
static_assert(kAcikYeri + 32 == kAnahtarBelgesiBoyu);

std::shared_ptr<spdlog::logger> logger() { return core::log::get("cihazlar"); }

// The system's text alone, as every store reports its failures.
core::Error os_hatasi(int err) { return core::Error(std::generic_category().message(err), "io"); }

// A descriptor that closes itself.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

enum class Okuma { Yok, Bozuk, Tamam };

// Reads at most one byte more than a document can hold: a longer file is
// damaged whatever follows, and a huge one must not be read whole.
Okuma oku(const fs::path& yol, std::optional<AnahtarCifti>& cift) {
    // Another user's key (or a link to it) is set aside, never used.
    auto acilan = core::open_own_for_reading(yol);
    Fd f(acilan ? *acilan : -1);
    if (f.fd < 0) return Okuma::Yok;
    std::array<std::uint8_t, kAnahtarBelgesiBoyu + 1> tampon{};
    std::size_t dolu = 0;
    while (dolu < tampon.size()) {
        ssize_t n = ::read(f.fd, tampon.data() + dolu, tampon.size() - dolu);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            sodium_memzero(tampon.data(), tampon.size());
            return Okuma::Yok;
        }
        if (n == 0) break;
        dolu += static_cast<std::size_t>(n);
    }
    cift = anahtar_belgesi_coz(std::span(tampon.data(), dolu));
    sodium_memzero(tampon.data(), tampon.size());
    return cift ? Okuma::Tamam : Okuma::Bozuk;
}

core::Result<void> tohum_cek(std::span<std::uint8_t, 32> tohum) {
    std::size_t dolu = 0;
    while (dolu < tohum.size()) {
        ssize_t n = ::getrandom(tohum.data() + dolu, tohum.size() - dolu, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return core::fail("anahtar üretilemedi");
        dolu += static_cast<std::size_t>(n);
    }
    return {};
}

// Writes the document to a fresh 0600 file and flushes it to disk, so that a
// crash never leaves a half-written key under the real name. The file is
// `ad` (a folder found there is set aside); its path is returned.
core::Result<fs::path> gecici_yaz(const fs::path& ad, std::span<const std::uint8_t> belge) {
    auto acilan = core::create_temporary(ad);
    if (!acilan) return core::fail(acilan.error());
    const fs::path gecici = acilan->path;
    Fd f(acilan->fd);
    std::size_t yazilan = 0;
    while (yazilan < belge.size()) {
        ssize_t n = ::write(f.fd, belge.data() + yazilan, belge.size() - yazilan);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::unlink(gecici.c_str());
            return core::fail(os_hatasi(err));
        }
        yazilan += static_cast<std::size_t>(n);
    }
    if (::fsync(f.fd) != 0) {
        int err = errno;
        ::unlink(gecici.c_str());
        return core::fail(os_hatasi(err));
    }
    return gecici;
}

}  // namespace

AnahtarCifti AnahtarCifti::tohumdan(std::span<const std::uint8_t, 32> tohum) {
    AnahtarCifti c;
    crypto_sign_seed_keypair(c.acik_.data(), c.gizli_.data(), tohum.data());
    return c;
}

AnahtarCifti::AnahtarCifti(const AnahtarCifti&) = default;
AnahtarCifti& AnahtarCifti::operator=(const AnahtarCifti&) = default;
AnahtarCifti::~AnahtarCifti() { sodium_memzero(gizli_.data(), gizli_.size()); }

std::span<const std::uint8_t, 32> AnahtarCifti::tohum() const {
    return std::span<const std::uint8_t, 32>(gizli_.data(), 32);
}

std::array<std::uint8_t, 64> AnahtarCifti::imzala_ham(std::span<const std::uint8_t> veri) const {
    std::array<std::uint8_t, 64> imza{};
    crypto_sign_detached(imza.data(), nullptr, veri.data(), veri.size(), gizli_.data());
    return imza;
}

std::array<std::uint8_t, kAnahtarBelgesiBoyu> anahtar_belgesi(const AnahtarCifti& cift) {
    std::array<std::uint8_t, kAnahtarBelgesiBoyu> belge{};
    auto it = std::copy(kBas.begin(), kBas.end(), belge.begin());
    it = std::copy(cift.tohum().begin(), cift.tohum().end(), it);
    it = std::copy(kAcikBasi.begin(), kAcikBasi.end(), it);
    std::copy(cift.acik().begin(), cift.acik().end(), it);
    return belge;
}

std::optional<AnahtarCifti> anahtar_belgesi_coz(std::span<const std::uint8_t> belge) {
    if (belge.size() != kAnahtarBelgesiBoyu) return std::nullopt;
    if (!std::equal(kBas.begin(), kBas.end(), belge.begin())) return std::nullopt;
    if (!std::equal(kAcikBasi.begin(), kAcikBasi.end(), belge.begin() + kBas.size() + 32)) {
        return std::nullopt;
    }
    if (sodium_init() < 0) return std::nullopt;
    auto cift = AnahtarCifti::tohumdan(belge.subspan<kBas.size(), 32>());
    if (!std::equal(cift.acik().begin(), cift.acik().end(), belge.begin() + kAcikYeri)) {
        return std::nullopt;
    }
    return cift;
}

core::Result<AnahtarCifti> anahtar_hazirla(const fs::path& dosya) {
    if (sodium_init() < 0) return core::fail("anahtar üretilemedi");

    std::optional<AnahtarCifti> cift;
    Okuma ilk = oku(dosya, cift);
    if (ilk == Okuma::Tamam) return std::move(*cift);
    if (ilk == Okuma::Bozuk) logger()->warn("cihaz anahtarı okunamadı; yenisi üretiliyor");

    // Processes that find no usable key at the same moment take turns under
    // the store lock (which also creates the folder, 0700), so the second one
    // reads the key the first one made.
    const fs::path klasor = dosya.parent_path();
    auto kilit = config::lock_stores_in(klasor);
    if (!kilit) return core::fail(kilit.error());

    Okuma simdi = oku(dosya, cift);
    if (simdi == Okuma::Tamam) return std::move(*cift);

    std::array<std::uint8_t, 32> tohum{};
    if (auto r = tohum_cek(tohum); !r) return core::fail(r.error());
    auto yeni = AnahtarCifti::tohumdan(tohum);
    sodium_memzero(tohum.data(), tohum.size());
    auto belge = anahtar_belgesi(yeni);

    fs::path gecici_ad = dosya;
    gecici_ad.replace_extension("tmp");
    auto yazildi = gecici_yaz(gecici_ad, belge);
    sodium_memzero(belge.data(), belge.size());
    if (!yazildi) return core::fail(yazildi.error());
    const fs::path gecici = *yazildi;

    if (simdi == Okuma::Bozuk) {
        // The damaged file may still be someone's only copy of an identity;
        // one kept earlier stays too: the first free "<name>.bad", "-2", ….
        auto saklanan = core::move_to_free_name(dosya, ".bad");
        if (!saklanan) {
            ::unlink(gecici.c_str());
            logger()->warn("{} okunamadı ve kenara alınamadı; yerinde bırakıldı: {}", dosya.string(),
                           saklanan.error().to_string());
            return core::fail(saklanan.error());
        }
        if (*saklanan) ::chmod((*saklanan)->c_str(), 0600);
    }
    // link never replaces a file: a process that ignores the folder lock and
    // stored its key first keeps it, and this one reads that key below.
    if (::link(gecici.c_str(), dosya.c_str()) != 0 && errno != EEXIST) {
        int err = errno;
        ::unlink(gecici.c_str());
        return core::fail(os_hatasi(err));
    }
    ::unlink(gecici.c_str());
    Fd klasor_fd(::open(klasor.empty() ? "." : klasor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (klasor_fd.fd >= 0) ::fsync(klasor_fd.fd);

    if (oku(dosya, cift) != Okuma::Tamam) return core::fail("üretilen anahtar okunamadı");
    return std::move(*cift);
}

namespace {

// Not prepared yet, ready (a pair) or unavailable (nothing), decided once.
const std::optional<AnahtarCifti>& surec_anahtari() {
    static const std::optional<AnahtarCifti> anahtar = []() -> std::optional<AnahtarCifti> {
        auto r = anahtar_hazirla(config::config_dir() / "device.key");
        if (!r) {
            logger()->warn("cihaz anahtarı hazırlanamadı: {}", r.error().to_string());
            return std::nullopt;
        }
        return std::move(*r);
    }();
    return anahtar;
}

std::vector<std::uint8_t> etiketli(std::span<const std::uint8_t> mesaj) {
    const auto& etiket = proto::labels::kDeviceSignature;
    std::vector<std::uint8_t> veri(etiket.size() + mesaj.size());
    std::copy(etiket.begin(), etiket.end(), veri.begin());
    std::copy(mesaj.begin(), mesaj.end(), veri.begin() + static_cast<std::ptrdiff_t>(etiket.size()));
    return veri;
}

}  // namespace

std::vector<std::uint8_t> acik_anahtar() {
    const auto& a = surec_anahtari();
    if (!a) return {};
    return {a->acik().begin(), a->acik().end()};
}

std::string kendi_parmak_izi() {
    const auto& a = surec_anahtari();
    if (!a) return {};
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> ozet{};
    crypto_hash_sha256(ozet.data(), a->acik().data(), a->acik().size());
    return proto::fingerprint_text(ozet);
}

std::vector<std::uint8_t> imzala(std::span<const std::uint8_t> mesaj) {
    const auto& a = surec_anahtari();
    if (!a) return {};
    auto imza = a->imzala_ham(etiketli(mesaj));
    return {imza.begin(), imza.end()};
}

bool imza_dogru(std::span<const std::uint8_t> acik_anahtar, std::span<const std::uint8_t> imza,
                std::span<const std::uint8_t> mesaj) {
    if (acik_anahtar.size() != crypto_sign_PUBLICKEYBYTES || imza.empty()) return false;
    if (imza.size() != crypto_sign_BYTES) return false;
    if (sodium_init() < 0) return false;
    auto veri = etiketli(mesaj);
    return crypto_sign_verify_detached(imza.data(), veri.data(), veri.size(), acik_anahtar.data()) == 0;
}

}  // namespace cihazlar
