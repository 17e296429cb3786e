// Bytes handed from one layer to the next in the buffers they arrived in,
// instead of copied into one buffer of the reader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace core {

// `parts` in order are the bytes; each lies inside one of `buffers`, which
// own them (moving this moves the buffers, the parts stay valid).
struct ReceivedBytes {
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<std::span<const std::uint8_t>> parts;

    std::size_t size() const {
        std::size_t n = 0;
        for (const auto& p : parts) n += p.size();
        return n;
    }
    bool empty() const { return parts.empty(); }
    void clear() {
        parts.clear();
        buffers.clear();
    }
    // Takes the buffer and records all of its bytes from `begin` as the next part.
    void add(std::vector<std::uint8_t>&& buffer, std::size_t begin = 0) {
        buffers.push_back(std::move(buffer));
        const auto& b = buffers.back();
        if (begin < b.size()) parts.emplace_back(b.data() + begin, b.size() - begin);
    }
};

}  // namespace core
