#pragma once
#include <array>
#include <cstdint>

// The palette and its effects. Every colour of the show is an index into the DAC's 256 entries,
// so every colour effect is a palette operation.
namespace display {

struct PaletteEntry {
    uint8_t red = 0, green = 0, blue = 0;  // 6-bit levels 0..63
};
using Palette = std::array<PaletteEntry, 256>;
static_assert(sizeof(Palette) == 768);

// The one working copy of the whole palette; its entry 0 is only ever black.
extern Palette PaletteBuffer;

enum StarRampKind : uint8_t { RampRed = 1, RampYellow = 2, RampMagenta = 3, RampWhite = 4 };
enum TintKind : uint8_t {
    TintRed = 1,
    TintGreen = 2,
    TintBlue = 3,
    TintGrey = 4,
    TintYellow = 5,
    TintMagenta = 6,
    TintCyan = 7
};

void SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void GetPaletteEntry(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue);
void UploadPalette(const Palette& buffer);
void CapturePalette();
void RotatePaletteRange(Palette& buffer, uint16_t first, uint16_t last, int16_t offset);
void SetStarRamp(uint8_t kind);
void TintPaletteRange(uint8_t kind, uint8_t first, uint8_t last);
void FlashBackground();
void PaletteToGrey();

}  // namespace display
