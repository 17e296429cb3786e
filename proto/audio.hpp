// The source of an audio stream, as the audio datagram tags it (byte 1:
// 1 system audio, 2 microphone).
#pragma once

#include <cstdint>

namespace proto {

enum class AudioSource : std::uint8_t { System = 0, Mic = 1 };
constexpr std::uint32_t enum_size(AudioSource) { return 2; }

}  // namespace proto
