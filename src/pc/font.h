#pragma once
#include <array>
#include <cstdint>

namespace pc {

// The 8 x 8 character set of code page 437: 256 glyphs of 8 bytes, top row first, bit 7 the
// leftmost pixel. The video BIOS hands out the first 128 of them as its ROM 8 x 8 font; the text
// screen uses all 256 (each row doubled for its 8 x 16 cells).
inline constexpr int FontGlyphBytes = 8;
extern const std::array<uint8_t, 256 * FontGlyphBytes> font8x8;

}  // namespace pc
