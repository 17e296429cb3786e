// Per-frame stage times of the picture path, for the latency benchmark: the
// moments a frame passes each stage from the grab to the shown picture, kept
// by frame number. Off unless ZELTRIX_STAGES is set in the environment when
// the process first asks; then every call below is one test of a flag.
#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace core::stages {

enum Mark : std::uint8_t {
    kChanged,      // the capture last saw the picture change before this grab
    kGrabStart,    // the screen grab begins
    kGrabEnd,      // the grab is in memory
    kConverted,    // I420 ready for the encoder
    kEncodeStart,  // the encoder takes it
    kEncodeEnd,    // the access unit is out
    kWritten,      // the video sender starts writing the frame record
    kReceived,     // the viewer has read the whole record
    kDecodeStart,  // the decoder takes it
    kDecoded,      // the picture is out of the decoder
    kShown,        // RGBA is in the frame slot
    kMarks
};

// Steady-clock microseconds; 0 where a stage was not seen.
using Times = std::array<std::uint64_t, kMarks>;

bool enabled();
std::uint64_t now_us();

// The moments the capture's thread saw for the picture it is about to hand
// on (grab and conversion); cleared by the one who takes them.
Times& on_this_thread();

// Adds the moments that are set in `t` to frame `seq`'s record.
void record(std::uint64_t seq, const Times& t);
void record(std::uint64_t seq, Mark m, std::uint64_t at_us);

// Every record so far, by frame number; the store is emptied.
std::map<std::uint64_t, Times> take();

}  // namespace core::stages
