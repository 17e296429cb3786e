// Plain descriptor helpers shared by every layer.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace core {

// Writes all `size` bytes, going on after interruptions and short writes.
// Gives 0, or the errno of the write that failed.
inline int write_fully(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace core
