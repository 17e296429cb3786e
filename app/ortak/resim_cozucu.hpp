// What the program and its decoder program (resim_cozucu.cpp) say to each
// other over the one socket between them, in this machine's byte order:
//   program → decoder: the picture's size (8 bytes), then its bytes;
//   decoder → program: kBoyut, width, height (4 bytes each), or kHata;
//   program → decoder: the part kept, a Kesit (four times 4 bytes);
//   decoder → program: kPiksel, width, height, then width × height × 4
//                      bytes of RGBA, or kHata.
// kHata is followed by the error's parts: their count (1 byte), then each
// as its length (2 bytes) and text: the kind, the message, the causes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resim::cozucu {

inline constexpr std::uint8_t kBoyut = 'B';
inline constexpr std::uint8_t kPiksel = 'P';
inline constexpr std::uint8_t kHata = 'H';

// An error's parts and each part's length at most.
inline constexpr std::size_t kHataParca = 8;
inline constexpr std::size_t kHataUzunluk = 1024;

}  // namespace resim::cozucu
