// What the program and its decoder program (resim_cozucu.cpp) hand each
// other. The program writes the picture's bytes into the decoder's memory,
// or, where the system does not let it, into a sealed memory file, its
// descriptor kGirdi in the decoder; the pixels are read from the decoder's
// memory or from a second file, kCikti, which the program sizes and seals
// once it has taken the size the decoder answered. The decoder's cage comes
// as a third, kKafes, which it reads and closes before anything else
// (resim_kafes.hpp).
// Over the one socket between them, in this machine's byte order:
//   program → decoder: kBasla and the picture's size (8 bytes), once the
//                      decoder's limits are set (it reads nothing before);
//   decoder → program: kYer and where (8 bytes): the address of memory of
//                      that size in the decoder for the picture, or 0 to
//                      have it in kGirdi; or kHata;
//   program → decoder: kBellekte once the picture is at that address, or
//                      kDosyada once it is in kGirdi, sealed;
//   decoder → program: kBoyut, width, height (4 bytes each), or kHata;
//   program → decoder: the part kept, a Kesit (four times 4 bytes);
//   decoder → program: kPiksel, width, height once the part kept, width ×
//                      height × 4 bytes of RGBA, is made, and where (8
//                      bytes): the address in the decoder's own memory the
//                      program reads them from, or 0 when they are in
//                      kCikti; or kHata;
//   program → decoder: kDosyaya when it cannot read the decoder's memory
//                      (the system does not let it): the decoder writes the
//                      pixels into kCikti and answers kPiksel again with 0.
// A decoder that has answered with an address waits, as it is, until the
// program has read them and ends it.
// kHata is followed by the error's parts: their count (1 byte), then each
// as its length (2 bytes) and text: the kind, the message, the causes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resim::cozucu {

inline constexpr int kGirdi = 3;
inline constexpr int kCikti = 4;
inline constexpr int kKafes = 5;

inline constexpr std::uint8_t kBasla = 'S';
inline constexpr std::uint8_t kYer = 'Y';
inline constexpr std::uint8_t kBellekte = 'M';
inline constexpr std::uint8_t kDosyada = 'F';
inline constexpr std::uint8_t kBoyut = 'B';
inline constexpr std::uint8_t kPiksel = 'P';
inline constexpr std::uint8_t kHata = 'H';
inline constexpr std::uint8_t kDosyaya = 'D';

// An error's parts and each part's length at most.
inline constexpr std::size_t kHataParca = 8;
inline constexpr std::size_t kHataUzunluk = 1024;

}  // namespace resim::cozucu
