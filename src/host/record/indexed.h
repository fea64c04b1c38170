#pragma once
#include <cstdint>
#include <vector>

#include "pc/frame.h"

// The machine's frames as indexed-colour PNG files: the recorder's frame directory and the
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

// An 8-bit indexed PNG of the frame with the aspect above, fastest compression.
std::vector<uint8_t> EncodeFrame(const IndexedFrame& frame);

}  // namespace host::png
