#pragma once
#include <cstdint>

#include "pc/vga.h"

// The Mode X driver: 320 x 400 in 256 colours on four unchained planes. It is the only way the
// show touches video memory and the display; video memory is the frame store.
namespace display {

inline constexpr uint16_t PageBase[2] = {0x0000, 0x8000};
inline constexpr uint16_t ScreenBytes = 32'000;  // base of screen 1
inline constexpr uint16_t HalfBytes = 16'000;    // base of half 1: line 200

extern uint8_t drawPage;
extern uint16_t crtcPort;    // CRTC index port; data is the next address
extern uint16_t statusPort;  // Input Status #1

void InitModeX();
void SetDrawPage(uint8_t page);
void PutPixel(uint16_t x, uint16_t y, uint8_t colour);
uint8_t GetPixel(uint16_t x, uint16_t y);
void PutPixelScreen(uint16_t x, uint16_t y, uint8_t colour, uint8_t screen);
void PutPixelHalf(uint16_t x, uint16_t y, uint8_t colour, uint8_t half);
// Both pixels of (x, y) and (x + 1, y), x + 1 in 16 bits: for each in turn, GetPixel and, where
// `replaceable` accepts the colour it read, PutPixelScreen on screen 0 with `colour`. Memory and
// registers end as those calls leave them (the Read Map Select at the second pixel's plane, the
// Map Mask at the plane written last); in Mode X the pair costs one test of the memory mode and
// no register traffic between its pixels.
template <typename Replaceable>
void ReplacePixelPair(uint16_t x, uint16_t y, uint8_t colour, Replaceable replaceable);
void SetDisplayStart(uint16_t column, uint16_t line);
void SetDisplayStartCoarse(uint16_t column, uint16_t band);
void WaitRetrace();
void ScreenOff();
void ScreenOn();
void SlideWipe(uint8_t half);

template <typename Replaceable>
inline void ReplacePixelPair(uint16_t x, uint16_t y, uint8_t colour, Replaceable replaceable) {
    const auto next = uint16_t(x + 1);
    pc::VgaState& vga = pc::vga;
    if (vga.sequencer[pc::SeqMemoryMode] & pc::MemoryModeChain4) {
        // Chained, an address picks its own plane: the calls themselves.
        for (const uint16_t at : {x, next})
            if (replaceable(GetPixel(at, y))) PutPixelScreen(at, y, colour, 0);
        return;
    }
    // Unchained, each pixel is one byte of its plane: read above the drawing page, written above
    // screen 0, every address in 16 bits.
    const uint16_t line = uint16_t(80u * y), readBase = PageBase[drawPage];
    const unsigned firstPlane = x & 3u, nextPlane = next & 3u;
    const auto firstOffset = uint16_t(line + (x >> 2)), nextOffset = uint16_t(line + (next >> 2));
    int written = -1;
    if (replaceable(vga.planes[firstPlane][uint16_t(readBase + firstOffset)])) {
        vga.planes[firstPlane][firstOffset] = colour;
        written = int(firstPlane);
    }
    if (replaceable(vga.planes[nextPlane][uint16_t(readBase + nextOffset)])) {
        vga.planes[nextPlane][nextOffset] = colour;
        written = int(nextPlane);
    }
    vga.lastStatus = 0xFF;
    vga.graphicsIndex = pc::GcReadMapSelect;
    vga.graphics[pc::GcReadMapSelect] = uint8_t(nextPlane);
    if (written >= 0) {
        vga.sequencerIndex = pc::SeqMapMask;
        vga.sequencer[pc::SeqMapMask] = uint8_t(1u << written);
    }
}

}  // namespace display
