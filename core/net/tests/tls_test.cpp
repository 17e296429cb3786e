/*
 * Checks the TLS layer from three sides: the cipher and protocol policy it hands to GnuTLS, the
 * host identity it keeps on disk, and the fingerprint pin a client applies to a server. The
 * identity tests work on temporary folders, comparing what load_identity returns with the files it
 * leaves behind, then loading again to see whether the result holds. Where the bytes themselves
 * matter, GnuTLS parses them directly, so the check does not rest on the code under test.
 * server_config serves as the judge of whether a certificate and key belong together.
 */
#include "core/net/tls.hpp"
#include "core/stores/config.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "core/stores/cihazlar.hpp"
#include "core/base/runtime.hpp"
#include "core/net/tests/quic_util.hpp"
#include "core/net/tests/run_util.hpp"
#include "proto/text.hpp"
#include "tests/support/ortam.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as empty bytes, so a missing file shows up as a failed
// comparison with the expected content, not as an exception.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole content: a truncated key written over a full one leaves no tail of the old
// bytes behind.
void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Expands the priority string the way GnuTLS itself would, so the test sees the resulting suites
// and versions and not just the text of the string.
TEST(Provider, OffersTheThreeTls13SuitesInOrderAndNothingOlder) {
    core::init_crypto();
    gnutls_priority_t prio;
    ASSERT_EQ(gnutls_priority_init2(&prio, core::kTlsPriority, nullptr, 0), 0);
    std::vector<std::pair<int, int>> suites;
    for (unsigned i = 0;; ++i) {
        unsigned idx = 0;
        const int rv = gnutls_priority_get_cipher_suite_index(prio, i, &idx);
        if (rv == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
        // Some index positions name a combination that has no cipher suite and return another
        // error. They are skipped, and only the end-of-list code above stops the loop.
        if (rv < 0) continue;
        unsigned char id[2];
        ASSERT_NE(gnutls_cipher_suite_info(idx, id, nullptr, nullptr, nullptr, nullptr), nullptr);
        suites.emplace_back(id[0], id[1]);
    }
    // The pairs are the two id bytes of the TLS 1.3 suites: AES-256-GCM, AES-128-GCM and
    // ChaCha20-Poly1305. Comparing vectors checks the order of preference as well as the set.
    EXPECT_EQ(suites, (std::vector<std::pair<int, int>>{{0x13, 0x02}, {0x13, 0x01}, {0x13, 0x03}}));
    // GnuTLS points this at a list inside prio, so it has to be read before prio is released
    // below.
    const unsigned* versions = nullptr;
    const int nv = gnutls_priority_protocol_list(prio, &versions);
    ASSERT_EQ(nv, 1);
    EXPECT_EQ(versions[0], static_cast<unsigned>(GNUTLS_TLS1_3));
    gnutls_priority_deinit(prio);
}

// Follows one identity from an empty path to files, modes, certificate fields and key format, and
// then through a second load that must give back the same bytes.
TEST(Identity, FirstStartCreatesASelfSignedP256CertificateAndAPrivateKey) {
    testsupport::GeciciKlasor tmp("zx-tls");
    const auto dir = tmp.yol() / "a" / "b";  // missing parents are created
    auto id = tls::load_identity(dir);
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(read_file(dir / "host.crt.der"), id->cert);
    EXPECT_EQ(read_file(dir / "host.key.der"), id->key);
    struct stat st {};
    ASSERT_EQ(stat((dir / "host.key.der").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving only the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir / "host.crt.der").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is readable by others";
    // No temporary key file may remain once the identity is in place.
    EXPECT_FALSE(fs::exists(dir / "host.key.tmp"));

    gnutls_x509_crt_t crt;
    gnutls_x509_crt_init(&crt);
    gnutls_datum_t d{id->cert.data(), static_cast<unsigned>(id->cert.size())};
    ASSERT_EQ(gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER), 0);
    char san[64];
    // san_len goes in as the capacity of the buffer and comes out as the length of the name, so it
    // is set again before the second call.
    size_t san_len = sizeof san;
    unsigned critical = 0;
    EXPECT_EQ(gnutls_x509_crt_get_subject_alt_name(crt, 0, san, &san_len, &critical), GNUTLS_SAN_DNSNAME);
    EXPECT_EQ(std::string(san, san_len), "zeltrix-host");
    san_len = sizeof san;
    EXPECT_LT(gnutls_x509_crt_get_subject_alt_name(crt, 1, san, &san_len, &critical), 0);  // only one name
    EXPECT_EQ(gnutls_x509_crt_get_activation_time(crt), 157766400);     // 1975-01-01
    EXPECT_EQ(gnutls_x509_crt_get_expiration_time(crt), 67090118400);   // 4096-01-01
    EXPECT_EQ(gnutls_x509_crt_get_signature_algorithm(crt), GNUTLS_SIGN_ECDSA_SHA256);
    unsigned bits = 0;
    EXPECT_EQ(gnutls_x509_crt_get_pk_algorithm(crt, &bits), GNUTLS_PK_ECDSA);
    EXPECT_EQ(bits, 256u);
    // Self-signed: it verifies against itself.
    unsigned verify = 1;
    // The certificate is passed as its own only authority. The return value tells whether the
    // check could run, while the verdict is in verify, which starts at 1 so that an untouched
    // value cannot pass for success.
    EXPECT_EQ(gnutls_x509_crt_verify(crt, &crt, 1, 0, &verify), 0);
    EXPECT_EQ(verify, 0u);
    gnutls_x509_crt_deinit(crt);

    gnutls_x509_privkey_t key;
    gnutls_x509_privkey_init(&key);
    gnutls_datum_t k{id->key.data(), static_cast<unsigned>(id->key.size())};
    // The plain flag makes this an import of an unencrypted PKCS#8 key, without a password.
    EXPECT_EQ(gnutls_x509_privkey_import_pkcs8(key, &k, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN), 0);
    gnutls_x509_privkey_deinit(key);

    // A second start reads the same identity.
    auto again = tls::load_identity(dir);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->cert, id->cert);
    EXPECT_EQ(again->key, id->key);
}

// Only the certificate is removed, yet the key must change too: the surviving key is not reused
// for a new certificate. Clients pinned to the old fingerprint therefore no longer match.
TEST(Identity, AMissingCertificateReplacesBothAndChangesTheFingerprint) {
    testsupport::GeciciKlasor tmp("zx-tls");
    auto first = tls::load_identity(tmp.yol());
    ASSERT_TRUE(first);
    fs::remove(tmp.yol() / "host.crt.der");
    auto second = tls::load_identity(tmp.yol());
    ASSERT_TRUE(second);
    EXPECT_NE(tls::fingerprint(second->cert), tls::fingerprint(first->cert));
    EXPECT_NE(second->key, first->key);
    EXPECT_EQ(read_file(tmp.yol() / "host.key.der"), second->key);
    EXPECT_TRUE(tls::server_config(*second, "x").has_value());
}

// A torn file or a key of another certificate would fail every start: such a
// pair is replaced by a new one, as missing files are.
TEST(Identity, ATornOrMismatchedPairIsReplacedByAConsistentOne) {
    struct Case {
        const char* name;
        // Receives the folder and the sound identity stored there, so a case can cut the real
        // bytes short as well as write foreign ones.
        std::function<void(const fs::path& dir, const tls::Identity& good)> spoil;
    };
    const std::vector<Case> cases = {
        {"junk key", [](const fs::path& d, const tls::Identity&) { write_file(d / "host.key.der", Bytes{0x30, 0x03, 0x01, 0x02}); }},
        {"truncated key",
         [](const fs::path& d, const tls::Identity& g) {
             // Keeps the first half of the key, as an interrupted write could.
             write_file(d / "host.key.der", Bytes(g.key.begin(), g.key.begin() + static_cast<long>(g.key.size() / 2)));
         }},
        {"truncated certificate",
         [](const fs::path& d, const tls::Identity& g) {
             write_file(d / "host.crt.der", Bytes(g.cert.begin(), g.cert.begin() + static_cast<long>(g.cert.size() / 2)));
         }},
        {"empty certificate", [](const fs::path& d, const tls::Identity&) { write_file(d / "host.crt.der", Bytes{}); }},
        {"key of another certificate",
         [](const fs::path& d, const tls::Identity&) {
             auto other = tls::generate_identity();
             // Throwing ends the whole test, whereas a fatal assertion in here would only leave
             // the lambda and let the case go on with an unspoiled key.
             if (!other) throw std::runtime_error("identity");
             write_file(d / "host.key.der", other->key);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that no case starts from files another one spoiled.
        testsupport::GeciciKlasor tmp("zx-tls");
        auto good = tls::load_identity(tmp.yol());
        ASSERT_TRUE(good);
        c.spoil(tmp.yol(), *good);
        auto again = tls::load_identity(tmp.yol());
        ASSERT_TRUE(again) << again.error().to_string();
        // The certificate must differ even in the cases that damage only the key, because the pair
        // is replaced as a whole.
        EXPECT_NE(again->cert, good->cert);
        EXPECT_TRUE(tls::server_config(*again, "qoruzak-session/1").has_value());
        EXPECT_EQ(read_file(tmp.yol() / "host.crt.der"), again->cert);
        EXPECT_EQ(read_file(tmp.yol() / "host.key.der"), again->key);
        // And the next start keeps it.
        auto third = tls::load_identity(tmp.yol());
        ASSERT_TRUE(third);
        // Without this third load, an identity that was made anew on every start would pass the
        // checks above.
        EXPECT_EQ(third->cert, again->cert);
    }
    // A sound key of another certificate is refused by the configuration.
    auto a = tls::generate_identity();
    auto b = tls::generate_identity();
    ASSERT_TRUE(a && b);
    // Both halves are well formed here; only their pairing is wrong.
    EXPECT_FALSE(tls::server_config(tls::Identity{a->cert, b->key}, "qoruzak-session/1"));
}

// Starts at the same moment (the window and the service) end with one pair
// that every one of them uses.
TEST(Identity, StartsAtOnceAgreeOnOnePair) {
    testsupport::GeciciKlasor tmp("zx-tls");
    constexpr int kStarts = 8;
    std::vector<std::optional<tls::Identity>> got(kStarts);
    // Counts the threads that have reached the starting line.
    std::atomic<int> ready{0};
    {
        // The inner scope matters: leaving it joins every jthread, so got and the files are read
        // only after all loads have ended. Each thread writes its own slot, which is why got needs
        // no lock.
        std::vector<std::jthread> starts;
        for (int i = 0; i < kStarts; ++i)
            starts.emplace_back([&, i] {
                ++ready;
                // Spins until all eight threads are running, so the loads overlap instead of
                // following one another as the threads are created.
                while (ready.load() < kStarts) {
                }
                auto id = tls::load_identity(tmp.yol());
                if (id) got[static_cast<std::size_t>(i)] = std::move(*id);
            });
    }
    // The files are the reference: a thread that kept a pair another one then overwrote would
    // differ from them.
    const auto cert = read_file(tmp.yol() / "host.crt.der");
    const auto key = read_file(tmp.yol() / "host.key.der");
    EXPECT_TRUE(tls::server_config(tls::Identity{cert, key}, "qoruzak-session/1").has_value());
    for (int i = 0; i < kStarts; ++i) {
        ASSERT_TRUE(got[static_cast<std::size_t>(i)].has_value()) << "start " << i;
        EXPECT_EQ(got[static_cast<std::size_t>(i)]->cert, cert) << "start " << i;
        EXPECT_EQ(got[static_cast<std::size_t>(i)]->key, key) << "start " << i;
    }
}

TEST(Identity, AFolderThatCannotBeMadeIsAnError) {
    testsupport::GeciciKlasor tmp("zx-tls");
    // A regular file stands where a parent folder would be needed, so creating the path fails
    // whatever the user's rights are.
    write_file(tmp.yol() / "file", Bytes{1});
    EXPECT_FALSE(tls::load_identity(tmp.yol() / "file" / "sub"));
}

TEST(Identity, TheDefaultFolderIsTheConfigurationFolder) {
    testsupport::GeciciKlasor tmp("zx-tls");
    const char* old = std::getenv("ZELTRIX_HOME");
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    const std::string saved = old ? old : "";
    setenv("ZELTRIX_HOME", tmp.yol().c_str(), 1);
    auto id = tls::load_identity(config::config_dir());
    // The environment is put back before the assertions, since a fatal one would return early and
    // leave the temporary path to later tests.
    if (old)
        setenv("ZELTRIX_HOME", saved.c_str(), 1);
    else
        unsetenv("ZELTRIX_HOME");
    ASSERT_TRUE(id);
    EXPECT_EQ(read_file(tmp.yol() / "host.crt.der"), id->cert);
}

TEST(Pin, TextsDecodeOrFailWithTheirExactMessage) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::optional<Bytes> bytes;  // decoded value (nothing: no pin)
        std::string error;           // when it fails
    };
    // Positions count after the colons are removed: "ab:cd:xy" becomes "abcdxy", so 'x' is at 4.
    // Length is judged before digits, so "zzz" is odd, not invalid. The bad byte 0xc3 is reported
    // as the character U+00C3, which is c3 83 in UTF-8. Text that trims to nothing is a success
    // without a pin.
    const std::vector<Case> cases = {
        {"colons and spaces around", " AB:cd:EF:01 ", Bytes{0xab, 0xcd, 0xef, 0x01}, ""},
        {"plain", "ABCDEF01", Bytes{0xab, 0xcd, 0xef, 0x01}, ""},
        {"odd once colons are gone", "A:BC", std::nullopt, "Odd number of digits"},
        {"not hex", "zz", std::nullopt, "Invalid character 'z' at position 0"},
        {"position without colons", "ab:cd:xy", std::nullopt, "Invalid character 'x' at position 4"},
        {"odd length checked first", "zzz", std::nullopt, "Odd number of digits"},
        {"inner space", "ab cd", std::nullopt, "Odd number of digits"},
        {"inner space even", "ab  cd", std::nullopt, "Invalid character ' ' at position 2"},
        {"non-ascii byte", "\xc3\xa9", std::nullopt, "Invalid character '\xc3\x83' at position 0"},
        {"unicode spaces trimmed", "\xc2\xa0" "ab\xe3\x80\x80", Bytes{0xab}, ""},
        {"white space only", " \t\n", std::nullopt, ""},
        {"empty", "", std::nullopt, ""},
        {"no text", std::nullopt, std::nullopt, ""},
        {"any length", "00", Bytes{0x00}, ""},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> text;
        if (c.text) text = *c.text;
        auto r = tls::parse_fingerprint(text);
        if (!c.error.empty()) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().to_string(), c.error) << c.name;
            // client_config must pass the same message on, so a bad pin stops the configuration
            // before a connection is tried.
            auto cfg = tls::client_config("x", text);
            ASSERT_FALSE(cfg) << c.name;
            EXPECT_EQ(cfg.error().to_string(), c.error) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
            EXPECT_EQ(*r, c.bytes) << c.name;
        }
    }
}

TEST(Pin, TheVerifierComparesTheWholeCertificateDigest) {
    auto id = tls::generate_identity();
    ASSERT_TRUE(id);
    const auto fp = tls::fingerprint(id->cert);
    const Bytes exact(fp.begin(), fp.end());
    Bytes changed = exact;
    // Flips one bit in the last of the 32 bytes, which a comparison of only a leading part would
    // miss.
    changed[31] ^= 1;
    // A correct prefix of 31 bytes must not count as a match either.
    const Bytes short31(fp.begin(), fp.end() - 1);
    EXPECT_TRUE((tls::FingerprintVerifier{std::nullopt, ""}.verify_server_certificate(id->cert)));
    EXPECT_TRUE((tls::FingerprintVerifier{exact, ""}.verify_server_certificate(id->cert)));
    EXPECT_FALSE((tls::FingerprintVerifier{changed, ""}.verify_server_certificate(id->cert)));
    EXPECT_FALSE((tls::FingerprintVerifier{short31, ""}.verify_server_certificate(id->cert)));
    EXPECT_EQ((tls::FingerprintVerifier{Bytes{1, 2}, "P"}.debug_string()),
              "FingerprintVerifier { expected: Some([1, 2]), provider: \"P\" }");
}

TEST(Pin, KnownDevicesSeeTheFingerprintOfTheConnectedPeer) {
    testutil::Loopback lo;
    testutil::run([&]() -> asio::awaitable<void> {
        auto [client, server] = co_await lo.pair();
        const auto fp = tls::fingerprint(lo.identity.cert);
        EXPECT_EQ(cihazlar::es_parmak_izi(client), proto::fingerprint_text(fp));
        // The client shows no certificate.
        EXPECT_EQ(cihazlar::es_parmak_izi(server), std::nullopt);
    }());
}

}  // namespace
