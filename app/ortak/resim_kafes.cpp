// resim::kafes::suzgec: the decoder program's seccomp filter (resim_kafes.hpp),
// built with libseccomp and exported for the kernel.
#include "app/ortak/resim_kafes.hpp"

#include <fcntl.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "app/ortak/resim_cozucu.hpp"

namespace resim::kafes {

namespace {

struct Filtre {
    scmp_filter_ctx ctx = nullptr;
    ~Filtre() {
        if (ctx) seccomp_release(ctx);
    }
};

// The filter into `into`; 0, or the errno that kept it from being made.
int kafes_kur(int into) {
    Filtre f;
    f.ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!f.ctx) return ENOMEM;
    int failed = 0;
    // The calls sorted into a tree: the kernel, as it takes the filter,
    // runs it once for every call there is (to know those it always
    // allows), and each of the decoder's calls runs it again; a few tests
    // each, not one for every rule before its own.
    if (const int r = seccomp_attr_set(f.ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2); r < 0) return -r;
    const auto rule = [&](std::uint32_t action, int call, std::initializer_list<scmp_arg_cmp> args = {}) {
        const int r = seccomp_rule_add_array(f.ctx, action, call, unsigned(args.size()), args.begin());
        if (r < 0 && !failed) failed = -r;
    };
    // The first argument compared (SCMP_A0 leaves the second datum to the
    // compiler, which warns).
    const auto a0 = [](scmp_compare op, scmp_datum_t v) { return scmp_arg_cmp{0, op, v, 0}; };
    const auto fd_at_most = [&](int fd) { return a0(SCMP_CMP_LE, scmp_datum_t(fd)); };
    // Its descriptors are the only ones it has and can have: the socket
    // (standard input and output), /dev/null as standard error, the picture
    // and the pixels.
    for (const int call : {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(lseek), SCMP_SYS(fstat)})
        rule(SCMP_ACT_ALLOW, call, {fd_at_most(cozucu::kCikti)});
    for (const int call : {SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(pwrite64)}) {
        rule(SCMP_ACT_ALLOW, call, {a0(SCMP_CMP_EQ, 1)});
        rule(SCMP_ACT_ALLOW, call, {a0(SCMP_CMP_EQ, 2)});
        rule(SCMP_ACT_ALLOW, call, {a0(SCMP_CMP_EQ, scmp_datum_t(cozucu::kCikti))});
    }
    // Memory (malloc's arenas and large blocks, the mapped picture and
    // pixels; the memory files' seals keep their sizes and the picture's
    // bytes as they were), time, signals and the way out.
    for (const int call :
         {SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(brk), SCMP_SYS(mprotect),
          SCMP_SYS(futex), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
          SCMP_SYS(getrandom), SCMP_SYS(sched_yield), SCMP_SYS(close), SCMP_SYS(getpid), SCMP_SYS(gettid),
          SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(sigaltstack),
          SCMP_SYS(restart_syscall), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        rule(SCMP_ACT_ALLOW, call);
    // A library that finds its own state broken (the C library's heap
    // checks) raises SIGABRT at this process alone, and nothing else: the
    // program reports the decoder stopped by that signal, not as one that
    // tried a call the cage refuses.
    rule(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {a0(SCMP_CMP_EQ, scmp_datum_t(kKendisi))});
    // What the C library and the decoders may ask in passing (stdio's
    // buffer size, a terminal check) has an answer they already handle.
    for (const int call : {SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(fcntl), SCMP_SYS(ioctl),
                           SCMP_SYS(sysinfo), SCMP_SYS(sched_getaffinity), SCMP_SYS(prlimit64), SCMP_SYS(uname)})
        rule(SCMP_ACT_ERRNO(EPERM), call);
    if (failed) return failed;
    if (const int r = seccomp_export_bpf(f.ctx, into); r < 0) return -r;
    return 0;
}

}  // namespace

int suzgec() {
    static const int fd = [] {
        // Above the descriptors a decoder is given (a program started with
        // some of them closed has its first files there).
        const int made = ::memfd_create("resim-kafes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (made < 0) return -errno;
        const int fd = ::fcntl(made, F_DUPFD_CLOEXEC, cozucu::kKafes + 1);
        ::close(made);
        if (fd < 0) return -errno;
        int failed = kafes_kur(fd);
        // No decoder can change it for the next one.
        if (!failed && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            failed = errno;
        if (failed) {
            ::close(fd);
            return -failed;
        }
        return fd;
    }();
    return fd;
}

}  // namespace resim::kafes
