/*
 * Turns a visible frame into opaque 32-bit pixels, lays lines of text over such pixels, and tells
 * whether two frames would look alike. RenderFrame takes the size from FrameSize, makes the vector
 * fit and hands over to RenderFrameTo, which picks the drawing by the frame's kind; a caller with
 * its own buffer uses the last two directly. DrawOverlay reads the pixels it darkens, so it has to
 * come after the rendering. No state is kept between calls, and what the drawing reads from a
 * frame has to be weighed in SamePicture too.
 */
#include "host/render.h"

#include <algorithm>
#include <cstring>

#include "pc/font.h"

namespace host {

namespace {

// One lookup a pixel is what this costs; what is left to win is the loads of the bytes to look
// up, which the plane walk reads four at a time. GCC would otherwise turn the loop into vector
// shuffles and element inserts that run at about half the speed of the plain loads.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void RenderGraphics(const pc::VisibleFrame& frame, uint32_t* out, size_t pitch) {
    // The palette is resolved once a frame, so that a pixel costs one table read.
    std::array<uint32_t, 256> lookup;
    for (size_t i = 0; i < 256; ++i) lookup[i] = 0xFF000000u | pc::DacEntryRgb(frame.dac, i);
    // A repeat of 0 would divide by zero below.
    const int repeat = std::max(1, frame.lineRepeat);
    for (int y = 0; y < pc::FrameHeight; ++y) {
        uint32_t* row = out + size_t(y) * pitch;
        if (y % repeat != 0) {
            std::memcpy(row, row - pitch, pc::FrameWidth * sizeof(uint32_t));
            continue;
        }
        pc::VisitLinePixels(frame, y / repeat,
                            [&](int x, uint8_t index) { row[x] = lookup[index]; });
    }
}

// For each glyph row byte, the eight pixels as all-ones or all-zero masks (bit 7 leftmost).
struct GlyphMasks {
    std::array<std::array<uint32_t, 8>, 256> rows{};
    // Byte 0x81, for example, gives all ones in masks 0 and 7 and zeros between.
    constexpr GlyphMasks() {
        for (size_t bits = 0; bits < 256; ++bits)
            for (size_t b = 0; b < 8; ++b) rows[bits][b] = (bits & (0x80u >> b)) ? 0xFFFFFFFFu : 0;
    }
};
constexpr GlyphMasks glyphMasks;

void RenderText(const pc::VisibleFrame& frame, uint32_t* out, size_t pitch) {
    // The cursor's column and row count from 1; a position off the screen shows no cursor.
    const bool cursorShown = frame.text.cursorVisible && CursorPhaseOn(frame.frameNumber) &&
                             frame.text.cursorColumn >= 1 &&
                             frame.text.cursorColumn <= pc::TextColumns &&
                             frame.text.cursorRow >= 1 && frame.text.cursorRow <= pc::TextRows;
    std::array<uint32_t, 16> colours;
    for (size_t i = 0; i < 16; ++i) colours[i] = 0xFF000000u | TextColours[i];
    // Output in scan-line order: each line of a text row walks the 80 cells of that row.
    for (int row = 0; row < pc::TextRows; ++row) {
        const pc::TextCell* cells = &frame.text.cells[size_t(row * pc::TextColumns)];
        for (int line = 0; line < TextCellHeight; ++line) {
            // Each glyph row is shown twice; the cursor is the cell's last two scan lines.
            const bool cursorLine =
                cursorShown && row == frame.text.cursorRow - 1 && line >= TextCellHeight - 2;
            uint32_t* px = out + size_t(row * TextCellHeight + line) * pitch;
            for (int column = 0; column < pc::TextColumns; ++column, px += TextCellWidth) {
                const pc::TextCell cell = cells[column];
                const uint32_t fg = colours[cell.attribute & 0x0F];
                // The whole upper half picks the background, so bit 7 selects a colour and not
                // blinking: 0x1E is colour 14 on colour 1.
                const uint32_t bg = colours[cell.attribute >> 4];
                uint8_t bits =
                    pc::font8x8[size_t(cell.character) * pc::FontGlyphBytes + size_t(line / 2)];
                // A full glyph byte makes the cursor a solid bar in the cell's own foreground
                // colour.
                if (cursorLine && column == frame.text.cursorColumn - 1) bits = 0xFF;
                const std::array<uint32_t, 8>& mask = glyphMasks.rows[bits];
                // A mask of ones turns bg into fg and a mask of zeros leaves bg, without a branch
                // for each pixel.
                for (size_t b = 0; b < 8; ++b) px[b] = bg ^ ((fg ^ bg) & mask[b]);
            }
        }
    }
}

}  // namespace

void FrameSize(const pc::VisibleFrame& frame, int& width, int& height) {
    if (frame.kind == pc::FrameKind::Text) {
        width = TextPixelWidth;
        height = TextPixelHeight;
    } else {
        width = pc::FrameWidth;
        height = pc::FrameHeight;
    }
}

void RenderFrameTo(const pc::VisibleFrame& frame, uint32_t* out, size_t pitch) {
    switch (frame.kind) {
        case pc::FrameKind::Text: RenderText(frame, out, pitch); break;
        case pc::FrameKind::Graphics: RenderGraphics(frame, out, pitch); break;
        case pc::FrameKind::Blank:
            // Filled row by row, so that whatever lies between the width and the pitch stays
            // untouched.
            for (int y = 0; y < pc::FrameHeight; ++y)
                std::fill_n(out + size_t(y) * pitch, pc::FrameWidth, 0xFF000000u);
            break;
    }
}

void RenderFrame(const pc::VisibleFrame& frame, std::vector<uint32_t>& argb, int& width,
                 int& height) {
    FrameSize(frame, width, height);
    argb.resize(size_t(width) * size_t(height));
    RenderFrameTo(frame, argb.data(), size_t(width));
}

void DrawOverlay(const std::vector<std::string>& lines, uint32_t* out, size_t pitch, int width,
                 int height) {
    if (lines.empty()) return;
    constexpr int Margin = 8, Padding = 4;
    size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    // A 320-pixel width leaves (320 - 16 - 8) / 8 = 37 columns. The inner maximum keeps a tiny
    // picture from giving a negative count.
    const int columns =
        std::min(int(longest), std::max(0, (width - 2 * Margin - 2 * Padding) / TextCellWidth));
    // Lines beyond the room are dropped from the end of the list; a height of 400 holds 23.
    const int rows = std::min(int(lines.size()),
                              std::max(0, (height - 2 * Margin - 2 * Padding) / TextCellHeight));
    // Also the way out when all the lines are empty strings.
    if (columns <= 0 || rows <= 0) return;
    const int boxWidth = columns * TextCellWidth + 2 * Padding;
    const int boxHeight = rows * TextCellHeight + 2 * Padding;
    const int left = Margin, top = height - Margin - boxHeight;
    // The picture shows through the box, a quarter as bright.
    for (int y = top; y < top + boxHeight; ++y) {
        uint32_t* px = out + size_t(y) * pitch + size_t(left);
        // The shift moves each channel's low two bits into the channel below, and the mask clears
        // them. Drawing twice over the same pixels would darken the box again.
        for (int x = 0; x < boxWidth; ++x) px[x] = 0xFF000000u | ((px[x] >> 2) & 0x3F3F3Fu);
    }
    const uint32_t white = 0xFF000000u | TextColours[15];
    for (int row = 0; row < rows; ++row) {
        const std::string& line = lines[size_t(row)];
        for (int column = 0; column < columns && column < int(line.size()); ++column) {
            // A plain char may be signed, and a negative one would index far outside the font.
            const auto c = uint8_t(line[size_t(column)]);
            for (int y = 0; y < TextCellHeight; ++y) {
                const uint8_t bits = pc::font8x8[size_t(c) * pc::FontGlyphBytes + size_t(y / 2)];
                uint32_t* px = out + size_t(top + Padding + row * TextCellHeight + y) * pitch +
                               size_t(left + Padding + column * TextCellWidth);
                for (int b = 0; b < 8; ++b)
                    if (bits & (0x80u >> b)) px[b] = white;
            }
        }
    }
}

bool SamePicture(const pc::VisibleFrame& a, const pc::VisibleFrame& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case pc::FrameKind::Blank: return true;
        case pc::FrameKind::Text: {
            const bool cursorA = a.text.cursorVisible && CursorPhaseOn(a.frameNumber);
            const bool cursorB = b.text.cursorVisible && CursorPhaseOn(b.frameNumber);
            // The blink phase counts only for a visible cursor, so text without one stays the same
            // from frame to frame.
            if (cursorA != cursorB) return false;
            if (cursorA && (a.text.cursorColumn != b.text.cursorColumn ||
                            a.text.cursorRow != b.text.cursorRow))
                return false;
            return std::memcmp(a.text.cells.data(), b.text.cells.data(), sizeof a.text.cells) == 0;
        }
        case pc::FrameKind::Graphics: {
            // A palette change alters the picture even when the planes are equal. The repeat has
            // to match before one frame's value can size the comparison for both.
            if (a.lineRepeat != b.lineRepeat || a.dac != b.dac) return false;
            // Only lines that are shown count: a repeat of 2 compares 200 lines of 80 bytes in
            // each plane.
            const size_t bytes = size_t(pc::FrameHeight / std::max(1, a.lineRepeat)) * 80;
            for (size_t p = 0; p < 4; ++p)
                if (std::memcmp(a.planes[p].data(), b.planes[p].data(), bytes) != 0) return false;
            return true;
        }
    }
    // Reached only for a kind that no case handles, which then counts as a change.
    return false;
}

}  // namespace host
