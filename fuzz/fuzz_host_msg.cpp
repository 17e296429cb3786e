// Any bytes as the body of a HostMsg frame, decoded whole and read as the
// viewer reads its control stream, with the texts for a person bounded: that
// reading consumes exactly the frame, takes at most a piece of it at a time,
// fails only where decoding whole fails, and a frame that decodes whole reads
// as a message of the same kind (a listing past its bounds as a failed result).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "proto/frame.hpp"
#include "proto/host_read.hpp"
#include "proto/session.hpp"
#include "proto/tests/mem_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::decode_and_check<proto::HostMsg>({data, size});
    if (size > proto::kMaxFrame) return 0;
    std::vector<std::uint8_t> input(4);
    proto::store_be32(input.data(), static_cast<std::uint32_t>(size));
    input.insert(input.end(), data, data + size);
    proto::test::MemStream in(std::move(input));
    auto read = proto::read_host_msg(in, 64).get();
    if (!in.at_end() || in.largest_read() > proto::kFramePiece) std::abort();
    auto whole = proto::decode<proto::HostMsg>({data, size});
    if (whole && !read) std::abort();
    if (whole && read && read->v.index() != whole->v.index() &&
        !(std::holds_alternative<proto::HostMsg::DirListing>(whole->v) &&
          std::holds_alternative<proto::HostMsg::OpResult>(read->v)))
        std::abort();
    return 0;
}
