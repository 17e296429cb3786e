// Where the kit gallery places what it shows, in points; its test reads the
// same values.
#pragma once

namespace galeri {

inline constexpr float kGenislik = 900, kYukseklik = 660;

// Buttons sit on half points so that their one-point outlines cover whole
// pixels.
inline constexpr float kDugmeY = 20.5f;
inline constexpr float kDolguX = 20.5f, kDolguG = 200, kDolguY = 36;
inline constexpr float kCerceveX = 240.5f;
inline constexpr float kTehlikeX = 420.5f;
inline constexpr float kKapaliX = 600.5f;

inline constexpr float kAnahtarY = 80, kAnahtarKapaliX = 20, kAnahtarAcikX = 80;

inline constexpr float kCubukX = 20, kCubukY = 120, kCubukG = 300;  // three bars 20 apart

inline constexpr float kHataX = 20, kHataY = 200, kHataG = 300, kHataH = 200;

inline constexpr float kKartX0 = 600, kKartY0 = 540, kKartX1 = 721, kKartY1 = 621;

}  // namespace galeri
