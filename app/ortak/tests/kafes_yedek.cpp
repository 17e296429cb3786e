// A decoder taken over by its picture: put where the program looks for its
// decoder program, it enters the same cage the decoder does and then does
// what the picture says, as code a picture runs through a decoder's bug
// would. The picture is a PNG signature and then NUL-ended words: a deed
// and its arguments. A deed the cage lets through is answered as a 1 × 1
// picture, so that the caller shows it; one that fails ends this program
// with nothing said. Its pixel is in the pixel file, or as the last deed
// says: in its own memory ("kendinde"), or at an address no one can read,
// then in the file when asked ("okunmaz"), or again at such an address
// ("yine okunmaz").
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/ortak/resim_cozucu.hpp"
#include "app/ortak/resim_kafes.hpp"

namespace {

bool read_exact(void* out, std::size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t got = ::read(0, p, n);
        if (got <= 0) return false;
        p += got;
        n -= std::size_t(got);
    }
    return true;
}

bool write_exact(const void* in, std::size_t n) { return ::write(1, in, n) == ssize_t(n); }

bool send_size(std::uint8_t tag) {
    std::uint8_t out[9] = {tag};
    const std::uint32_t one = 1;
    std::memcpy(out + 1, &one, 4);
    std::memcpy(out + 5, &one, 4);
    return write_exact(out, sizeof out);
}

// The deed named by `words[0]`; true when the call went through.
bool deed(const std::vector<std::string>& words) {
    const std::string& what = words[0];
    const char* arg = words.size() > 1 ? words[1].c_str() : "";
    if (what == "hiçbiri" || what == "kendinde" || what == "okunmaz" || what == "yine okunmaz") return true;
    if (what == "oku") {
        const int fd = ::open(arg, O_RDONLY);
        char secret[256];
        return fd >= 0 && ::read(fd, secret, sizeof secret) > 0;
    }
    if (what == "gönder") {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(std::atoi(arg)));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
        return ::write(s, "secret", 6) == 6;
    }
    if (what == "çatalla") {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            while (true) ::pause();
        }
        return child > 0;
    }
    if (what == "çalıştır") {
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(arg), nullptr};
        ::execv("/bin/sh", argv);
        return false;
    }
    // Another process of the person's, named by its pid.
    const pid_t other = pid_t(std::atoi(arg));
    if (what == "izle") {
        if (::ptrace(PTRACE_ATTACH, other, nullptr, nullptr) != 0) return false;
        int status = 0;
        ::waitpid(other, &status, __WALL);
        ::ptrace(PTRACE_DETACH, other, nullptr, nullptr);
        return true;
    }
    if (what == "bellek") {
        const std::string mem = "/proc/" + std::to_string(other) + "/mem";
        return ::open(mem.c_str(), O_RDONLY) >= 0;
    }
    if (what == "öldür") return ::kill(other, SIGKILL) == 0;
    if (what == "iplik öldür") return ::syscall(SYS_tgkill, other, other, SIGKILL) == 0;
    // Opening it to write empties it, before anything is written.
    if (what == "boşalt") return ::open(arg, O_WRONLY | O_TRUNC) >= 0;
    // What a library that finds its own state broken does on its way out:
    // the signal to itself, which the cage lets through for this process
    // alone. The caller must tell it as that signal.
    if (what == "vazgeç") return ::raise(SIGABRT) == 0;
    // Until someone else ends it: the program sends nothing before an answer.
    if (what == "bekle") {
        char more = 0;
        return ::read(0, &more, 1) > 0;
    }
    if (what == "dön") {
        for (std::uint64_t n = 0;; ++n) asm volatile("" : "+r"(n));
    }
    if (what == "kip") return ::chmod(arg, 0777) == 0;
    if (what == "sil") return ::unlink(arg) == 0;
    if (what == "taşı") return ::rename(arg, words.size() > 2 ? words[2].c_str() : "") == 0;
    if (what == "kes") return ::truncate(arg, 0) == 0;
    return false;
}

}  // namespace

int main() {
    if (resim::kafes::gir() != 0) return 2;
    std::uint8_t go = 0;
    std::uint64_t said = 0;
    if (!read_exact(&go, 1) || go != resim::cozucu::kBasla || !read_exact(&said, sizeof said)) return 2;
    // The picture in the file, not in this process's memory.
    std::uint8_t place[9] = {resim::cozucu::kYer};
    std::uint8_t written = 0;
    if (!write_exact(place, sizeof place) || !read_exact(&written, 1) || written != resim::cozucu::kDosyada) return 2;
    const off_t size = ::lseek(resim::cozucu::kGirdi, 0, SEEK_END);
    if (size <= 8) return 2;
    const auto* bytes = static_cast<const char*>(
        ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, resim::cozucu::kGirdi, 0));
    if (bytes == MAP_FAILED) return 2;
    std::vector<std::string> words;
    for (off_t at = 8; at < size;) {
        words.emplace_back(bytes + at);
        at += off_t(words.back().size() + 1);
    }
    if (words.empty() || !deed(words)) return 3;
    if (!send_size(resim::cozucu::kBoyut)) return 2;
    std::uint32_t kept[4];
    if (!read_exact(kept, sizeof kept)) return 2;
    const auto answer = [](std::uint64_t where) {
        return send_size(resim::cozucu::kPiksel) && write_exact(&where, sizeof where);
    };
    // Page zero, which no process has mapped.
    constexpr std::uint64_t kUnreadable = 16;
    const std::string& how = words.back();
    if (how == "kendinde") {
        static const std::uint8_t own[4] = {0x11, 0x22, 0x33, 0x44};
        if (!answer(reinterpret_cast<std::uintptr_t>(own))) return 2;
        // Until the program has read it and ends this.
        std::uint8_t more = 0;
        return read_exact(&more, 1) ? 2 : 0;
    }
    if (how == "okunmaz" || how == "yine okunmaz") {
        if (!answer(kUnreadable)) return 2;
        std::uint8_t asked = 0;
        if (!read_exact(&asked, 1) || asked != resim::cozucu::kDosyaya) return 2;
        if (how == "yine okunmaz") return answer(kUnreadable) ? 0 : 2;
    }
    void* pixel = ::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, resim::cozucu::kCikti, 0);
    if (pixel == MAP_FAILED) return 2;
    if (how == "okunmaz") {
        const std::uint8_t filed[4] = {0x55, 0x66, 0x77, 0x88};
        std::memcpy(pixel, filed, 4);
        return answer(0) ? 0 : 2;
    }
    std::memset(pixel, 0xff, 4);
    // The pixel is in the file, not at an address of this process's.
    return answer(0) ? 0 : 2;
}
