// The decoder program: one picture, decoded by resim::coz_burada, taken and
// answered as resim_cozucu.hpp says (the socket is its standard input and
// output).
// The program that starts it bounds its CPU time, memory and life; this one
// ends with its parent and, before it reads the picture, enters its cage
// (resim_kafes.hpp).
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "app/ortak/resim.hpp"
#include "app/ortak/resim_cozucu.hpp"
#include "app/ortak/resim_kafes.hpp"

namespace {

// A memory file's size, from the one call the cage leaves for it (the C
// library's fstat asks by path).
std::int64_t file_size(int fd) { return std::int64_t(::lseek(fd, 0, SEEK_END)); }

bool read_all(void* out, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        const ssize_t got = ::read(0, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= std::size_t(got);
    }
    return true;
}

bool write_all(const void* in, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(in);
    while (n > 0) {
        const ssize_t put = ::write(1, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= std::size_t(put);
    }
    return true;
}

bool send_error(const core::Error& e) {
    std::vector<std::string> parts{e.kind(), e.message()};
    parts.insert(parts.end(), e.causes().begin(), e.causes().end());
    parts.resize(std::min(parts.size(), resim::cozucu::kHataParca));
    std::vector<std::uint8_t> out{resim::cozucu::kHata, std::uint8_t(parts.size())};
    for (auto& part : parts) {
        if (part.size() > resim::cozucu::kHataUzunluk) part.resize(resim::cozucu::kHataUzunluk);
        const auto n = std::uint16_t(part.size());
        out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&n), reinterpret_cast<const std::uint8_t*>(&n) + 2);
        out.insert(out.end(), part.begin(), part.end());
    }
    return write_all(out.data(), out.size());
}

bool send_size(std::uint8_t tag, std::uint32_t w, std::uint32_t h) {
    std::uint8_t out[9] = {tag};
    std::memcpy(out + 1, &w, 4);
    std::memcpy(out + 5, &h, 4);
    return write_all(out, sizeof out);
}

bool send_pixels(std::uint32_t w, std::uint32_t h, const void* at) {
    std::uint8_t out[17] = {resim::cozucu::kPiksel};
    const auto where = std::uint64_t(reinterpret_cast<std::uintptr_t>(at));
    std::memcpy(out + 1, &w, 4);
    std::memcpy(out + 5, &h, 4);
    std::memcpy(out + 9, &where, 8);
    return write_all(out, sizeof out);
}

// Zeroed memory of its own for `size` bytes (the picture, its pixels), in
// large pages where the system gives them on request: a few faults for a
// picture, where a memory file of the program's would take one for each
// 4 KiB page, and each dearer. Under half a large page, clearing a whole
// one costs more than the small pages' faults.
std::uint8_t* large_memory(std::size_t size) {
    constexpr std::size_t kLarge = 2u << 20;
    if (size < kLarge / 2) {
        void* got = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return got == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(got);
    }
    const std::size_t rounded = (size + kLarge - 1) / kLarge * kLarge;
    void* got = ::mmap(nullptr, rounded + kLarge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) return nullptr;
    const auto from = (reinterpret_cast<std::uintptr_t>(got) + kLarge - 1) & ~std::uintptr_t(kLarge - 1);
    (void)::madvise(reinterpret_cast<void*>(from), rounded, MADV_HUGEPAGE);
    return reinterpret_cast<std::uint8_t*>(from);
}

// The pixels copied into the pixel file through a window of it at a time
// (writes to it would pass the file-size limit of none; the window keeps
// the address space used small).
bool write_file(const std::uint8_t* p, std::size_t n) {
    constexpr std::size_t kWindow = 1u << 20;
    for (std::size_t at = 0; at < n; at += kWindow) {
        const std::size_t part = std::min(kWindow, n - at);
        void* window = ::mmap(nullptr, part, PROT_WRITE, MAP_SHARED, resim::cozucu::kCikti, off_t(at));
        if (window == MAP_FAILED) return false;
        std::memcpy(window, p + at, part);
        ::munmap(window, part);
    }
    return true;
}

}  // namespace

int answer() {
    std::uint8_t go = 0;
    std::uint64_t in = 0;
    if (!read_all(&go, 1) || go != resim::cozucu::kBasla || !read_all(&in, sizeof in)) return 1;
    if (in == 0 || in > resim::kCozucuGirdi)
        return send_error(core::Error("resim çözülemedi").caused_by("girdi")) ? 0 : 1;
    // The picture is written into memory of this process's own (an address
    // of 0 has it in the file instead).
    std::uint8_t* own = large_memory(std::size_t(in));
    if (own == nullptr) return send_error(core::Error("resim çözülemedi").caused_by("bellek sınırı")) ? 0 : 1;
    std::uint8_t place[9] = {resim::cozucu::kYer};
    const auto where = std::uint64_t(reinterpret_cast<std::uintptr_t>(own));
    std::memcpy(place + 1, &where, 8);
    std::uint8_t written = 0;
    if (!write_all(place, sizeof place) || !read_all(&written, 1)) return 1;
    const std::uint8_t* at = own;
    if (written == resim::cozucu::kDosyada) {
        // The file is sealed at its size: it is the size said, or refused.
        if (file_size(resim::cozucu::kGirdi) != std::int64_t(in))
            return send_error(core::Error("resim çözülemedi").caused_by("girdi")) ? 0 : 1;
        void* mapped = ::mmap(nullptr, std::size_t(in), PROT_READ, MAP_PRIVATE, resim::cozucu::kGirdi, 0);
        if (mapped == MAP_FAILED) return send_error(core::Error("resim çözülemedi").caused_by("girdi")) ? 0 : 1;
        at = static_cast<const std::uint8_t*>(mapped);
    } else if (written != resim::cozucu::kBellekte) {
        return 1;
    }
    const std::span<const std::uint8_t> bytes(at, std::size_t(in));
    const auto header = resim::boyut(bytes);
    if (!header) return send_error(header.error()) ? 0 : 1;
    if (!send_size(resim::cozucu::kBoyut, header->first, header->second)) return 1;
    std::uint32_t kept[4];
    if (!read_all(kept, sizeof kept)) return 1;
    const resim::Kesit k{kept[0], kept[1], kept[2], kept[3]};
    // The program has made the file exactly the size of the part kept. The
    // pixels are made in this process's memory, which the program reads;
    // only a program the system does not let read it has them copied into
    // the file.
    const std::uint64_t size = std::uint64_t(k.width) * k.height * 4;
    if (size == 0 || size > std::uint64_t(resim::kMaxPixels) * 4 ||
        file_size(resim::cozucu::kCikti) != std::int64_t(size))
        return send_error(core::Error("resim çözülemedi").caused_by("çıktı")) ? 0 : 1;
    std::uint8_t* pixels = large_memory(std::size_t(size));
    if (pixels == nullptr) return send_error(core::Error("resim çözülemedi").caused_by("bellek sınırı")) ? 0 : 1;
    const auto made = resim::coz_burada(bytes, [&](std::uint32_t, std::uint32_t) { return k; },
                                        std::span(pixels, std::size_t(size)));
    if (!made) return send_error(made.error()) ? 0 : 1;
    if (!send_pixels(k.width, k.height, pixels)) return 1;
    std::uint8_t next = 0;
    if (!read_all(&next, 1)) return 0;
    if (next != resim::cozucu::kDosyaya || !write_file(pixels, std::size_t(size))) return 1;
    return send_pixels(k.width, k.height, nullptr) ? 0 : 1;
}

int main() {
    // One picture and out: memory the decoders free is kept for their next
    // buffers rather than handed back and faulted in again, and large
    // buffers come from the heap too.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ::mallopt(M_TOP_PAD, 16 << 20);
    // Orphaned, it has no one to answer. (One orphaned before this finds
    // the socket closed at its next read.)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Nothing of the picture is read outside the cage; one that cannot be
    // entered is a decoder that does not start.
    if (resim::kafes::gir() != 0) return 1;
    // The address space it is given bounds what it may allocate: past it a
    // decoder's allocation fails as an error of its own or as this.
    try {
        return answer();
    } catch (const std::bad_alloc&) {
        return send_error(core::Error("resim çözülemedi").caused_by("bellek sınırı")) ? 0 : 1;
    }
}
