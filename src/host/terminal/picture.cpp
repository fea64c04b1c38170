#include "host/terminal/picture.h"

#include <chafa.h>

#include <algorithm>
#include <utility>

#include "host/cp437.h"
#include "pc/font.h"

namespace host::terminal {

namespace {

constexpr int Width = pc::FrameWidth, Height = pc::FrameHeight;

// libchafa works each character cell as 8 x 8 pixels; the prepared frame is drawn at that size so
// that it does no scaling of its own.
constexpr int ChafaCell = 8;
// Pixel modes where the terminal does not tell its cell size: a common one.
constexpr int GuessedCellWidth = 10, GuessedCellHeight = 20;

// Colour indices the show draws captions in (0 is their black as well as the sky's), and those
// of the stars' depth ramp.
constexpr uint8_t LastCaptionColour = 6;
constexpr uint8_t FirstStarColour = 16, LastStarColour = 31;
bool CaptionColour(uint8_t v) { return v >= 1 && v <= LastCaptionColour; }
bool StarColour(uint8_t v) { return v >= FirstStarColour && v <= LastStarColour; }

// A star in the mosaic is at least the upper or lower half of its cell, so that libchafa gives it
// a symbol of its own in its very colour however many pixels the cell stands for (it splits a
// cell's pixels in two halves by colour), and on the usual cells of 1:2 the half is square.
constexpr int StarBlobWidth = ChafaCell, StarBlobHeight = ChafaCell / 2;

// ---- The font, to read captions back ----

// An 8 x 8 block as 64 bits: row 0 in the top byte, bit 7 of each byte the leftmost pixel.
using Bits = uint64_t;

struct GlyphEntry {
    Bits bits;
    uint8_t code;
};

// Every glyph that has both set and clear pixels, by its bits. Where two codes draw the same
// glyph, printable ASCII wins over the rest of the code page and that over the control pictures.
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
            if (bits != 0 && bits != ~Bits{0}) entries.push_back({bits, uint8_t(code)});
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

}  // namespace

Area FitPicture(int columns, int rows, int cellWidth, int cellHeight) {
    if (cellWidth <= 0 || cellHeight <= 0) {
        cellWidth = 1;
        cellHeight = 2;
    }
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    Area area;
    const int64_t wide = int64_t(columns) * cellWidth, high = int64_t(rows) * cellHeight;
    if (wide * 3 > high * 4) {
        area.rows = rows;
        area.columns = int(std::clamp<int64_t>(high * 4 / (3 * int64_t(cellWidth)), 1, columns));
    } else {
        area.columns = columns;
        area.rows = int(std::clamp<int64_t>(wide * 3 / (4 * int64_t(cellHeight)), 1, rows));
    }
    area.left = (columns - area.columns) / 2;
    area.top = (rows - area.rows) / 2;
    return area;
}

Area TextScreenArea(int columns, int rows) {
    Area area;
    area.columns = std::min(columns, pc::TextColumns);
    area.rows = std::min(rows, pc::TextRows);
    area.left = std::max(0, (columns - pc::TextColumns) / 2);
    area.top = std::max(0, (rows - pc::TextRows) / 2);
    return area;
}

void ReadIndices(const pc::VisibleFrame& frame, IndexImage& image) {
    if (frame.kind != pc::FrameKind::Graphics) {
        image.fill(0);
        return;
    }
    const int repeat = std::max(1, frame.lineRepeat);
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = &image[size_t(y * Width)];
        const size_t base = size_t(y / repeat) * (Width / 4);
        for (int x = 0; x < Width; x += 4) {
            const size_t i = base + size_t(x / 4);
            row[x] = frame.planes[0][i];
            row[x + 1] = frame.planes[1][i];
            row[x + 2] = frame.planes[2][i];
            row[x + 3] = frame.planes[3][i];
        }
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

    // Each caption pixel not yet in a line may start one: its block lies within 7 pixels up and
    // to the left. Of the blocks there that hold a character, the one whose line holds the most
    // wins, so that a character is not read out of place at an offset where it happens to make
    // another (a box's edge reads as a half block).
    std::vector<CaptionLine> lines;
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            if (!CaptionColour(image[size_t(y * Width + x)]) || isCovered(x, y)) continue;
            CaptionLine best;
            long bestCount = -1;
            for (int dy = 0; dy < 8; ++dy) {
                for (int dx = 0; dx < 8; ++dx) {
                    const int bx = x - dx, by = y - dy;
                    if (bx < 0 || by < 0 || bx + 8 > Width || by + 8 > Height) continue;
                    if (isCovered(bx, by) || isCovered(bx + 7, by) || isCovered(bx, by + 7) ||
                        isCovered(bx + 7, by + 7))
                        continue;
                    CaptionGlyph glyph;
                    uint8_t colour = 0;
                    if (!GlyphAt(image, bx, by, glyph)) {
                        if (!BlankAt(image, bx, by, colour) || colour == 0) continue;
                        glyph = CaptionGlyph{bx, by, ' ', colour, colour};
                    }
                    CaptionLine line = walk(bx, by, glyph);
                    if (characters(line) > bestCount) {
                        bestCount = characters(line);
                        best = std::move(line);
                    }
                }
            }
            covered[size_t(y * Width + x)] = 1;
            if (bestCount < 0) continue;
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

// ---- libchafa ----

struct Picture::Chafa {
    ChafaCanvasConfig* config = nullptr;
    ChafaSymbolMap* symbols = nullptr;
    ChafaCanvas* canvas = nullptr;
    ChafaTermInfo* termInfo = nullptr;

    ~Chafa() {
        if (canvas) chafa_canvas_unref(canvas);
        if (symbols) chafa_symbol_map_unref(symbols);
        if (config) chafa_canvas_config_unref(config);
        if (termInfo) chafa_term_info_unref(termInfo);
    }
};

Picture::Picture(const Abilities& abilities_, const Area& area_)
    : abilities(abilities_),
      area(area_),
      indices(std::make_unique<IndexImage>()),
      chafa(std::make_unique<Chafa>()) {
    area.columns = std::max(area.columns, 1);
    area.rows = std::max(area.rows, 1);
    // The show's own threads are enough: libchafa works on the calling thread.
    chafa_set_n_threads(1);
    ChafaCanvasConfig* config = chafa->config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, area.columns, area.rows);
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_work_factor(config, 0.0f);
    if (Symbols()) {
        width = area.columns * ChafaCell;
        height = area.rows * ChafaCell;
        chafa->symbols = chafa_symbol_map_new();
        chafa_symbol_map_add_by_tags(
            chafa->symbols, ChafaSymbolTags(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                                            CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_HALF |
                                            CHAFA_SYMBOL_TAG_QUAD));
        chafa_canvas_config_set_symbol_map(config, chafa->symbols);
        chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
        chafa_canvas_config_set_canvas_mode(
            config, abilities.colours == Colours::Direct       ? CHAFA_CANVAS_MODE_TRUECOLOR
                    : abilities.colours == Colours::Indexed240 ? CHAFA_CANVAS_MODE_INDEXED_240
                                                               : CHAFA_CANVAS_MODE_INDEXED_16);
    } else {
        const bool known = abilities.cellWidth > 0 && abilities.cellHeight > 0;
        const int cellWidth = known ? abilities.cellWidth : GuessedCellWidth;
        const int cellHeight = known ? abilities.cellHeight : GuessedCellHeight;
        width = area.columns * cellWidth;
        height = area.rows * cellHeight;
        chafa_canvas_config_set_cell_geometry(config, cellWidth, cellHeight);
        chafa_canvas_config_set_pixel_mode(config, abilities.picture == TerminalPicture::Kitty
                                                       ? CHAFA_PIXEL_MODE_KITTY
                                                       : CHAFA_PIXEL_MODE_SIXELS);
        chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
        // The fallback has every sequence, those of both image protocols among them.
        chafa->termInfo = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    }
    chafa->canvas = chafa_canvas_new(config);
    pixels.assign(size_t(width) * size_t(height), 0);
    sourceColumn.resize(size_t(width));
    sourceRow.resize(size_t(height));
    for (int x = 0; x < width; ++x)
        sourceColumn[size_t(x)] = int((int64_t(2 * x + 1) * Width) / (2 * int64_t(width)));
    for (int y = 0; y < height; ++y)
        sourceRow[size_t(y)] = int((int64_t(2 * y + 1) * Height) / (2 * int64_t(height)));
}

Picture::~Picture() = default;

const std::vector<uint32_t>& Picture::Prepared(int& w, int& h) const {
    w = width;
    h = height;
    return pixels;
}

void Picture::Prepare(const pc::VisibleFrame& frame, bool overlayCaptions) {
    IndexImage& image = *indices;
    ReadIndices(frame, image);
    // The DAC as the bytes R, G, B, A of libchafa's RGBA pixels.
    std::array<uint32_t, 256> colour;
    for (size_t i = 0; i < 256; ++i) {
        const uint32_t rgb =
            frame.kind == pc::FrameKind::Graphics ? pc::DacEntryRgb(frame.dac, i) : 0;
        colour[i] = 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
    }

    captions.clear();
    if (overlayCaptions) {
        captions = FindCaptions(image);
        // Under the text, the caption's background.
        for (const CaptionLine& line : captions)
            for (const CaptionGlyph& glyph : line.glyphs)
                for (int row = 0; row < 8; ++row)
                    std::fill_n(&image[size_t((glyph.y + row) * Width + glyph.x)], 8,
                                glyph.background);
    }

    for (int y = 0; y < height; ++y) {
        const uint8_t* source = &image[size_t(sourceRow[size_t(y)] * Width)];
        uint32_t* out = &pixels[size_t(y) * size_t(width)];
        for (int x = 0; x < width; ++x) out[x] = colour[source[sourceColumn[size_t(x)]]];
    }

    // Stars: pixels of the depth ramp on lines that are mostly sky (the picture's own colours
    // include entry 31, the ramp's last). A star is drawn as a pair of pixels side by side; in
    // the mosaic it lights the upper or lower half of the cell that its middle falls in, in an
    // image it is at least one pixel.
    const bool mosaic = Symbols();
    const auto brightness = [](uint32_t c) {
        return (c & 0xFF) + (c >> 8 & 0xFF) + (c >> 16 & 0xFF);
    };
    const auto paint = [&](int left, int top, int w, int h, uint32_t c) {
        for (int y = top; y < std::min(top + h, height); ++y) {
            uint32_t* out = &pixels[size_t(y) * size_t(width)];
            for (int x = left; x < std::min(left + w, width); ++x)
                if (brightness(out[x]) < brightness(c)) out[x] = c;
        }
    };
    for (int sy = 0; sy < Height; ++sy) {
        const uint8_t* row = &image[size_t(sy * Width)];
        const int sky =
            int(std::count_if(row, row + Width, [](uint8_t v) { return v < FirstStarColour; }));
        if (sky <= Width / 2) continue;
        for (int sx = 0; sx < Width; ++sx) {
            if (!StarColour(row[sx])) continue;
            const uint32_t c = colour[row[sx]];
            const int run = sx + 1 < Width && row[sx + 1] == row[sx] ? 2 : 1;
            const int left = int(int64_t(sx) * width / Width),
                      top = int(int64_t(sy) * height / Height);
            if (!mosaic) {
                paint(left, top, std::max(1, int(int64_t(sx + run) * width / Width) - left),
                      std::max(1, int(int64_t(sy + 1) * height / Height) - top), c);
            } else {
                const int middleX = int(int64_t(2 * sx + run) * width / (2 * Width));
                const int middleY = int(int64_t(2 * sy + 1) * height / (2 * Height));
                paint(middleX / ChafaCell * ChafaCell, middleY / StarBlobHeight * StarBlobHeight,
                      StarBlobWidth, StarBlobHeight, c);
            }
            sx += run - 1;
        }
    }

    chafa_canvas_draw_all_pixels(chafa->canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(pixels.data()), width, height,
                                 width * 4);
}

void Picture::RenderCells(const pc::VisibleFrame& frame, std::vector<Cell>& cells) {
    Prepare(frame, true);
    ChafaCanvas* canvas = chafa->canvas;

    // Each caption line in as many cells as it has characters, from where it starts in the
    // picture, on the row of its middle; a line that would fall on one already taken goes below.
    std::vector<std::vector<std::pair<int, int>>> used(size_t(area.rows));  // column ranges
    for (const CaptionLine& line : captions) {
        const int n = std::min(int(line.glyphs.size()), area.columns);
        int column = std::min(int(int64_t(line.x) * area.columns / Width), area.columns - n);
        column = std::max(column, 0);
        int row = int(int64_t(line.y + 4) * area.rows / Height);
        const auto overlaps = [&](int r) {
            for (const auto& [from, to] : used[size_t(r)])
                if (from < column + n && column < to) return true;
            return false;
        };
        while (row < area.rows && overlaps(row)) ++row;
        if (row >= area.rows) continue;
        used[size_t(row)].emplace_back(column, column + n);
        for (int i = 0; i < n; ++i) {
            const CaptionGlyph& glyph = line.glyphs[size_t(i)];
            chafa_canvas_set_char_at(canvas, column + i, row, Cp437ToUnicode(glyph.character));
            chafa_canvas_set_colors_at(canvas, column + i, row,
                                       gint(pc::DacEntryRgb(frame.dac, glyph.foreground)),
                                       gint(pc::DacEntryRgb(frame.dac, glyph.background)));
        }
    }

    cells.resize(size_t(area.columns) * size_t(area.rows));
    const bool direct = abilities.colours == Colours::Direct;
    for (int y = 0; y < area.rows; ++y) {
        for (int x = 0; x < area.columns; ++x) {
            Cell& cell = cells[size_t(y * area.columns + x)];
            gint fg = 0, bg = 0;
            if (direct)
                chafa_canvas_get_colors_at(canvas, x, y, &fg, &bg);
            else
                chafa_canvas_get_raw_colors_at(canvas, x, y, &fg, &bg);
            cell.character = chafa_canvas_get_char_at(canvas, x, y);
            // A colour libchafa left unset (a blank's foreground) is the other one.
            if (bg < 0) bg = fg < 0 ? 0 : fg;
            if (fg < 0) fg = bg;
            cell.foreground = uint32_t(fg) & 0xFFFFFF;
            cell.background = uint32_t(bg) & 0xFFFFFF;
        }
    }
}

void Picture::RenderImage(const pc::VisibleFrame& frame, std::string& out) {
    Prepare(frame, false);
    GString* text = chafa_canvas_print(chafa->canvas, chafa->termInfo);
    out.append(text->str, text->len);
    g_string_free(text, TRUE);
}

}  // namespace host::terminal
