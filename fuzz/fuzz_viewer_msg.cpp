// Any bytes as the body of a ViewerMsg frame.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.hpp"
#include "proto/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::decode_and_check<proto::ViewerMsg>({data, size});
    return 0;
}
