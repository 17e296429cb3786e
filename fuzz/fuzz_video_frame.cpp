// Any bytes as a video stream after its kind byte: records are read until the
// first error. Each record read is written again and must read back the same,
// consuming exactly what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/fuzz_check.hpp"
#include "proto/tests/mem_stream.hpp"
#include "proto/video.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    proto::test::MemStream in(std::span<const std::uint8_t>(data, size));
    for (;;) {
        auto frame = proto::read_video_frame(in).get();
        if (!frame) break;
        fuzz::check_round_trip(frame->header);
        auto record = proto::video_record(frame->header, frame->data);
        if (!record) std::abort();
        proto::test::MemStream again(std::move(*record));
        auto back = proto::read_video_frame(again).get();
        if (!back || !(back->header == frame->header) || back->data != frame->data || !again.at_end()) std::abort();
    }
    return 0;
}
