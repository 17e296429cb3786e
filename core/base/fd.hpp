// Plain descriptor helpers shared by every layer.
#pragma once

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace core {

// Writes all the parts in order, with as few calls as it can, going on after
// interruptions and short writes. Gives 0, or the errno of the write that
// failed.
inline int write_fully(int fd, std::span<const std::span<const std::uint8_t>> parts) {
    std::vector<iovec> iov;
    iov.reserve(parts.size());
    for (const auto& p : parts)
        if (!p.empty()) iov.push_back(iovec{const_cast<std::uint8_t*>(p.data()), p.size()});
    std::size_t first = 0;
    while (first < iov.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, iov.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Skips what was written, part of a vector included.
        auto left = static_cast<std::size_t>(n);
        while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
        if (left > 0) {
            iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return 0;
}

// The same for `size` bytes in one piece.
inline int write_fully(int fd, const void* data, std::size_t size) {
    const std::span<const std::uint8_t> one(static_cast<const std::uint8_t*>(data), size);
    return write_fully(fd, std::span(&one, 1));
}

}  // namespace core
