/*
 * Turns raw input into the forms the settings code compares and stores: normalised targets, hashed
 * passwords, random strings and the computer's name. Nothing is kept between calls except the
 * one-time libsodium start, which each function that hashes or draws random bytes runs first, so
 * callers need no set-up order. Binary results leave as lower-case hex through to_hex. The
 * computer's name comes from the environment or from a child process, whose descriptors and spawn
 * actions are released by scope guards on each early return.
 */
#include "core/stores/config_util.hpp"
#include "core/base/time.hpp"
#include "proto/text.hpp"
#include "proto/wire.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "proto/labels.hpp"

extern char** environ;

namespace config {

void ensure_sodium() {
    // Idempotent and thread-safe; the random functions also work without it,
    // but it picks the best implementations once.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

namespace {

constexpr std::string_view kFallbackName = "zeltrix";
// 31 characters: i, l, o, 0 and 1 are left out because they are easily confused when read aloud or
// copied.
constexpr std::string_view kPasswordAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    // sodium_bin2hex also writes a terminating NUL, so the buffer needs one extra byte, which
    // pop_back removes: 8 bytes need 17 and give 16 digits.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

// Closes an fd on scope exit.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t a;
    // Remembers whether init succeeded, because only initialised actions may be destroyed.
    bool ok;
    SpawnActions() { ok = posix_spawn_file_actions_init(&a) == 0; }
    ~SpawnActions() {
        if (ok) posix_spawn_file_actions_destroy(&a);
    }
};

// Standard output of `hostname` (looked up through PATH, no arguments, no
// shell), or nothing when it cannot be started. Its exit status and error
// output do not matter.
std::optional<std::string> run_hostname() {
    int fds[2];
    // Both ends close on exec, so the child keeps neither; the copy that adddup2 puts on its
    // standard output does not inherit the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    Fd read_end{fds[0]};
    Fd write_end{fds[1]};

    SpawnActions actions;
    if (!actions.ok) return std::nullopt;
    if (posix_spawn_file_actions_addopen(&actions.a, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(&actions.a, write_end.fd, STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addopen(&actions.a, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0)
        return std::nullopt;

    char name[] = "hostname";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, name, &actions.a, nullptr, argv, environ) != 0) return std::nullopt;
    ::close(write_end.fd);
    // The parent has to drop its write end before reading, or read would never report end of file.
    // The -1 stops the guard from closing the same number again.
    write_end.fd = -1;

    // A host name is short; anything past this is drained and dropped so the
    // child never blocks on a full pipe.
    constexpr std::size_t kMaxOutput = 64 * 1024;
    std::string out;
    std::array<char, 4096> chunk;
    for (;;) {
        ssize_t n = ::read(read_end.fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // out never grows past kMaxOutput, so the subtraction cannot wrap; once it is full, keep
        // is 0 and the loop only drains.
        std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), kMaxOutput - out.size());
        out.append(chunk.data(), keep);
    }
    int status = 0;
    // Reaps the child so that it does not stay a zombie; a wait interrupted by a signal is
    // repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

}  // namespace

std::string norm_target(std::string_view target) {
    const std::string ascii = proto::ascii_digits(core::trim(target));
    const std::string_view t = ascii;
    bool id = true;
    for (char ch : t) {
        if (ch != ' ' && (ch < '0' || ch > '9')) {
            id = false;
            break;
        }
    }
    if (id) {
        std::string out;
        for (char ch : t)
            if (ch != ' ') out += ch;
        return out;
    }
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())));
    // The root locale keeps the result the same on every computer; under Turkish rules "I" would
    // become a dotless letter and stored targets would stop matching.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string derive_password_key(std::string_view password) {
    ensure_sodium();
    std::string_view trimmed = core::trim(password);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(proto::labels::kPasswordKey.data()),
                              proto::labels::kPasswordKey.size());
    // Hashing the trimmed text makes " secret " and "secret" the same password. Changing the
    // label, the order or the trimming would invalidate the keys already stored.
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(trimmed.data()), trimmed.size());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    std::string hex = to_hex(digest, sizeof digest);
    sodium_memzero(&state, sizeof state);
    sodium_memzero(digest, sizeof digest);
    return hex;
}

std::string new_key() {
    ensure_sodium();
    unsigned char bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    return to_hex(bytes, sizeof bytes);
}

std::string random_password() {
    ensure_sodium();
    std::string out;
    // randombytes_uniform avoids the bias a plain remainder by 31 would bring.
    for (int i = 0; i < 8; ++i)
        out += kPasswordAlphabet[randombytes_uniform(static_cast<uint32_t>(kPasswordAlphabet.size()))];
    return out;
}

std::string hostname() {
    // A variable that is set but empty gives the fallback name without starting the command; one
    // that is not valid UTF-8 is passed over.
    if (const char* env = std::getenv("COMPUTERNAME"); env != nullptr && proto::valid_utf8(env)) {
        std::string_view name = env;
        return name.empty() ? std::string(kFallbackName) : std::string(name);
    }
    std::optional<std::string> output = run_hostname();
    if (!output || !proto::valid_utf8(*output)) return std::string(kFallbackName);
    std::string_view name = core::trim(*output);
    constexpr std::string_view kLocal = ".local";
    while (name.ends_with(kLocal)) name.remove_suffix(kLocal.size());
    // Repeated suffixes are all gone by now, so "pc.local.local" gives "pc", and a bare ".local"
    // leaves nothing and takes the fallback.
    return name.empty() ? std::string(kFallbackName) : std::string(name);
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point at) { return core::unix_seconds(at); }

std::uint64_t unix_now() { return core::unix_now(); }

}  // namespace config
