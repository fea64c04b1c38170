#include "host/terminal/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "host/cp437.h"
#include "host/terminal/chafa.h"

namespace host::terminal {

namespace {

constexpr int Width = pc::FrameWidth, Height = pc::FrameHeight;

// libchafa works each character cell as 8 x 8 pixels; the prepared frame is drawn at that size so
// that it does no scaling of its own.
constexpr int ChafaCell = 8;
// Pixel modes where the terminal does not tell its cell size: a common one.
constexpr int GuessedCellWidth = 10, GuessedCellHeight = 20;

// A star in the mosaic is at least the upper or lower half of its cell, so that libchafa gives it
// a symbol of its own in its very colour however many pixels the cell stands for (it splits a
// cell's pixels in two halves by colour), and on the usual cells of 1:2 the half is square.
constexpr int StarBlobWidth = ChafaCell, StarBlobHeight = ChafaCell / 2;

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

namespace {

// Relative luminance of an sRGB colour, 0 to 1.
double Luminance(uint32_t rgb) {
    const auto linear = [](uint32_t channel) {
        const double c = double(channel) / 255;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(rgb >> 16 & 0xFF) + 0.7152 * linear(rgb >> 8 & 0xFF) +
           0.0722 * linear(rgb & 0xFF);
}

double Contrast(uint32_t a, uint32_t b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

uint32_t Mix(uint32_t from, uint32_t to, double t) {
    uint32_t out = 0;
    for (const int shift : {16, 8, 0}) {
        const double a = double(from >> shift & 0xFF), b = double(to >> shift & 0xFF);
        out |= uint32_t(std::lround(a + (b - a) * t)) << shift;
    }
    return out;
}

}  // namespace

uint32_t ReadableOn(uint32_t foreground, uint32_t background) {
    if (background == 0 || Contrast(foreground, background) >= ReadableContrast) return foreground;
    // Towards white on a dark bar, towards black on a light one, as little as reads.
    const uint32_t target = Luminance(background) < 0.18 ? 0xFFFFFF : 0x000000;
    double low = 0, high = 1;
    for (int step = 0; step < 12; ++step) {
        const double t = (low + high) / 2;
        (Contrast(Mix(foreground, target, t), background) >= ReadableContrast ? high : low) = t;
    }
    return Mix(foreground, target, high);
}

Area TextScreenArea(int columns, int rows) {
    Area area;
    area.columns = std::min(columns, pc::TextColumns);
    area.rows = std::min(rows, pc::TextRows);
    area.left = std::max(0, (columns - pc::TextColumns) / 2);
    area.top = std::max(0, (rows - pc::TextRows) / 2);
    return area;
}
// ---- libchafa ----

namespace {

ChafaCanvasMode CanvasMode(Colours colours) {
    switch (colours) {
        case Colours::Direct: return CHAFA_CANVAS_MODE_TRUECOLOR;
        case Colours::Indexed240: return CHAFA_CANVAS_MODE_INDEXED_240;
        case Colours::Indexed16: return CHAFA_CANVAS_MODE_INDEXED_16;
        case Colours::None: break;
    }
    return CHAFA_CANVAS_MODE_FGBG;
}

// The mosaic's symbols: blanks, whole, half and quarter blocks, those the terminal's characters
// have; where it lacks the half blocks, or shows no colours, ASCII (a ramp of shades).
void AddSymbols(ChafaSymbolMap* symbols, const Abilities& abilities) {
    const Charset& charset = abilities.charset;
    if (abilities.colours == Colours::None || !charset.Has(U'\u2580') || !charset.Has(U'\u2584')) {
        Libchafa().symbol_map_add_by_tags(symbols, CHAFA_SYMBOL_TAG_ASCII);
        return;
    }
    if (charset.IsUtf8()) {
        Libchafa().symbol_map_add_by_tags(
            symbols, ChafaSymbolTags(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                                     CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_QUAD));
        return;
    }
    Libchafa().symbol_map_add_by_tags(symbols, CHAFA_SYMBOL_TAG_SPACE);
    for (const char32_t c :
         {U'\u2588', U'\u2580', U'\u2584', U'\u258C', U'\u2590', U'\u2596', U'\u2597', U'\u2598',
          U'\u2599', U'\u259A', U'\u259B', U'\u259C', U'\u259D', U'\u259E', U'\u259F'})
        if (charset.Has(c)) Libchafa().symbol_map_add_by_range(symbols, gunichar(c), gunichar(c));
}

}  // namespace

struct Picture::Chafa {
    ChafaCanvasConfig* config = nullptr;
    ChafaSymbolMap* symbols = nullptr;
    // Canvases as wide as the picture and 1, 2, ... rows high, made as they are needed.
    std::vector<ChafaCanvas*> canvases;

    ~Chafa() {
        for (ChafaCanvas* c : canvases)
            if (c) Libchafa().canvas_unref(c);
        if (symbols) Libchafa().symbol_map_unref(symbols);
        if (config) Libchafa().canvas_config_unref(config);
    }

    ChafaCanvas* Rows(int columns, int rows) {
        if (canvases.size() < size_t(rows)) canvases.resize(size_t(rows), nullptr);
        ChafaCanvas*& c = canvases[size_t(rows - 1)];
        if (!c) {
            ChafaCanvasConfig* sized = Libchafa().canvas_config_copy(config);
            Libchafa().canvas_config_set_geometry(sized, columns, rows);
            c = Libchafa().canvas_new(sized);
            Libchafa().canvas_config_unref(sized);
        }
        return c;
    }
};

Picture::Picture(const Abilities& abilities_, const Area& area_)
    : abilities(abilities_), area(area_), indices(std::make_unique<IndexImage>()) {
    area.columns = std::max(area.columns, 1);
    area.rows = std::max(area.rows, 1);
    if (Symbols()) {
        width = area.columns * ChafaCell;
        height = area.rows * ChafaCell;
        chafa = std::make_unique<Chafa>();
        // The show's own threads are enough: libchafa works on the calling thread.
        Libchafa().set_n_threads(1);
        ChafaCanvasConfig* config = chafa->config = Libchafa().canvas_config_new();
        Libchafa().canvas_config_set_geometry(config, area.columns, area.rows);
        Libchafa().canvas_config_set_preprocessing_enabled(config, FALSE);
        Libchafa().canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
        Libchafa().canvas_config_set_work_factor(config, 0.0f);
        chafa->symbols = Libchafa().symbol_map_new();
        AddSymbols(chafa->symbols, abilities);
        Libchafa().canvas_config_set_symbol_map(config, chafa->symbols);
        Libchafa().canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
        Libchafa().canvas_config_set_canvas_mode(config, CanvasMode(abilities.colours));
        pixels.assign(size_t(width) * size_t(height), 0);
    } else {
        const bool known = abilities.cellWidth > 0 && abilities.cellHeight > 0;
        width = area.columns * (known ? abilities.cellWidth : GuessedCellWidth);
        height = area.rows * (known ? abilities.cellHeight : GuessedCellHeight);
    }
    prepared.width = width;
    prepared.height = height;
    prepared.pixels.assign(size_t(width) * size_t(height), 0);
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
    std::array<uint32_t, 256>& colour = prepared.palette;
    for (size_t i = 0; i < 256; ++i)
        colour[i] = frame.kind == pc::FrameKind::Graphics ? pc::DacEntryRgb(frame.dac, i) : 0;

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

    uint8_t* const scaled = prepared.pixels.data();
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = &image[size_t(sourceRow[size_t(y)] * Width)];
        uint8_t* out = scaled + size_t(y) * size_t(width);
        if (y > 0 && sourceRow[size_t(y)] == sourceRow[size_t(y - 1)]) {
            std::memcpy(out, out - width, size_t(width));
            continue;
        }
        for (int x = 0; x < width; ++x) out[x] = source[sourceColumn[size_t(x)]];
    }

    // Stars: pixels of the depth ramp on lines that are mostly sky (the picture's own colours
    // include entry 31, the ramp's last). A star is drawn as a pair of pixels side by side; in
    // the mosaic it lights the upper or lower half of the cell that its middle falls in, in an
    // image it is at least one pixel.
    const bool mosaic = Symbols();
    std::array<int, 256> brightness;
    for (size_t i = 0; i < 256; ++i)
        brightness[i] =
            int((colour[i] & 0xFF) + (colour[i] >> 8 & 0xFF) + (colour[i] >> 16 & 0xFF));
    const auto paint = [&](int left, int top, int w, int h, uint8_t c) {
        for (int y = top; y < std::min(top + h, height); ++y) {
            uint8_t* out = scaled + size_t(y) * size_t(width);
            for (int x = left; x < std::min(left + w, width); ++x)
                if (brightness[out[x]] < brightness[c]) out[x] = c;
        }
    };
    for (int sy = 0; sy < Height; ++sy) {
        const uint8_t* row = &image[size_t(sy * Width)];
        const int sky =
            int(std::count_if(row, row + Width, [](uint8_t v) { return v < FirstStarColour; }));
        if (sky <= Width / 2) continue;
        for (int sx = 0; sx < Width; ++sx) {
            if (!StarColour(row[sx])) continue;
            const uint8_t c = row[sx];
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
    if (!mosaic) return;

    // libchafa's RGBA pixels: the bytes R, G, B, A.
    std::array<uint32_t, 256> rgba;
    for (size_t i = 0; i < 256; ++i)
        rgba[i] = 0xFF000000u | (colour[i] & 0xFF) << 16 | (colour[i] & 0xFF00) |
                  (colour[i] >> 16 & 0xFF);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgba[scaled[i]];
}

void Picture::RenderCells(const pc::VisibleFrame& frame, std::vector<Cell>& cells) {
    Prepare(frame, true);
    const int columns = area.columns, rows = area.rows;
    constexpr size_t Row = ChafaCell * sizeof(uint32_t);
    const auto block = [&](int cell) {
        return &pixels[size_t(cell / columns * ChafaCell) * size_t(width) +
                       size_t(cell % columns * ChafaCell)];
    };
    const auto sameBlock = [&](const uint32_t* a, const uint32_t* b) {
        for (int y = 0; y < ChafaCell; ++y)
            if (std::memcmp(a + size_t(y) * size_t(width), b + size_t(y) * size_t(width), Row) != 0)
                return false;
        return true;
    };

    // libchafa works each cell on its own (no dithering, no preprocessing), so a block of pixels
    // that comes again, most of all the black of the sky, needs working once: the distinct
    // blocks go side by side into a packed image, and each cell takes its block's result.
    cellBlock.resize(size_t(columns) * size_t(rows));
    std::vector<int> firstCell;  // of each distinct block
    blockByHash.clear();
    for (int cell = 0; cell < columns * rows; ++cell) {
        const uint32_t* p = block(cell);
        uint64_t hash = 0x9E3779B97F4A7C15u;
        for (int y = 0; y < ChafaCell; ++y)
            for (int x = 0; x < ChafaCell; ++x)
                hash = (hash ^ p[size_t(y) * size_t(width) + size_t(x)]) * 0x100000001B3u;
        const auto [it, fresh] = blockByHash.try_emplace(hash, int(firstCell.size()));
        if (!fresh && sameBlock(block(firstCell[size_t(it->second)]), p)) {
            cellBlock[size_t(cell)] = it->second;
            continue;
        }
        cellBlock[size_t(cell)] = int(firstCell.size());
        firstCell.push_back(cell);
    }

    // Each caption line in as many cells as it has characters, from where it starts in the
    // picture, on the row of its middle; a line that would fall on one already taken goes below.
    // Each of its cells gets a block of its own after the picture's, for libchafa to give its
    // colours as the terminal has them.
    struct Letter {
        int cell;
        const CaptionGlyph* glyph;
    };
    std::vector<Letter> letters;
    std::vector<std::vector<std::pair<int, int>>> used(static_cast<size_t>(rows));  // column ranges
    for (const CaptionLine& line : captions) {
        const int n = std::min(int(line.glyphs.size()), columns);
        const int column =
            std::max(0, std::min(int(int64_t(line.x) * columns / Width), columns - n));
        int row = int(int64_t(line.y + 4) * rows / Height);
        const auto overlaps = [&](int r) {
            for (const auto& [from, to] : used[size_t(r)])
                if (from < column + n && column < to) return true;
            return false;
        };
        while (row < rows && overlaps(row)) ++row;
        if (row >= rows) continue;
        used[size_t(row)].emplace_back(column, column + n);
        for (int i = 0; i < n; ++i)
            letters.push_back({row * columns + column + i, &line.glyphs[size_t(i)]});
    }

    const int distinct = int(firstCell.size()), total = distinct + int(letters.size());
    const int packedRows = (total + columns - 1) / columns;
    packed.assign(size_t(width) * size_t(packedRows * ChafaCell), 0xFF000000u);
    for (int b = 0; b < distinct; ++b) {
        const uint32_t* from = block(firstCell[size_t(b)]);
        uint32_t* to = &packed[size_t(b / columns * ChafaCell) * size_t(width) +
                               size_t(b % columns * ChafaCell)];
        for (int y = 0; y < ChafaCell; ++y)
            std::memcpy(to + size_t(y) * size_t(width), from + size_t(y) * size_t(width), Row);
    }
    ChafaCanvas* canvas = chafa->Rows(columns, packedRows);
    Libchafa().canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                      reinterpret_cast<const guint8*>(packed.data()), width,
                                      packedRows * ChafaCell, width * 4);
    for (size_t i = 0; i < letters.size(); ++i) {
        const int b = distinct + int(i);
        const CaptionGlyph& glyph = *letters[i].glyph;
        Libchafa().canvas_set_char_at(canvas, b % columns, b / columns,
                                      Cp437ToUnicode(glyph.character));
        const uint32_t background = pc::DacEntryRgb(frame.dac, glyph.background);
        Libchafa().canvas_set_colors_at(
            canvas, b % columns, b / columns,
            gint(ReadableOn(pc::DacEntryRgb(frame.dac, glyph.foreground), background)),
            gint(background));
    }

    const bool direct = abilities.colours == Colours::Direct;
    const auto read = [&](int b) {
        Cell cell;
        gint fg = 0, bg = 0;
        if (direct)
            Libchafa().canvas_get_colors_at(canvas, b % columns, b / columns, &fg, &bg);
        else
            Libchafa().canvas_get_raw_colors_at(canvas, b % columns, b / columns, &fg, &bg);
        cell.character = Libchafa().canvas_get_char_at(canvas, b % columns, b / columns);
        // A colour libchafa left unset (a blank's foreground) is the other one.
        if (bg < 0) bg = fg < 0 ? 0 : fg;
        if (fg < 0) fg = bg;
        cell.foreground = uint32_t(fg) & 0xFFFFFF;
        cell.background = uint32_t(bg) & 0xFFFFFF;
        return cell;
    };
    blockCells.resize(size_t(total));
    for (int b = 0; b < total; ++b) blockCells[size_t(b)] = read(b);
    cells.resize(size_t(columns) * size_t(rows));
    for (size_t cell = 0; cell < cells.size(); ++cell)
        cells[cell] = blockCells[size_t(cellBlock[cell])];
    for (size_t i = 0; i < letters.size(); ++i)
        cells[size_t(letters[i].cell)] = blockCells[size_t(distinct) + i];
}

void Picture::RenderImage(const pc::VisibleFrame& frame, std::string& out) {
    Prepare(frame, false);
    if (abilities.picture == TerminalPicture::Kitty)
        EncodeKitty(prepared, area.columns, area.rows, out);
    else
        EncodeSixel(prepared, out);
}

}  // namespace host::terminal
