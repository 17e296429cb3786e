// Any bytes as the body of a ServerMsg frame.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.hpp"
#include "proto/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::decode_and_check<proto::ServerMsg>({data, size});
    return 0;
}
