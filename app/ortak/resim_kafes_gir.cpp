// resim::kafes::gir: the decoder's side of its cage (resim_kafes.hpp): the
// kernel's program as the program built it, with this process's own pid put
// in, loaded. No library builds anything here.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "app/ortak/resim_cozucu.hpp"
#include "app/ortak/resim_kafes.hpp"

namespace resim::kafes {

int gir() {
    // One more place than the kernel takes: a longer file is refused, not cut.
    static sock_filter program[BPF_MAXINSNS + 1];
    std::size_t got = 0;
    while (got < sizeof program) {
        const ssize_t n = ::pread(cozucu::kKafes, reinterpret_cast<char*>(program) + got, sizeof program - got,
                                  off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(cozucu::kKafes);
            return e;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    // Its descriptors are then the ones the cage names.
    ::close(cozucu::kKafes);
    if (got == 0 || got % sizeof(sock_filter) != 0 || got > BPF_MAXINSNS * sizeof(sock_filter)) return EINVAL;
    const auto count = static_cast<unsigned short>(got / sizeof(sock_filter));
    // The rule that names this process: the comparison with the stand-in
    // number takes its pid. A filter without one is not the program's.
    unsigned named = 0;
    for (unsigned short i = 0; i < count; ++i) {
        if (program[i].code == (BPF_JMP | BPF_JEQ | BPF_K) && program[i].k == kKendisi) {
            program[i].k = std::uint32_t(::getpid());
            ++named;
        }
    }
    if (named == 0) return EINVAL;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    const sock_fprog loaded{count, program};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &loaded) != 0) return errno;
    return 0;
}

}  // namespace resim::kafes
