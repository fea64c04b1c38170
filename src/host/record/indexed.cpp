/*
 * Turns a machine frame into palette indices and a palette, then packs those into a PNG.
 * IndexFrame does the colour work for each kind of frame and overwrites the caller's buffers, so
 * one IndexedFrame can serve frame after frame. EncodeFrame reads nothing but that result, so it
 * can run later and on another thread.
 */
#include "host/record/indexed.h"

#include <algorithm>

#include "host/record/png.h"
#include "host/render.h"

namespace host::png {

namespace {

// The top byte is masked off before the comparison, so only red, green and blue count; a colour
// outside the table falls back to index 0.
uint8_t TextColourIndex(uint32_t argb) {
    for (uint8_t i = 0; i < 16; ++i)
        if ((argb & 0xFFFFFF) == TextColours[i]) return i;
    return 0;
}

}  // namespace

void IndexFrame(const pc::VisibleFrame& frame, IndexedFrame& out) {
    constexpr int W = pc::FrameWidth, H = pc::FrameHeight;
    out.pixels.resize(size_t(W * H));
    switch (frame.kind) {
        case pc::FrameKind::Graphics: {
            out.palette.resize(768);
            for (size_t i = 0; i < 768; ++i) out.palette[i] = pc::DacToByte(frame.dac[i]);
            const int repeat = std::max(1, frame.lineRepeat);
            for (int y = 0; y < H; ++y) {
                uint8_t* row = out.pixels.data() + size_t(y) * W;
                pc::VisitLinePixels(frame, y / repeat,
                                    [row](int x, uint8_t index) { row[x] = index; });
            }
            break;
        }
        case pc::FrameKind::Blank:
            out.palette.assign(3, 0);
            std::fill(out.pixels.begin(), out.pixels.end(), uint8_t{0});
            break;
        case pc::FrameKind::Text: {
            out.palette.resize(768);
            for (size_t i = 0; i < 256; ++i) {
                const uint32_t a = TextColours[i >> 4], b = TextColours[i & 15];
                for (size_t c = 0; c < 3; ++c) {
                    // Picks red, green, then blue (shifts 16, 8, 0). The + 1 below rounds a half
                    // up: 170 and 85 give 256 / 2 = 128.
                    const uint32_t shift = uint32_t(16 - 8 * c);
                    out.palette[i * 3 + c] =
                        uint8_t((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + 1) / 2);
                }
            }
            std::vector<uint32_t> argb;
            int width = 0, height = 0;
            RenderFrame(frame, argb, width, height);
            for (int y = 0; y < H; ++y) {
                const uint32_t* row = argb.data() + size_t(y) * size_t(width);
                // Left colour 1 beside right colour 15 becomes 1 << 4 | 15 = 31, the entry the
                // palette loop filled from the same two colours.
                for (int x = 0; x < W; ++x)
                    out.pixels[size_t(y * W + x)] =
                        uint8_t(TextColourIndex(row[2 * x]) << 4 | TextColourIndex(row[2 * x + 1]));
            }
            break;
        }
    }
}

std::vector<uint8_t> EncodeFrame(const IndexedFrame& frame) {
    // Every row with the Up filter: the tunnel's rings change little from one line to the next,
    // which leaves deflate runs of small differences (smaller files, and faster to make).
    return Encode({.width = pc::FrameWidth,
                   .height = pc::FrameHeight,
                   .type = ColourType::Indexed,
                   .pixels = frame.pixels.data(),
                   .palette = frame.palette,
                   .pixelsPerUnitX = PixelsPerUnitX,
                   .pixelsPerUnitY = PixelsPerUnitY,
                   .filter = RowFilter::Up,
                   .level = 1});
}

}  // namespace host::png
