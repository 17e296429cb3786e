// Any bytes as the body of a support access certificate, read the way a
// host reads it after the signature check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_check.hpp"
#include "proto/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const proto::ErisimBelgesi belge{{data, data + size}, {}};
    auto govde = belge.govde_coz();
    if (govde) {
        if (static_cast<std::uint32_t>(govde->rol) > 2) std::abort();
        fuzz::check_round_trip(*govde);
    }
    return 0;
}
