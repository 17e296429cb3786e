// Any bytes as the header frame of a file stream; the first input byte picks
// which header is read from the rest.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.hpp"
#include "proto/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            fuzz::decode_and_check<proto::FileManifest>(body);
            break;
        case 1:
            fuzz::decode_and_check<proto::GetHeader>(body);
            break;
        case 2:
            fuzz::decode_and_check<proto::UploadHeader>(body);
            break;
    }
    return 0;
}
