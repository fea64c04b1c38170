#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/frame.h"

// Indexed-colour PNG files of the machine's frames: the recorder's frame directory and the
// window's screenshots.
namespace host::png {

// The frame as 320 x 400 colour indices with the palette that shows them.
// Graphics: the shown bytes and the DAC (6-bit levels as v * 255 / 63). Blank: black.
// Text: the 640 x 400 text picture with each pair of neighbouring pixels made into one; the index
// is left colour * 16 + right colour and its palette entry the mean of the two, so the 256
// entries cover every pair of the 16 text colours and nothing of the cell pattern is lost.
struct IndexedFrame {
    std::vector<uint8_t> pixels;   // FrameWidth * FrameHeight, rows top to bottom
    std::vector<uint8_t> palette;  // 3 bytes an entry
};
void IndexFrame(const pc::VisibleFrame& frame, IndexedFrame& out);

// 320 x 400 shown at 4:3: each pixel is 4/320 wide and 3/400 tall, 5:3. The pixel-size chunk
// states it as pixels per unit: 3 across, 5 down.
inline constexpr uint32_t PixelsPerUnitX = 3, PixelsPerUnitY = 5;

// An 8-bit indexed PNG: PLTE, pHYs (unit unknown: an aspect only) and no time chunk, so equal
// pictures give equal files. Fastest compression.
std::vector<uint8_t> Encode(int width, int height, const uint8_t* pixels,
                            const std::vector<uint8_t>& palette, uint32_t pixelsPerUnitX,
                            uint32_t pixelsPerUnitY);
std::vector<uint8_t> EncodeFrame(const IndexedFrame& frame);

// Writes bytes to a file (replacing it); false with the reason.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace host::png
