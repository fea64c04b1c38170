#include "display/bitmap_text.h"

#include "display/modex.h"
#include "pc/bios.h"

namespace display {

const uint8_t* romFont = nullptr;

void DrawChar(uint8_t code, uint16_t x, uint16_t y, uint8_t foreground, uint8_t background) {
    // The stand-in BIOS hands out all 256 glyphs, so codes 128..255 read real glyph rows rather
    // than whatever followed the 128-character ROM table.
    if (!romFont) romFont = pc::GetRomFont8x8();
    for (uint16_t i = 0; i < 8; ++i) {
        uint8_t b = romFont[8 * code + i];
        for (uint16_t j = 0; j < 8; ++j) {
            if (b & 0x80)
                PutPixel(uint16_t(x + j), uint16_t(y + i), foreground);
            else if (background != Transparent)
                PutPixel(uint16_t(x + j), uint16_t(y + i), background);
            b = uint8_t(b << 1);
        }
    }
}

void DrawText(uint16_t x, uint16_t y, uint8_t foreground, uint8_t background,
              pc::ShortString text) {
    for (uint8_t i = 0; i < text.length; ++i) {
        DrawChar(uint8_t(text.chars[i]), x, y, foreground, background);
        x = uint16_t(x + 8);
    }
}

}  // namespace display
