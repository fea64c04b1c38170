#include "display/palette.h"

#include <algorithm>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/vga.h"

namespace display {

Palette PaletteBuffer{};

namespace {
constexpr uint16_t DacReadIndex = 0x3C7, DacWriteIndex = 0x3C8, DacData = 0x3C9;
}

void SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    pc::OutByte(DacWriteIndex, index);
    pc::OutByte(DacData, red);
    pc::OutByte(DacData, green);
    pc::OutByte(DacData, blue);
}

void GetPaletteEntry(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue) {
    pc::OutByte(DacReadIndex, index);
    red = pc::InByte(DacData);
    green = pc::InByte(DacData);
    blue = pc::InByte(DacData);
}

void UploadPalette(const Palette& buffer) {
    pc::OutByte(DacWriteIndex, 0);
    pc::WriteDacBlock(reinterpret_cast<const uint8_t*>(buffer.data()), sizeof buffer);
}

void CapturePalette() {
    SetPaletteEntry(0, 0, 0, 0);
    // Entries 1..255 in one burst from the read index: the DAC steps from entry to entry by
    // itself, as 255 reads of one entry each would leave it (the read index back at 0).
    pc::OutByte(DacReadIndex, 1);
    pc::ReadDacBlock(reinterpret_cast<uint8_t*>(PaletteBuffer.data()) + 3, 255 * 3);
    UploadPalette(PaletteBuffer);
}

void RotatePaletteRange(Palette& buffer, uint16_t first, uint16_t last, int16_t offset) {
    const Palette old = buffer;
    if (first <= last) {
        const int32_t n = int32_t(last) - int32_t(first) + 1;
        // Entry i takes old entry first + (i + offset) mod n. Offsets that would reach below the
        // range are the caller's to avoid; the remainder is kept non-negative so no entry outside
        // the table is ever read. From entry to entry it grows by one and wraps at n: the range
        // is two runs of the old one, from first + r to last and then from first on.
        int32_t r = (int32_t(first) + int32_t(offset)) % n;
        if (r < 0) r += n;
        if (last <= 255) {
            const auto head = size_t(n - r), at = size_t(first);
            std::copy_n(old.begin() + std::ptrdiff_t(at + size_t(r)), head,
                        buffer.begin() + std::ptrdiff_t(at));
            std::copy_n(old.begin() + std::ptrdiff_t(at), size_t(r),
                        buffer.begin() + std::ptrdiff_t(at + head));
        } else {
            // A range past the table's end: only what lies inside it moves.
            for (int32_t i = first; i <= 255; ++i) {
                const int32_t source = int32_t(first) + r;
                if (source < 256) buffer[size_t(i)] = old[size_t(source)];
                if (++r == n) r = 0;
            }
        }
    }
    buffer[0] = PaletteEntry{};
    UploadPalette(buffer);
}

// Fills DAC entries 16..31 with levels 4, 8, up to 60, then 63. Red is lit in all four kinds;
// another kind changes nothing.
void SetStarRamp(uint8_t kind) {
    if (kind < RampRed || kind > RampWhite) return;
    // Entry 31 would get level 64 by the step rule; it gets the top level 63 instead.
    for (int k = 0; k <= 15; ++k) {
        const auto level = uint8_t(std::min(4 * (k + 1), 63));
        const uint8_t r = level;
        const uint8_t g = (kind == RampYellow || kind == RampWhite) ? level : 0;
        const uint8_t b = (kind == RampMagenta || kind == RampWhite) ? level : 0;
        SetPaletteEntry(uint8_t(16 + k), r, g, b);
    }
}

// The strongest component becomes the level of the tint: (10, 40, 20) turns into (40, 40, 0) for
// yellow. That level survives in the result, so a second tint over the first loses no brightness.
void TintPaletteRange(uint8_t kind, uint8_t first, uint8_t last) {
    if (first > last) return;
    for (int i = first;; ++i) {
        uint8_t r, g, b;
        GetPaletteEntry(uint8_t(i), r, g, b);
        const uint8_t m = std::max({r, g, b});
        switch (kind) {
            case TintRed: SetPaletteEntry(uint8_t(i), m, 0, 0); break;
            case TintGreen: SetPaletteEntry(uint8_t(i), 0, m, 0); break;
            case TintBlue: SetPaletteEntry(uint8_t(i), 0, 0, m); break;
            case TintGrey: SetPaletteEntry(uint8_t(i), m, m, m); break;
            case TintYellow: SetPaletteEntry(uint8_t(i), m, m, 0); break;
            case TintMagenta: SetPaletteEntry(uint8_t(i), m, 0, m); break;
            case TintCyan: SetPaletteEntry(uint8_t(i), 0, m, m); break;
            default: break;
        }
        if (i == last) break;
    }
}

// The delays add up to 178 ms: 64 up, 50 held, 64 down. Entry 1 joins only on the way down, as
// red, and both entries end black, so entry 1's former colour is lost.
void FlashBackground() {
    for (int i = 0; i <= 63; ++i) {
        SetPaletteEntry(0, uint8_t(i), uint8_t(i), uint8_t(i));
        pc::DelayMilliseconds(1);
    }
    pc::DelayMilliseconds(50);
    for (int n = 63; n >= 0; --n) {
        SetPaletteEntry(0, uint8_t(n), uint8_t(n), uint8_t(n));
        SetPaletteEntry(1, uint8_t(n), 0, 0);
        pc::DelayMilliseconds(1);
    }
}

// Starts at entry 1, leaving the background entry as it is.
void PaletteToGrey() { pc::SumToGreyShades(1, 255); }

}  // namespace display
