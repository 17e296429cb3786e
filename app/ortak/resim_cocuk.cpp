// resim::coz: the picture decoded by the decoder program in a process of its
// own, which this side bounds without trusting it (resim.hpp).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "app/ortak/resim.hpp"
#include "app/ortak/resim_cozucu.hpp"
#include "app/ortak/resim_kafes.hpp"

#ifndef ZELTRIX_RESIM_COZUCU
#error "ZELTRIX_RESIM_COZUCU: the decoder program's path from the folder of the program that runs it"
#endif

namespace resim {

namespace {

core::Error cozulemedi(std::string why) { return core::Error("resim çözülemedi").caused_by(std::move(why)); }
// A refusal the picture's bytes themselves make: decoded again, they would
// be refused again.
core::Error reddedildi(std::string why) {
    return core::Error("resim çözülemedi", std::string(kReddedildi)).caused_by(std::move(why));
}

// The decoder program beside the running one, at a path fixed when it was
// built: never one from outside.
std::string cozucu_yolu() {
    static const std::string path = [] {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::string();
        return (self.parent_path() / ZELTRIX_RESIM_COZUCU).lexically_normal().string();
    }();
    return path;
}

using CozucuSaati = std::chrono::steady_clock;

// How long a decoder whose socket has closed has to finish ending.
constexpr std::chrono::milliseconds kBitisPayi{100};

// The kernel's CPU limit of a decoder, in the whole seconds it takes.
constexpr std::chrono::seconds kCpuSiniri =
    std::chrono::ceil<std::chrono::seconds>(cozucu_cpu(kMaxPixels, kCozucuGirdi));

// `fd`, moved above the decoder's descriptors when it is one of them (a
// program started with one of the standard three closed, or with few files
// open): they are put in place one after the other, and none may land on
// another's before that one is in place.
int above_decoders(int fd) {
    if (fd < 0 || fd > cozucu::kKafes) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, cozucu::kKafes + 1);
    ::close(fd);
    return moved;
}

// One decoder process and the program's end of its socket. Whatever way the
// decode ends, the process is killed and collected here.
class Cozucu {
public:
    ~Cozucu() {
        // No stop wakes it once its descriptor is closed.
        stop_.reset();
        end();
        for (const int fd : {fd_, wake_, in_, out_})
            if (fd >= 0) ::close(fd);
    }

    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    core::Result<void> start(std::span<const std::uint8_t> bytes, const std::stop_token& stop) {
        const std::string path = cozucu_yolu();
        if (path.empty()) return core::fail(cozulemedi("çözücü programı bulunamadı"));
        // The bytes go over into the decoder's memory, or in a memory file
        // that no one can change once written; the pixels come back from
        // its memory or in another.
        in_ = above_decoders(::memfd_create("resim", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        out_ = above_decoders(::memfd_create("resim-piksel", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (in_ < 0 || out_ < 0) return core::fail(cozulemedi(std::string("memfd: ") + std::strerror(errno)));
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return core::fail(cozulemedi(std::string("soket: ") + std::strerror(errno)));
        fd_ = above_decoders(sv[0]);
        sv[1] = above_decoders(sv[1]);
        if (fd_ < 0 || sv[1] < 0) {
            if (sv[1] >= 0) ::close(sv[1]);
            return core::fail(cozulemedi(std::string("soket: ") + std::strerror(errno)));
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            ::close(sv[1]);
            return core::fail(cozulemedi(std::string("eventfd: ") + std::strerror(errno)));
        }
        const int cage = kafes::suzgec();
        if (cage < 0) {
            ::close(sv[1]);
            return core::fail(cozulemedi("çözücünün kafesi kurulamadı").caused_by(std::strerror(-cage)));
        }
        // Its standard input and output are its end of the socket, its
        // standard error goes nowhere, the two memory files and its cage
        // follow, and nothing else of this process's is open in it; its
        // signals are as a new program's.
        posix_spawn_file_actions_t files;
        posix_spawnattr_t attr;
        ::posix_spawn_file_actions_init(&files);
        ::posix_spawnattr_init(&attr);
        ::posix_spawn_file_actions_adddup2(&files, sv[1], 0);
        ::posix_spawn_file_actions_adddup2(&files, sv[1], 1);
        ::posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_adddup2(&files, in_, cozucu::kGirdi);
        ::posix_spawn_file_actions_adddup2(&files, out_, cozucu::kCikti);
        ::posix_spawn_file_actions_adddup2(&files, cage, cozucu::kKafes);
        ::posix_spawn_file_actions_addclosefrom_np(&files, cozucu::kKafes + 1);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attr, &none);
        ::posix_spawnattr_setsigdefault(&attr, &all);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        // Its own environment, this one only: the heap in large pages, which
        // a process that lives for one picture faults in far fewer times.
        char tunables[] = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
        char* envp[] = {tunables, nullptr};
        const int spawned = ::posix_spawn(&pid_, path.c_str(), &files, &attr, argv, envp);
        ::posix_spawn_file_actions_destroy(&files);
        ::posix_spawnattr_destroy(&attr);
        ::close(sv[1]);
        if (spawned != 0) {
            pid_ = -1;
            return core::fail(cozulemedi("çözücü programı başlatılamadı").caused_by(path + ": " + std::strerror(spawned)));
        }
        // Its limits are set before it reads a byte of the picture.
        const auto limit = [&](__rlimit_resource resource, rlim_t n) {
            const rlimit r{n, n};
            return ::prlimit(pid_, resource, &r, nullptr) == 0;
        };
        // The kernel's CPU limit is in whole seconds: it is a second line
        // behind the budget kept below, past the largest one.
        if (!limit(RLIMIT_AS, kCozucuBellek) || !limit(RLIMIT_CPU, rlim_t(kCpuSiniri.count())) || !limit(RLIMIT_CORE, 0) ||
            !limit(RLIMIT_FSIZE, 0) || !limit(RLIMIT_NOFILE, 32))
            return core::fail(cozulemedi(std::string("çözücünün sınırları: ") + std::strerror(errno)));
        if (::clock_getcpuclockid(pid_, &cpu_) != 0) return core::fail(cozulemedi("çözücünün saati"));
        deadline_ = CozucuSaati::now() + kCozucuSure;
        bytes_ = bytes.size();
        budget_ = cozucu_cpu(0, bytes_);
        stop_.emplace(stop, Wake{this});
        std::uint8_t go[9] = {cozucu::kBasla};
        const std::uint64_t size = bytes.size();
        std::memcpy(go + 1, &size, 8);
        if (auto sent = send(go, sizeof go); !sent) return sent;
        return hand_over(bytes);
    }

    // The picture into the memory the decoder names, or, where that cannot
    // be written (the system does not let this process, or the decoder
    // named none or a wrong place), into the sealed file.
    core::Result<void> hand_over(std::span<const std::uint8_t> bytes) {
        // The address comes as the 8 bytes a size does.
        const auto place = answer(cozucu::kYer);
        if (!place) return core::fail(place.error());
        const std::uint32_t halves[2] = {place->first, place->second};
        std::uint64_t where = 0;
        std::memcpy(&where, halves, sizeof where);
        if (where != 0 && write_memory(bytes, where)) return send(&cozucu::kBellekte, 1);
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t put = ::pwrite(in_, bytes.data() + at, bytes.size() - at, off_t(at));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return core::fail(cozulemedi(std::string("memfd: ") + std::strerror(errno)));
            at += std::size_t(put);
        }
        if (::fcntl(in_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            return core::fail(cozulemedi(std::string("memfd: ") + std::strerror(errno)));
        return send(&cozucu::kDosyada, 1);
    }

    core::Result<void> send(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (n > 0) {
            if (auto ready = wait(POLLOUT); !ready) return ready;
            const ssize_t put = ::send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (put <= 0) return core::fail(ended());
            p += put;
            n -= std::size_t(put);
        }
        return {};
    }

    core::Result<void> receive(void* data, std::size_t n) {
        auto* p = static_cast<std::uint8_t*>(data);
        while (n > 0) {
            if (auto ready = wait(POLLIN); !ready) return ready;
            const ssize_t got = ::recv(fd_, p, n, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return core::fail(ended());
            p += got;
            n -= std::size_t(got);
        }
        return {};
    }

    // The budget for a picture of `pixels`, once its header has said so.
    void budget(std::uint64_t pixels) { budget_ = cozucu_cpu(pixels, bytes_); }

    // The pixel file made `size` bytes, for good: the decoder may write into
    // it but not change its size.
    core::Result<void> size_pixels(std::size_t size) {
        struct stat st {};
        if (::ftruncate(out_, off_t(size)) != 0 ||
            ::fcntl(out_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 || ::fstat(out_, &st) != 0 ||
            std::uint64_t(st.st_size) != size)
            return core::fail(cozulemedi(std::string("memfd: ") + std::strerror(errno)));
        return {};
    }

    // The decoder's answer that the pixels of `w` × `h` are made: where they
    // are (resim_cozucu.hpp).
    core::Result<std::uint64_t> pixels_at(std::uint32_t w, std::uint32_t h) {
        auto size = answer(cozucu::kPiksel);
        if (!size) return core::fail(size.error());
        // Only the part asked for is taken, whatever the decoder says.
        if (*size != std::pair{w, h}) return core::fail(reddedildi("çözücünün yanıtı bozuk"));
        std::uint64_t where = 0;
        if (auto r = receive(&where, sizeof where); !r) return core::fail(r.error());
        return where;
    }

    // The pixels, `size` bytes, read where the decoder says it made them
    // into a buffer written once. From its memory: the decoder has no
    // thread but the one waiting for this side, so nothing changes them as
    // they are read, and an address it names wrongly is only a read that
    // fails. Where the system does not let this process read it, the
    // decoder copies them into the pixel file. The decoder is ended before
    // the file is read, and each part of the file is given back as it is
    // copied: the two copies are never both whole.
    core::Result<void> read_pixels(std::vector<std::uint8_t>& out, std::size_t size, std::uint32_t w, std::uint32_t h,
                                   std::uint64_t where) {
        if (where != 0) {
            if (read_memory(out, size, where)) {
                end();
                return {};
            }
            if (auto sent = send(&cozucu::kDosyaya, 1); !sent) return sent;
            auto again = pixels_at(w, h);
            if (!again) return core::fail(again.error());
            if (*again != 0) return core::fail(reddedildi("çözücünün yanıtı bozuk"));
        }
        end();
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, out_, 0);
        if (mapped == MAP_FAILED) return core::fail(cozulemedi(std::string("memfd: ") + std::strerror(errno)));
        const auto* p = static_cast<const std::uint8_t*>(mapped);
        prepare(out, size);
        for (std::size_t at = 0; at < size; at += kPart) {
            const std::size_t n = std::min(kPart, size - at);
            out.insert(out.end(), p + at, p + at + n);
            (void)::fallocate(out_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(at), off_t(n));
        }
        ::munmap(mapped, size);
        return {};
    }

    // After a tag: the size that follows it, or the error the decoder sent.
    core::Result<std::pair<std::uint32_t, std::uint32_t>> answer(std::uint8_t expected) {
        std::uint8_t tag = 0;
        if (auto r = receive(&tag, 1); !r) return core::fail(r.error());
        if (tag == expected) {
            std::uint32_t size[2];
            if (auto r = receive(size, sizeof size); !r) return core::fail(r.error());
            return std::pair{size[0], size[1]};
        }
        if (tag != cozucu::kHata) return core::fail(reddedildi("çözücünün yanıtı bozuk"));
        std::uint8_t count = 0;
        if (auto r = receive(&count, 1); !r) return core::fail(r.error());
        if (count < 2 || count > cozucu::kHataParca) return core::fail(reddedildi("çözücünün yanıtı bozuk"));
        std::vector<std::string> parts;
        for (unsigned i = 0; i < count; ++i) {
            std::uint16_t n = 0;
            if (auto r = receive(&n, 2); !r) return core::fail(r.error());
            if (n > cozucu::kHataUzunluk) return core::fail(reddedildi("çözücünün yanıtı bozuk"));
            std::string part(n, '\0');
            if (auto r = receive(part.data(), n); !r) return core::fail(r.error());
            parts.push_back(std::move(part));
        }
        // A stop or a limit is this side's to tell; the decoder only reads
        // bytes it could not decode.
        core::Error e(parts[1], std::string(kReddedildi));
        for (std::size_t i = 2; i < parts.size(); ++i) e = std::move(e).caused_by(parts[i]);
        return core::fail(std::move(e));
    }

private:
    static constexpr std::size_t kPart = 1u << 20;

    // `out` emptied, with room for `size` bytes; a large buffer is made of
    // large pages where the system keeps them for those who ask: a few
    // faults, not one each 4 KiB.
    static void prepare(std::vector<std::uint8_t>& out, std::size_t size) {
        out.clear();
        out.reserve(size);
        constexpr std::uintptr_t kLarge = 2u << 20;
        const auto from = (reinterpret_cast<std::uintptr_t>(out.data()) + kLarge - 1) & ~(kLarge - 1);
        const auto to = (reinterpret_cast<std::uintptr_t>(out.data()) + size) & ~(kLarge - 1);
        if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }

    // The pixels read from the decoder's memory at `where`, a part at a
    // time (each part made in this buffer just before it is filled, while
    // it is in the cache); false, with `out` empty, when any part cannot be.
    bool read_memory(std::vector<std::uint8_t>& out, std::size_t size, std::uint64_t where) {
        prepare(out, size);
        for (std::size_t at = 0; at < size; at += kPart) {
            const std::size_t n = std::min(kPart, size - at);
            out.resize(at + n);
            iovec here{out.data() + at, n};
            iovec there{reinterpret_cast<void*>(std::uintptr_t(where + at)), n};
            if (::process_vm_readv(pid_, &here, 1, &there, 1, 0) != ssize_t(n)) {
                out.clear();
                return false;
            }
        }
        return true;
    }

    // `bytes` written into the decoder's memory at `where`; false when any
    // part cannot be (the decoder then reads them from the file).
    bool write_memory(std::span<const std::uint8_t> bytes, std::uint64_t where) {
        for (std::size_t at = 0; at < bytes.size(); at += kPart) {
            const std::size_t n = std::min(kPart, bytes.size() - at);
            iovec here{const_cast<std::uint8_t*>(bytes.data() + at), n};
            iovec there{reinterpret_cast<void*>(std::uintptr_t(where + at)), n};
            if (::process_vm_writev(pid_, &here, 1, &there, 1, 0) != ssize_t(n)) return false;
        }
        return true;
    }

    // Until `events` on the socket; fails at a stop, once the decoder has
    // spent its CPU budget, or at its deadline.
    core::Result<void> wait(short events) {
        while (true) {
            if (stop_ && stopped_.load()) return core::fail(cancelled());
            timespec used{};
            if (::clock_gettime(cpu_, &used) != 0) return core::fail(ended());
            const auto spent = std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
            if (spent >= budget_) return core::fail(reddedildi("çözücü CPU süresini aştı"));
            const auto now = CozucuSaati::now();
            if (now >= deadline_) return core::fail(cozulemedi("çözücü süresini aştı"));
            // Its CPU time grows no faster than the clock on the wall (it has
            // one thread): it cannot pass the budget before this wakes.
            const auto left = std::min<CozucuSaati::duration>(budget_ - spent, deadline_ - now);
            const int ms = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
            const int n = ::poll(fds, 2, ms);
            if (n < 0 && errno != EINTR) return core::fail(ended());
            if (n <= 0) continue;
            if (fds[1].revents & POLLIN) return core::fail(cancelled());
            if (fds[0].revents & (events | POLLHUP | POLLERR)) return {};
        }
    }

    static core::Error cancelled() { return core::Error("resim çözülmesi durduruldu", "cancelled"); }

    // The decoder's end closed: what ended it, once it has ended. Its end
    // closes a moment before it has ended (the kernel closes a process's
    // descriptors first), so it is given that moment; one still running
    // after it is killed here, and that kill is no news of the decoder.
    core::Error ended() {
        if (pid_ <= 0) return cozulemedi("çözücü yanıt vermeden bitti");
        if (const int pidfd = int(::syscall(SYS_pidfd_open, pid_, 0)); pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            while (::poll(&p, 1, int(kBitisPayi.count())) < 0 && errno == EINTR) {
            }
            ::close(pidfd);
        }
        int status = 0;
        rusage used{};
        pid_t got = 0;
        while ((got = ::wait4(pid_, &status, WNOHANG, &used)) < 0 && errno == EINTR) {
        }
        bool ours = false;
        if (got == 0) {
            // Killing one that has ended meanwhile leaves its status as it was.
            ::kill(pid_, SIGKILL);
            ours = true;
            while ((got = ::wait4(pid_, &status, 0, &used)) < 0 && errno == EINTR) {
            }
        }
        if (got == pid_) pid_ = -1;
        if (got <= 0 || !WIFSIGNALED(status)) return cozulemedi("çözücü yanıt vermeden bitti");
        const int sig = WTERMSIG(status);
        if (sig == SIGKILL && ours) return cozulemedi("çözücü yanıt vermeden bitti");
        // The kernel ends one at its CPU limit with SIGXCPU or, at the hard
        // limit, SIGKILL; another SIGKILL came from someone else, and one in
        // the cage's SIGSYS tried a call the cage does not allow.
        const auto cpu = std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                         std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
        if (sig == SIGXCPU || (sig == SIGKILL && cpu >= kCpuSiniri - std::chrono::milliseconds(20)))
            return reddedildi("çözücü sınırlarını aştı");
        if (sig == SIGSYS) return reddedildi("çözücü izin verilmeyen bir çağrı yaptı");
        // A fault of its own is what the bytes made it do; another signal
        // came from someone else (the system ending the session, a person).
        const bool own = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT ||
                         sig == SIGTRAP;
        return (own ? reddedildi : cozulemedi)("çözücü durduruldu")
            .caused_by(std::string("sinyal ") + std::to_string(sig));
    }

    struct Wake {
        Cozucu* self;
        void operator()() const noexcept {
            self->stopped_ = true;
            const std::uint64_t one = 1;
            (void)!::write(self->wake_, &one, sizeof one);
        }
    };

    pid_t pid_ = -1;
    int fd_ = -1;
    int wake_ = -1;
    int in_ = -1, out_ = -1;
    clockid_t cpu_{};
    CozucuSaati::time_point deadline_{};
    std::chrono::nanoseconds budget_{};
    std::uint64_t bytes_ = 0;
    std::atomic<bool> stopped_{false};
    std::optional<std::stop_callback<Wake>> stop_;
};

}  // namespace

core::Result<brand::Picture> coz(std::span<const std::uint8_t> bytes) {
    return coz(bytes, [](std::uint32_t w, std::uint32_t h) { return Kesit{0, h, w, h}; });
}

core::Result<brand::Picture> coz(std::span<const std::uint8_t> bytes, const Plan& plan, std::stop_token stop) {
    // What no decoder could take is refused without starting one.
    if (!bicim(bytes)) return core::fail(reddedildi("bilinmeyen biçim"));
    if (bytes.size() > kCozucuGirdi) return core::fail(reddedildi("dosya çok büyük"));
    if (stop.stop_requested()) return core::fail(core::Error("resim çözülmesi durduruldu", "cancelled"));
    Cozucu c;
    if (auto started = c.start(bytes, stop); !started) return core::fail(started.error());
    auto header = c.answer(cozucu::kBoyut);
    if (!header) return core::fail(header.error());
    const auto [w, h] = *header;
    if (w == 0 || h == 0) return core::fail(reddedildi("boş resim"));
    if (w > kMaxSide || h > kMaxSide || std::uint64_t(w) * h > kMaxPixels) return core::fail(reddedildi("çok büyük"));
    c.budget(std::uint64_t(w) * h);
    const Kesit k = plan(w, h);
    if (k.rows == 0 || k.top > h || k.rows > h - k.top || k.width == 0 || k.width > w || k.height == 0 ||
        k.height > k.rows)
        return core::fail(reddedildi("istenen kesit resmin dışında"));
    if (auto sized = c.size_pixels(std::size_t(k.width) * k.height * 4); !sized) return core::fail(sized.error());
    const std::uint32_t kept[4] = {k.top, k.rows, k.width, k.height};
    if (auto sent = c.send(kept, sizeof kept); !sent) return core::fail(sent.error());
    const auto where = c.pixels_at(k.width, k.height);
    if (!where) return core::fail(where.error());
    brand::Picture p;
    p.width = k.width;
    p.height = k.height;
    if (auto got = c.read_pixels(p.rgba, std::size_t(k.width) * k.height * 4, k.width, k.height, *where); !got)
        return core::fail(got.error());
    return p;
}

}  // namespace resim
