#include "core/net/tls.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include "core/base/fd.hpp"
#include "core/base/dil.hpp"
#include "core/base/log.hpp"
#include "core/base/own_files.hpp"
#include "core/base/runtime.hpp"
#include "core/net/tls_detail.hpp"

namespace tls {

namespace {

auto log() {
    static auto l = core::log::get("net");
    return l;
}


// Validity of the certificates we make: 1975-01-01 to 4096-01-01, UTC.
constexpr time_t kNotBefore = 157'766'400;
constexpr time_t kNotAfter = 67'090'118'400;

core::Error gnutls_error(std::string outer, int rv) { return core::Error(std::move(outer), "tls").caused_by(gnutls_strerror(rv)); }

std::string os_error(int err) { return std::system_category().message(err); }

// Owners of GnuTLS objects, so every early return frees them.
struct Crt {
    gnutls_x509_crt_t v = nullptr;
    ~Crt() {
        if (v) gnutls_x509_crt_deinit(v);
    }
};
struct Key {
    gnutls_x509_privkey_t v = nullptr;
    ~Key() {
        if (v) gnutls_x509_privkey_deinit(v);
    }
};
struct Datum {
    gnutls_datum_t v{};
    ~Datum() {
        if (v.data) gnutls_free(v.data);
    }
    std::vector<std::uint8_t> bytes() const { return {v.data, v.data + v.size}; }
};

gnutls_datum_t view(std::span<const std::uint8_t> b) {
    return gnutls_datum_t{const_cast<unsigned char*>(b.data()), static_cast<unsigned>(b.size())};
}

// Only the user's own plain file is an identity: a key or certificate that
// another user placed (or a link to theirs) would let them stand in for this
// host. Anything else is set aside and the person told, as a new identity is
// made in its place.
std::optional<std::vector<std::uint8_t>> read_identity_file(const std::filesystem::path& p) {
    auto text = core::read_own_file(p, core::SetAsideNotice::Person);
    if (!text || !*text) return std::nullopt;
    return std::vector<std::uint8_t>((*text)->begin(), (*text)->end());
}

core::Result<void> write_fd_all(int fd, std::span<const std::uint8_t> data) {
    if (const int e = core::write_fully(fd, data.data(), data.size())) return core::fail(os_error(e));
    return {};
}

core::Error write_error(const std::filesystem::path& p, const core::Error& cause) {
    return core::Error("TLS kimliği yazılamadı", "tls.identity").caused_by(p.string()).caused_by(cause);
}

// The key never exists with wider permissions than 0600, not even for a
// moment: it is written to a 0600 temporary file that then replaces the old.
core::Result<void> write_private(const std::filesystem::path& p, std::span<const std::uint8_t> data) {
    auto tmp_name = p;
    tmp_name.replace_extension("tmp");
    // A folder planted at the temporary name is set aside, not failed on.
    auto made = core::create_temporary(tmp_name);
    if (!made) return core::fail(write_error(p, made.error()));
    const std::filesystem::path tmp = made->path;
    const int fd = made->fd;
    auto r = write_fd_all(fd, data);
    if (r && ::fchmod(fd, 0600) != 0) r = core::fail(os_error(errno));
    if (r && ::fsync(fd) != 0) r = core::fail(os_error(errno));
    if (::close(fd) != 0 && r) r = core::fail(os_error(errno));
    if (r && ::rename(tmp.c_str(), p.c_str()) != 0) r = core::fail(os_error(errno));
    if (!r) {
        ::unlink(tmp.c_str());
        return core::fail(write_error(p, r.error()));
    }
    return {};
}

// A byte as a quoted character literal, as the error text shows it: a byte
// stands for the Latin-1 character of its value; printable characters appear
// as they are, with the usual escapes, and \u{..} for the rest.
std::string quoted_char(std::uint8_t b) {
    switch (b) {
        case '\t': return "'\\t'";
        case '\r': return "'\\r'";
        case '\n': return "'\\n'";
        case '\'': return "'\\''";
        case '\\': return "'\\\\'";
        case 0: return "'\\0'";
        default: break;
    }
    const bool control = b < 0x20 || (b >= 0x7f && b <= 0xa0) || b == 0xad;
    if (control) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "'\\u{%x}'", b);
        return buf;
    }
    std::string out = "'";
    if (b < 0x80) {
        out += static_cast<char>(b);
    } else {
        out += static_cast<char>(0xc0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3f));
    }
    out += "'";
    return out;
}

int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// Decodes the UTF-8 character starting at s[i]; its length in `len`. Invalid
// sequences count as one non-space byte.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80; };
    auto cb = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3f); };
    if (b < 0x80) {
        len = 1;
        return b;
    }
    if ((b & 0xe0) == 0xc0 && cont(1)) {
        len = 2;
        return (static_cast<char32_t>(b & 0x1f) << 6) | cb(1);
    }
    if ((b & 0xf0) == 0xe0 && cont(1) && cont(2)) {
        len = 3;
        return (static_cast<char32_t>(b & 0x0f) << 12) | (cb(1) << 6) | cb(2);
    }
    if ((b & 0xf8) == 0xf0 && cont(1) && cont(2) && cont(3)) {
        len = 4;
        return (static_cast<char32_t>(b & 0x07) << 18) | (cb(1) << 12) | (cb(2) << 6) | cb(3);
    }
    len = 1;
    return 0xfffd;
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len;
        if (!is_unicode_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
        std::size_t len;
        const char32_t c = decode_at(s, start, len);
        if (start + len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

core::Result<gnutls_priority_t> make_priority() {
    // Each configuration carries its own provider of the same content, so it
    // does not depend on the order of start-up.
    core::init_crypto();
    gnutls_priority_t p = nullptr;
    const char* err = nullptr;
    if (int rv = gnutls_priority_init2(&p, core::kTlsPriority, &err, 0); rv < 0)
        return core::fail(gnutls_error("TLS önceliği kurulamadı", rv));
    return p;
}

int verify_server(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto* ctx = static_cast<detail::SessionContext*>(ref->user_data);
    if (!ctx->client) return GNUTLS_E_CERTIFICATE_ERROR;
    unsigned n = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
    if (!certs || n == 0) {
        ctx->failure = std::string(dil::t("sunucu sertifika parmak izi eşleşmiyor"));
        return GNUTLS_E_CERTIFICATE_ERROR;
    }
    if (!ctx->client->verifier.verify_server_certificate({certs[0].data, certs[0].size})) {
        ctx->failure = std::string(dil::t("sunucu sertifika parmak izi eşleşmiyor"));
        return GNUTLS_E_CERTIFICATE_ERROR;
    }
    return 0;
}

ngtcp2_conn* conn_of(ngtcp2_crypto_conn_ref* ref) { return static_cast<detail::SessionContext*>(ref->user_data)->conn; }

}  // namespace

TransportSettings transport() { return TransportSettings{}; }

std::array<std::uint8_t, 32> fingerprint(std::span<const std::uint8_t> cert_der) {
    std::array<std::uint8_t, 32> out{};
    crypto_hash_sha256(out.data(), cert_der.data(), cert_der.size());
    return out;
}

core::Result<std::optional<std::vector<std::uint8_t>>> parse_fingerprint(std::optional<std::string_view> text) {
    if (!text) return std::optional<std::vector<std::uint8_t>>{};
    const auto trimmed = trim_unicode(*text);
    if (trimmed.empty()) return std::optional<std::vector<std::uint8_t>>{};
    std::string digits;
    digits.reserve(trimmed.size());
    for (char c : trimmed)
        if (c != ':') digits += c;
    if (digits.size() % 2 != 0) return core::fail("Odd number of digits");
    std::vector<std::uint8_t> out(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(digits[i]);
        const int v = hex_value(b);
        if (v < 0) return core::fail("Invalid character " + quoted_char(b) + " at position " + std::to_string(i));
        out[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : out[i / 2] | v);
    }
    return std::optional<std::vector<std::uint8_t>>(std::move(out));
}

bool FingerprintVerifier::verify_server_certificate(std::span<const std::uint8_t> end_entity_der) const {
    if (!expected) return true;
    if (expected->size() != 32) return false;
    const auto fp = fingerprint(end_entity_der);
    return sodium_memcmp(fp.data(), expected->data(), 32) == 0;
}

std::string FingerprintVerifier::debug_string() const {
    std::string out = "FingerprintVerifier { expected: ";
    if (expected) {
        out += "Some([";
        for (std::size_t i = 0; i < expected->size(); ++i) {
            if (i) out += ", ";
            out += std::to_string((*expected)[i]);
        }
        out += "])";
    } else {
        out += "None";
    }
    out += ", provider: \"" + provider + "\" }";
    return out;
}

core::Result<Identity> generate_identity() {
    core::init_crypto();
    Key key;
    Crt crt;
    int rv = gnutls_x509_privkey_init(&key.v);
    if (rv >= 0)
        rv = gnutls_x509_privkey_generate(key.v, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
    if (rv >= 0) rv = gnutls_x509_crt_init(&crt.v);
    if (rv >= 0) rv = gnutls_x509_crt_set_version(crt.v, 3);
    std::uint8_t serial[16];
    randombytes_buf(serial, sizeof serial);
    serial[0] &= 0x7f;  // a positive number
    if (rv >= 0) rv = gnutls_x509_crt_set_serial(crt.v, serial, sizeof serial);
    if (rv >= 0) rv = gnutls_x509_crt_set_activation_time(crt.v, kNotBefore);
    if (rv >= 0) rv = gnutls_x509_crt_set_expiration_time(crt.v, kNotAfter);
    if (rv >= 0) rv = gnutls_x509_crt_set_dn(crt.v, "CN=zeltrix-host", nullptr);
    if (rv >= 0) rv = gnutls_x509_crt_set_issuer_dn(crt.v, "CN=zeltrix-host", nullptr);
    static constexpr char kSan[] = "zeltrix-host";
    if (rv >= 0) rv = gnutls_x509_crt_set_subject_alt_name(crt.v, GNUTLS_SAN_DNSNAME, kSan, sizeof kSan - 1, GNUTLS_FSAN_SET);
    if (rv >= 0) rv = gnutls_x509_crt_set_key(crt.v, key.v);
    if (rv >= 0) rv = gnutls_x509_crt_set_basic_constraints(crt.v, 0, -1);
    if (rv >= 0) rv = gnutls_x509_crt_set_key_usage(crt.v, GNUTLS_KEY_DIGITAL_SIGNATURE);
    if (rv >= 0) rv = gnutls_x509_crt_sign2(crt.v, crt.v, key.v, GNUTLS_DIG_SHA256, 0);
    Datum cert_der, key_der;
    if (rv >= 0) rv = gnutls_x509_crt_export2(crt.v, GNUTLS_X509_FMT_DER, &cert_der.v);
    if (rv >= 0) rv = gnutls_x509_privkey_export2_pkcs8(key.v, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &key_der.v);
    if (rv < 0) return core::fail(gnutls_error("TLS kimliği oluşturulamadı", rv));
    return Identity{cert_der.bytes(), key_der.bytes()};
}


namespace {

// Holds an exclusive lock on a file of the folder: two processes starting at
// once (the window and the service) must not each write half an identity.
// The file is never opened through a link (one found there is replaced), and
// a lock on a file that another start has since replaced is taken anew.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& file) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            auto opened = core::open_own_file(file, O_RDWR);
            if (!opened) {
                why_ = opened.error().message();
                return;
            }
            if (!opened->moved_to.empty())
                log()->warn("kimlik kilidinin yerinde bir klasör vardı; {} olarak kenara alındı, yerine yeni dosya açıldı",
                            opened->moved_to.string());
            else if (opened->replaced)
                log()->warn("kimlik kilidinin yerinde bir bağlantı vardı; izlenmedi, yerine yeni dosya açıldı: {}",
                            file.string());
            fd_ = opened->fd;
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
            if (core::still_at(fd_, file)) return;
            ::close(fd_);
            fd_ = -1;
        }
        why_ = "kilit dosyası sürekli değişiyor";
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }
    // Why it is not held.
    const std::string& why() const { return why_; }

private:
    int fd_ = -1;
    std::string why_;
};

}  // namespace

core::Result<Identity> load_identity(const std::filesystem::path& dir) {
    // The folder is only its owner's (0700): a wider one is narrowed,
    // another user's refused.
    if (auto own = core::own_folder(dir); !own)
        return core::fail(core::Error("yapılandırma klasörü oluşturulamadı", "tls.identity").caused_by(own.error()));
    const auto cert_path = dir / kCertFile;
    const auto key_path = dir / kKeyFile;
    FolderLock lock(dir / kIdentityLockFile);
    if (!lock.held()) return core::fail(write_error(dir / kIdentityLockFile, core::Error(lock.why())));
    auto cert = read_identity_file(cert_path);
    auto key = read_identity_file(key_path);
    if (cert && key) {
        Identity found{std::move(*cert), std::move(*key)};
        // A torn write or a key of another certificate would fail every
        // start from now on: such a pair is replaced like a missing one.
        if (server_config(found, "zeltrix-kimlik-denetimi")) return found;
        log()->warn("TLS kimliği bozuk ya da sertifikası anahtarıyla eşleşmiyor; yenisi oluşturuluyor");
    }
    auto fresh = generate_identity();
    if (!fresh) return fresh;
    // Both through a 0600 temporary file, synced, then renamed over the old:
    // a crash leaves the old file or the new one, never a part.
    if (auto w = write_private(key_path, fresh->key); !w) return core::fail(w.error());
    if (auto w = write_private(cert_path, fresh->cert); !w) return core::fail(w.error());
    return fresh;
}

namespace detail {

ServerTls::~ServerTls() {
    if (cred) gnutls_certificate_free_credentials(cred);
    if (priority) gnutls_priority_deinit(priority);
}

ClientTls::~ClientTls() {
    if (cred) gnutls_certificate_free_credentials(cred);
    if (priority) gnutls_priority_deinit(priority);
}

SessionContext::SessionContext() {
    ref.get_conn = conn_of;
    ref.user_data = this;
}

namespace {

core::Result<gnutls_session_t> configure(gnutls_session_t s, gnutls_priority_t priority,
                                         gnutls_certificate_credentials_t cred, const std::string& alpn, bool server,
                                         SessionContext& ctx) {
    int rv = gnutls_priority_set(s, priority);
    if (rv >= 0) rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
    gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                         static_cast<unsigned>(alpn.size())};
    // Mandatory: a peer that offers another protocol fails the handshake
    // (alert 120) instead of running without one.
    if (rv >= 0)
        rv = gnutls_alpn_set_protocols(s, &proto, 1, GNUTLS_ALPN_MANDATORY | (server ? GNUTLS_ALPN_SERVER_PRECEDENCE : 0));
    if (rv < 0) {
        gnutls_deinit(s);
        return core::fail(gnutls_error("TLS oturumu kurulamadı", rv));
    }
    gnutls_session_set_ptr(s, &ctx.ref);
    return s;
}

}  // namespace

core::Result<gnutls_session_t> new_server_session(const ServerTls& cfg, SessionContext& ctx) {
    gnutls_session_t s = nullptr;
    if (int rv = gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS); rv < 0)
        return core::fail(gnutls_error("TLS oturumu kurulamadı", rv));
    if (ngtcp2_crypto_gnutls_configure_server_session(s) != 0) {
        gnutls_deinit(s);
        return core::fail("TLS oturumu kurulamadı");
    }
    gnutls_certificate_server_set_request(s, GNUTLS_CERT_IGNORE);
    return configure(s, cfg.priority, cfg.cred, cfg.alpn, true, ctx);
}

core::Result<gnutls_session_t> new_client_session(const ClientTls& cfg, SessionContext& ctx,
                                                  const std::string& server_name) {
    gnutls_session_t s = nullptr;
    if (int rv = gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS); rv < 0)
        return core::fail(gnutls_error("TLS oturumu kurulamadı", rv));
    if (ngtcp2_crypto_gnutls_configure_client_session(s) != 0) {
        gnutls_deinit(s);
        return core::fail("TLS oturumu kurulamadı");
    }
    ctx.client = &cfg;
    if (!server_name.empty()) gnutls_server_name_set(s, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
    return configure(s, cfg.priority, cfg.cred, cfg.alpn, false, ctx);
}

}  // namespace detail

core::Result<ServerConfig> server_config(const Identity& identity, std::string_view alpn) {
    auto tls = std::make_shared<detail::ServerTls>();
    auto prio = make_priority();
    if (!prio) return core::fail(prio.error());
    tls->priority = *prio;
    tls->alpn = std::string(alpn);
    Crt crt;
    Key key;
    int rv = gnutls_x509_crt_init(&crt.v);
    const auto cert_der = view(identity.cert);
    const auto key_der = view(identity.key);
    if (rv >= 0) rv = gnutls_x509_crt_import(crt.v, &cert_der, GNUTLS_X509_FMT_DER);
    if (rv >= 0) rv = gnutls_x509_privkey_init(&key.v);
    if (rv >= 0) rv = gnutls_x509_privkey_import_pkcs8(key.v, &key_der, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
    if (rv >= 0) rv = gnutls_certificate_allocate_credentials(&tls->cred);
    // Refuses a key that does not belong to the certificate.
    if (rv >= 0) rv = gnutls_certificate_set_x509_key(tls->cred, &crt.v, 1, key.v);
    if (rv < 0) return core::fail(gnutls_error("TLS sunucu yapılandırması kurulamadı", rv));
    return ServerConfig{std::move(tls), transport()};
}

core::Result<ClientConfig> client_config(std::string_view alpn, std::optional<std::string_view> expected_fingerprint) {
    auto expected = parse_fingerprint(expected_fingerprint);
    if (!expected) return core::fail(expected.error());
    auto tls = std::make_shared<detail::ClientTls>();
    auto prio = make_priority();
    if (!prio) return core::fail(prio.error());
    tls->priority = *prio;
    tls->alpn = std::string(alpn);
    tls->verifier = FingerprintVerifier{std::move(*expected), core::kTlsPriority};
    if (int rv = gnutls_certificate_allocate_credentials(&tls->cred); rv < 0)
        return core::fail(gnutls_error("TLS istemci yapılandırması kurulamadı", rv));
    // Called during the handshake once the server proved it holds the
    // certificate's key (after CertificateVerify); no authority is consulted.
    gnutls_certificate_set_verify_function(tls->cred, verify_server);
    return ClientConfig{std::move(tls), transport()};
}

}  // namespace tls
