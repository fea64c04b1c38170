#include "host/terminal/captions.h"

#include <algorithm>
#include <utility>

#include "pc/font.h"

namespace host::terminal {

namespace {

constexpr int Width = pc::FrameWidth, Height = pc::FrameHeight;

// ---- The font, to read captions back ----

// An 8 x 8 block as 64 bits: row 0 in the top byte, bit 7 of each byte the leftmost pixel.
using Bits = uint64_t;

struct GlyphEntry {
    Bits bits;
    uint8_t code;
};

// Whether the set pixels are one solid rectangle that reaches three sides of the block: the half
// blocks and the underscore, which the edge of any box of colour makes where it crosses a block.
bool EdgePiece(Bits bits) {
    int top = 8, bottom = -1, left = 8, right = -1;
    for (int i = 0; i < 64; ++i)
        if (bits >> (63 - i) & 1) {
            top = std::min(top, i / 8);
            bottom = std::max(bottom, i / 8);
            left = std::min(left, i % 8);
            right = std::max(right, i % 8);
        }
    for (int i = 0; i < 64; ++i) {
        const bool inside = i / 8 >= top && i / 8 <= bottom && i % 8 >= left && i % 8 <= right;
        if (inside != bool(bits >> (63 - i) & 1)) return false;
    }
    return (top == 0) + (bottom == 7) + (left == 0) + (right == 7) >= 3;
}

// Every glyph that has both set and clear pixels, by its bits, but the edge pieces. Where two
// codes draw the same glyph, printable ASCII wins over the rest of the code page and that over the
// control pictures.
const std::vector<GlyphEntry>& GlyphTable() {
    static const std::vector<GlyphEntry> table = [] {
        const auto rank = [](int code) {
            return code >= 32 && code < 127 ? 0 : code >= 128 ? 1 : 2;
        };
        std::vector<GlyphEntry> entries;
        for (int code = 0; code < 256; ++code) {
            Bits bits = 0;
            for (int row = 0; row < 8; ++row)
                bits = bits << 8 | pc::font8x8[size_t(code * pc::FontGlyphBytes + row)];
            if (bits != 0 && !EdgePiece(bits)) entries.push_back({bits, uint8_t(code)});
        }
        std::stable_sort(
            entries.begin(), entries.end(), [&](const GlyphEntry& a, const GlyphEntry& b) {
                return a.bits != b.bits ? a.bits < b.bits : rank(a.code) < rank(b.code);
            });
        entries.erase(
            std::unique(entries.begin(), entries.end(),
                        [](const GlyphEntry& a, const GlyphEntry& b) { return a.bits == b.bits; }),
            entries.end());
        return entries;
    }();
    return table;
}

bool LookUpGlyph(Bits bits, uint8_t& code) {
    const std::vector<GlyphEntry>& table = GlyphTable();
    const auto it = std::lower_bound(table.begin(), table.end(), bits,
                                     [](const GlyphEntry& e, Bits b) { return e.bits < b; });
    if (it == table.end() || it->bits != bits) return false;
    code = it->code;
    return true;
}

// The 8 x 8 block at (x, y) read as caption colours: star pixels count as the black they were
// drawn on. False when the block leaves the frame, holds any other colour, or more than two.
bool ReadBlock(const IndexImage& image, int x, int y, uint8_t& a, uint8_t& b, Bits& bitsOfA) {
    if (x < 0 || y < 0 || x + 8 > Width || y + 8 > Height) return false;
    int distinct = 0;
    bitsOfA = 0;
    for (int row = 0; row < 8; ++row) {
        const uint8_t* p = &image[size_t((y + row) * Width + x)];
        for (int column = 0; column < 8; ++column) {
            uint8_t v = p[column];
            if (StarColour(v)) v = 0;
            if (v > LastCaptionColour) return false;
            if (distinct == 0) {
                a = v;
                distinct = 1;
            } else if (v != a) {
                if (distinct == 1) {
                    b = v;
                    distinct = 2;
                } else if (v != b) {
                    return false;
                }
            }
            bitsOfA = bitsOfA << 1 | Bits(v == a);
        }
    }
    if (distinct == 1) b = a;
    return true;
}

// A glyph whose top left corner is (x, y): two colours, one of them the character's, the other
// its background; the black one is taken as the background first.
bool GlyphAt(const IndexImage& image, int x, int y, CaptionGlyph& glyph) {
    uint8_t a = 0, b = 0;
    Bits bitsOfA = 0;
    if (!ReadBlock(image, x, y, a, b, bitsOfA) || a == b) return false;
    if (!CaptionColour(a) && !CaptionColour(b)) return false;
    const bool aFirst = b == 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool foregroundIsA = (attempt == 0) == aFirst;
        if (LookUpGlyph(foregroundIsA ? bitsOfA : ~bitsOfA, glyph.character)) {
            glyph.x = x;
            glyph.y = y;
            glyph.foreground = foregroundIsA ? a : b;
            glyph.background = foregroundIsA ? b : a;
            return true;
        }
    }
    return false;
}

// A block of one caption colour: a blank on a coloured background.
bool BlankAt(const IndexImage& image, int x, int y, uint8_t& colour) {
    uint8_t a = 0, b = 0;
    Bits bits = 0;
    if (!ReadBlock(image, x, y, a, b, bits) || a != b) return false;
    colour = a;
    return true;
}

// Blanks as wide as this between two characters still belong to one caption.
constexpr int MaxGapBlocks = 3;
// The blocks of 8 x 8 pixels tried for captions in one frame at most: the show's own take a few
// thousand (the credits' three lines and two more among the stars).
constexpr int MaxBlocksTried = 50'000;

}  // namespace

void ReadIndices(const pc::VisibleFrame& frame, IndexImage& image) {
    if (frame.kind != pc::FrameKind::Graphics) {
        image.fill(0);
        return;
    }
    const int repeat = std::max(1, frame.lineRepeat);
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = &image[size_t(y * Width)];
        pc::VisitLinePixels(frame, y / repeat, [row](int x, uint8_t colour) { row[x] = colour; });
    }
}

std::vector<CaptionLine> FindCaptions(const IndexImage& image) {
    std::vector<uint8_t> covered(image.size(), 0);
    const auto isCovered = [&](int x, int y) { return covered[size_t(y * Width + x)] != 0; };

    // The caption line through the block at (x, y), which holds a character or a coloured blank:
    // the blocks on either side in steps of 8, as long as they hold characters or blanks (black
    // ones only between characters, a few at most).
    const auto walk = [&](int x, int y, const CaptionGlyph& start) {
        CaptionLine line{x, y, {start}};
        for (const int step : {-8, 8}) {
            std::vector<CaptionGlyph> blanks;  // black ones, kept if a character follows
            for (int bx = x + step; bx >= 0 && bx + 8 <= Width && !isCovered(bx, y); bx += step) {
                CaptionGlyph glyph;
                uint8_t colour = 0;
                const bool character = GlyphAt(image, bx, y, glyph);
                if (!character && !BlankAt(image, bx, y, colour)) break;
                if (!character) glyph = CaptionGlyph{bx, y, ' ', colour, colour};
                if (!character && colour == 0) {
                    if (int(blanks.size()) == MaxGapBlocks) break;
                    blanks.push_back(glyph);
                    continue;
                }
                for (const CaptionGlyph& blank : blanks) {
                    CaptionGlyph b = blank;
                    b.background = b.foreground =
                        step > 0 ? line.glyphs.back().background : line.glyphs.front().background;
                    if (step > 0)
                        line.glyphs.push_back(b);
                    else
                        line.glyphs.insert(line.glyphs.begin(), b);
                }
                blanks.clear();
                if (step > 0)
                    line.glyphs.push_back(glyph);
                else
                    line.glyphs.insert(line.glyphs.begin(), glyph);
            }
        }
        line.x = line.glyphs.front().x;
        return line;
    };
    const auto characters = [](const CaptionLine& line) {
        return std::count_if(line.glyphs.begin(), line.glyphs.end(),
                             [](const CaptionGlyph& g) { return g.character != ' '; });
    };

    // Each caption pixel not yet in a line may start one: the block of its character lies within
    // 7 pixels up and to the left. Of the blocks there that hold a character, the one whose line
    // holds the most wins, so that a character is not read out of place at an offset where it
    // happens to make another (a box's edge reads as a half block). A picture of its own in the
    // caption colours could make every pixel a start: the blocks tried are counted, and past
    // what captions ever need the rest of the frame goes unread.
    std::vector<CaptionLine> lines;
    int blocksLeft = MaxBlocksTried;
    for (int y = 0; y < Height && blocksLeft > 0; ++y) {
        for (int x = 0; x < Width && blocksLeft > 0; ++x) {
            if (!CaptionColour(image[size_t(y * Width + x)]) || isCovered(x, y)) continue;
            CaptionLine best;
            long bestCount = 0;
            for (int dy = 0; dy < 8; ++dy) {
                for (int dx = 0; dx < 8; ++dx) {
                    const int bx = x - dx, by = y - dy;
                    if (bx < 0 || by < 0 || bx + 8 > Width || by + 8 > Height) continue;
                    if (isCovered(bx, by) || isCovered(bx + 7, by) || isCovered(bx, by + 7) ||
                        isCovered(bx + 7, by + 7))
                        continue;
                    --blocksLeft;
                    CaptionGlyph glyph;
                    if (!GlyphAt(image, bx, by, glyph)) continue;
                    CaptionLine line = walk(bx, by, glyph);
                    blocksLeft -= int(line.glyphs.size());
                    if (characters(line) > bestCount) {
                        bestCount = characters(line);
                        best = std::move(line);
                    }
                }
            }
            covered[size_t(y * Width + x)] = 1;
            if (bestCount == 0) continue;
            for (const CaptionGlyph& glyph : best.glyphs)
                for (int row = 0; row < 8; ++row)
                    std::fill_n(&covered[size_t((glyph.y + row) * Width + glyph.x)], 8, uint8_t{1});
            lines.push_back(std::move(best));
        }
    }
    std::sort(lines.begin(), lines.end(), [](const CaptionLine& a, const CaptionLine& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    return lines;
}

}  // namespace host::terminal
