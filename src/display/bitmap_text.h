#pragma once
#include <cstdint>

#include "pc/shortstring.h"

// Captions in the video BIOS's 8 x 8 font, drawn pixel by pixel on the current drawing page.
namespace display {

inline constexpr uint8_t Transparent = 255;

extern const uint8_t* romFont;  // fetched from the video BIOS by the first DrawChar

void DrawChar(uint8_t code, uint16_t x, uint16_t y, uint8_t foreground, uint8_t background);
void DrawText(uint16_t x, uint16_t y, uint8_t foreground, uint8_t background, pc::ShortString text);

}  // namespace display
