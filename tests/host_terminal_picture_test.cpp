// The Mode X picture in the terminal: where it goes, and that stars and captions survive the
// shrink to character cells.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/bitmap_text.h"
#include "display/modex.h"
#include "display/palette.h"
#include "host/terminal/picture.h"
#include "host/terminal/textview.h"
#include "pc/frame.h"
#include "pc/machine.h"

namespace {

using host::terminal::Abilities;
using host::terminal::Area;
using host::terminal::Cell;
using host::terminal::Colours;
using host::terminal::Picture;

TEST(TerminalPicture, FillsTheTerminalAt4To3AndCentresTheTextScreen) {
    struct Case {
        int columns, rows, cellWidth, cellHeight;
        Area picture;
    };
    constexpr Case cases[] = {
        // Cells of unknown size count as 1:2.
        {120, 40, 0, 0, {7, 0, 106, 40}},
        {80, 25, 0, 0, {7, 0, 66, 25}},
        {80, 25, 10, 20, {7, 0, 66, 25}},
        {100, 30, 8, 16, {10, 0, 80, 30}},
        // Narrow and tall: the width decides.
        {40, 60, 0, 0, {0, 22, 40, 15}},
        {60, 50, 9, 9, {0, 2, 60, 45}},
        {1, 1, 0, 0, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " cells " +
                     std::to_string(c.cellWidth) + "x" + std::to_string(c.cellHeight));
        const Area a = host::terminal::FitPicture(c.columns, c.rows, c.cellWidth, c.cellHeight);
        EXPECT_EQ(a.left, c.picture.left);
        EXPECT_EQ(a.top, c.picture.top);
        EXPECT_EQ(a.columns, c.picture.columns);
        EXPECT_EQ(a.rows, c.picture.rows);
    }

    struct TextCase {
        int columns, rows;
        Area text;
    };
    constexpr TextCase texts[] = {
        {80, 25, {0, 0, 80, 25}}, {120, 40, {20, 7, 80, 25}}, {81, 26, {0, 0, 80, 25}},
        {83, 28, {1, 1, 80, 25}}, {70, 20, {0, 0, 70, 20}},
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        const Area a = host::terminal::TextScreenArea(c.columns, c.rows);
        EXPECT_EQ(a.left, c.text.left);
        EXPECT_EQ(a.top, c.text.top);
        EXPECT_EQ(a.columns, c.text.columns);
        EXPECT_EQ(a.rows, c.text.rows);
    }
}

// A menu as the setup screens draw it: the items black on grey on rows 6 to 20, the one chosen
// light on black on row 15 from column 9, the keys' line on row 23; or an entry box's cursor.
pc::VisibleText MenuScreen(bool cursor) {
    pc::VisibleText text;
    for (pc::TextCell& cell : text.cells) cell = {' ', 0x10};
    const auto write = [&](int column, int row, const std::string& line, uint8_t attribute) {
        for (size_t i = 0; i < line.size(); ++i)
            text.cells[size_t(row * 80 + column) + i] = {uint8_t(line[i]), attribute};
    };
    write(20, 0, "Title", 0x13);
    for (int row = 6; row <= 20; ++row) write(9, row, std::string(62, ' ') + "", 0x70);
    write(10, 8, "An item", 0x70);
    write(9, 15, " The item chosen" + std::string(46, ' '), 0x07);
    write(12, 23, "Use arrows to select, Enter to confirm or Esc to cancel", 0x13);
    if (cursor) {
        text.cursorVisible = true;
        text.cursorColumn = 70;
        text.cursorRow = 13;
    }
    return text;
}

TEST(TerminalPicture, ASmallTerminalShowsTheScreenWhereItIsInUse) {
    struct Case {
        const char* name;
        int columns, rows;
        bool cursor;
        Area window;
        int firstColumn, firstRow, pinnedRow, pinnedColumn, noticeRow;
    };
    constexpr Case cases[] = {
        {"as big", 80, 25, false, {0, 0, 80, 25}, 0, 0, -1, 0, -1},
        {"bigger", 120, 40, false, {20, 7, 80, 25}, 0, 0, -1, 0, -1},
        // The chosen item in the middle, the keys' line kept below it from where it starts.
        {"40 x 12", 40, 12, false, {0, 0, 40, 10}, 9, 10, 23, 12, 11},
        {"60 x 20: the keys' line in the window", 60, 20, false, {0, 0, 60, 19}, 9, 6, -1, 0, 19},
        {"the cursor", 40, 12, true, {0, 0, 40, 10}, 30, 7, 23, 12, 11},
        {"too low only", 100, 20, false, {10, 0, 80, 19}, 0, 6, -1, 0, 19},
        {"too narrow only: the whole item", 70, 30, false, {0, 2, 70, 25}, 1, 0, -1, 0, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const host::terminal::TextView v =
            host::terminal::ViewTextScreen(MenuScreen(c.cursor), c.columns, c.rows);
        EXPECT_EQ(v.window, c.window);
        EXPECT_EQ(v.firstColumn, c.firstColumn);
        EXPECT_EQ(v.firstRow, c.firstRow);
        EXPECT_EQ(v.pinnedRow, c.pinnedRow);
        if (c.pinnedRow >= 0) {
            EXPECT_EQ(v.pinnedColumn, c.pinnedColumn);
        }
        EXPECT_EQ(v.noticeRow, c.noticeRow);
    }
    EXPECT_EQ(host::terminal::SmallerNotice(40),
              "Terminal smaller than 80 x 25" + std::string(11, ' '));
    EXPECT_EQ(host::terminal::SmallerNotice(10), "Terminal s");
}

TEST(TerminalPicture, ACaptionStandsOutFromItsBar) {
    struct Case {
        const char* name;
        uint32_t foreground, background;
        bool kept;
    };
    constexpr Case cases[] = {
        {"red on the black sky", 0xD60000, 0x000000, true},
        {"a dim one fading in on the sky", 0x101010, 0x000000, true},
        {"yellow on blue", 0xD6D600, 0x0000D6, true},
        {"black on a blue bar", 0x000000, 0x0000D6, false},
        {"dark blue on a blue bar", 0x000040, 0x0000D6, false},
        {"grey on a grey bar", 0x909090, 0xA0A0A0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t shown = host::terminal::ReadableOn(c.foreground, c.background);
        EXPECT_EQ(shown == c.foreground, c.kept);
        if (!c.kept) {
            const auto luminance = [](uint32_t rgb) {
                const auto linear = [](double v) {
                    v /= 255;
                    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
                };
                return 0.2126 * linear(rgb >> 16 & 0xFF) + 0.7152 * linear(rgb >> 8 & 0xFF) +
                       0.0722 * linear(rgb & 0xFF);
            };
            const double a = luminance(shown), b = luminance(c.background);
            EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 2.99);
        }
    }
}

// Frames drawn by the show's own Mode X driver and caption code.
class TerminalFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::ResetMachine(pc::ClockKind::Virtual);
        display::InitModeX();
        display::ScreenOn();
        display::SetStarRamp(4);
        // The caption colours as the show sets them.
        display::SetPaletteEntry(1, 53, 0, 0);
        display::SetPaletteEntry(3, 0, 0, 53);
        display::SetPaletteEntry(4, 53, 53, 0);
        display::SetPaletteEntry(5, 50, 50, 50);
        display::SetPaletteEntry(6, 63, 0, 0);
        for (int i = 32; i < 256; ++i) display::SetPaletteEntry(uint8_t(i), uint8_t(i / 4), 0, 0);
    }

    // The tunnel's place: screen lines 200..399 in picture colours (32..255).
    static void DrawTunnel() {
        for (uint16_t y = 200; y < 400; ++y)
            for (uint16_t x = 0; x < 320; ++x)
                display::PutPixel(x, y, uint8_t(32 + (x / 3 + y) % 224));
    }

    pc::VisibleFrame& Frame() {
        frame = std::make_unique<pc::VisibleFrame>();
        pc::ReadOutFrame(*frame);
        return *frame;
    }

    static std::string Text(const host::terminal::CaptionLine& line) {
        std::string text;
        for (const auto& g : line.glyphs) text += char(g.character);
        return text;
    }

    std::unique_ptr<pc::VisibleFrame> frame;
};

TEST_F(TerminalFrame, CaptionsAreReadBackOutOfThePixels) {
    DrawTunnel();
    // Stars under the captions: in the sky and in a caption's blank pixels.
    for (uint16_t x = 0; x < 320; x += 7) display::PutPixel(x, uint16_t(12 + x % 9), 27);
    display::DrawText(10, 10, 5, 0, " MODE X  ");
    display::DrawText(10, 20, 0, 3, "320 x 400");
    display::PutPixel(11, 15, 30);  // in the blank of " MODE X"'s first cell
    display::DrawText(177, 160, 4, 0, "  Written for you");
    display::DrawText(175, 170, 4, 0, "CODE AND MUSIC BY");
    // Over the tunnel, not on the 8-pixel grid; and one that runs over the right edge, as the
    // intro's captions do.
    display::DrawText(3, 251, 6, 0, "CHECK THiS OUT   ");
    display::DrawText(240, 300, 5, 0, "NICE WORM HOLE");
    // A box in a caption colour with nothing written in it is no caption.
    for (uint16_t y = 100; y < 116; ++y)
        for (uint16_t x = 100; x < 140; ++x) display::PutPixel(x, y, 3);

    const std::vector<host::terminal::CaptionLine> lines = [&] {
        host::terminal::IndexImage image;
        host::terminal::ReadIndices(Frame(), image);
        return host::terminal::FindCaptions(image);
    }();
    struct Want {
        int x, y;
        std::string text;
        uint8_t foreground, background;
    };
    const Want wanted[] = {
        {18, 10, "MODE X", 5, 0},
        {10, 20, "320 x 400", 0, 3},
        {193, 160, "Written for you", 4, 0},
        {175, 170, "CODE AND MUSIC BY", 4, 0},
        {3, 251, "CHECK THiS OUT", 6, 0},
        {240, 300, "NICE WORM", 5, 0},
        {0, 301, "HOLE", 5, 0},  // past the right edge: on the left, a line lower
    };
    ASSERT_EQ(lines.size(), std::size(wanted));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(wanted[i].text);
        EXPECT_EQ(Text(lines[i]), wanted[i].text);
        EXPECT_EQ(lines[i].x, wanted[i].x);
        EXPECT_EQ(lines[i].y, wanted[i].y);
        for (const auto& glyph : lines[i].glyphs) {
            if (glyph.character != ' ') {
                EXPECT_EQ(glyph.foreground, wanted[i].foreground);
            }
            EXPECT_EQ(glyph.background, wanted[i].background);
        }
    }
}

TEST_F(TerminalFrame, EveryStarLightsItsCellAndCaptionsReadAsText) {
    DrawTunnel();
    // Single-pixel stars of every depth, far apart, on the sky.
    struct Star {
        int x, y;
        uint8_t colour;
    };
    std::vector<Star> stars;
    for (int i = 0; i < 64; ++i) {
        const Star star{5 + (i * 37) % 310, 40 + (i * 53) % 100, uint8_t(16 + i % 16)};
        display::PutPixel(uint16_t(star.x), uint16_t(star.y), star.colour);
        stars.push_back(star);
    }
    display::DrawText(10, 10, 5, 0, "CHANGE :     ");
    display::DrawText(10, 20, 1, 0, "WORM SPEED AND COLORS ");
    display::DrawText(177, 160, 4, 0, "  Written for you");
    display::DrawText(175, 170, 4, 0, "CODE AND MUSIC BY");
    display::DrawText(175, 180, 4, 0, "   THE SHOW CREW");
    const pc::VisibleFrame& shown = Frame();

    struct Case {
        int columns, rows;
        Colours colours;
        uint32_t red;  // colour 1 as the cells give it
    };
    const Case cases[] = {
        {106, 40, Colours::Direct, 0xD60000},
        {66, 25, Colours::Direct, 0xD60000},
        {66, 25, Colours::Indexed240, 160},
        {66, 25, Colours::Indexed16, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " colours " +
                     std::to_string(int(c.colours)));
        Abilities abilities;
        abilities.colours = c.colours;
        Picture picture(abilities, Area{0, 0, c.columns, c.rows});
        std::vector<Cell> cells;
        picture.RenderCells(shown, cells);
        ASSERT_EQ(cells.size(), size_t(c.columns * c.rows));
        const auto at = [&](int column, int row) -> const Cell& {
            return cells[size_t(row * c.columns + column)];
        };

        // Each star lights part of the cell that the middle of its pixel falls in, in 24-bit
        // colour in its very colour; with fewer colours the dimmest ones may come out as the
        // black around them.
        for (const Star& star : stars) {
            SCOPED_TRACE(std::to_string(star.x) + "," + std::to_string(star.y));
            const Cell& cell =
                at((2 * star.x + 1) * c.columns / 640, (2 * star.y + 1) * c.rows / 800);
            if (c.colours != Colours::Direct && star.colour < 24) continue;
            EXPECT_NE(cell.foreground, cell.background);
            EXPECT_NE(cell.character, U' ');
            if (c.colours == Colours::Direct) {
                const uint32_t rgb = pc::DacEntryRgb(shown.dac, star.colour);
                EXPECT_TRUE(cell.foreground == rgb || cell.background == rgb);
            }
        }

        // The captions, in their colours, one character a cell from where they start.
        const auto rowText = [&](int row, int x, size_t length) {
            const int column = x * c.columns / 320;
            std::u32string text;
            for (size_t i = 0; i < length; ++i) text += at(column + int(i), row).character;
            return text;
        };
        const int first = 14 * c.rows / 400, second = 24 * c.rows / 400;
        EXPECT_EQ(rowText(first, 10, 8), U"CHANGE :");
        EXPECT_EQ(rowText(second, 10, 21), U"WORM SPEED AND COLORS");
        EXPECT_EQ(at(10 * c.columns / 320, second).foreground, c.red);
        // The credits' lines are 10 pixels apart: where a row is 16 pixels, the second and the
        // third go below the row their middle is on, so each keeps a row of its own.
        const int credits = 164 * c.rows / 400;
        EXPECT_EQ(rowText(credits, 193, 15), U"Written for you");
        EXPECT_EQ(rowText(credits + 1, 175, 17), U"CODE AND MUSIC BY");
        EXPECT_EQ(rowText(credits + 2, 199, 13), U"THE SHOW CREW");
    }
}

TEST_F(TerminalFrame, OnlyStarsOnTheSkyGrowNotTheTunnelsOwnColours) {
    DrawTunnel();
    // Entry 31 is both the stars' nearest colour and one of the tunnel's.
    display::PutPixel(100, 300, 31);
    display::PutPixel(100, 100, 31);
    Picture picture(Abilities{}, Area{0, 0, 106, 40});
    std::vector<Cell> cells;
    picture.RenderCells(Frame(), cells);
    int width = 0, height = 0;
    const std::vector<uint32_t>& pixels = picture.Prepared(width, height);
    ASSERT_EQ(width, 106 * 8);
    const auto countOf = [&](uint32_t rgba, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x) n += pixels[size_t(y * width + x)] == rgba;
        return n;
    };
    const uint32_t white = 0xFFFFFFFF;  // entry 31 of the white ramp: (63, 63, 63)
    // The star: half its cell (and its own pixels as scaled); the tunnel's pixel only as scaled,
    // a pixel 2.65 wide and 0.8 high.
    EXPECT_GE(countOf(white, 0, height / 2), 8 * 4);
    EXPECT_LE(countOf(white, 0, height / 2), 8 * 4 + 3);
    EXPECT_LE(countOf(white, height / 2, height), 3);
}

TEST_F(TerminalFrame, ImagesAreTheSizeOfTheirCells) {
    DrawTunnel();
    const pc::VisibleFrame& shown = Frame();
    struct Case {
        host::TerminalPicture picture;
        const char* begins;  // the image's sequence
        const char* size;    // where it says how big it is: 64 x 24 cells of 10 x 20
    };
    const Case cases[] = {
        {host::TerminalPicture::Sixel, "\x1bP", "\"1;1;640;480"},
        {host::TerminalPicture::Kitty, "\x1b_G", "s=640,v=480,c=64,r=24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.begins + 1);
        Abilities abilities;
        abilities.cellWidth = 10;
        abilities.cellHeight = 20;
        abilities.picture = c.picture;
        Picture picture(abilities, Area{7, 0, 64, 24});
        std::string out;
        picture.RenderImage(shown, out);
        EXPECT_EQ(out.rfind(c.begins, 0), 0u) << out.substr(0, 20);
        EXPECT_NE(out.find(c.size), std::string::npos) << out.substr(0, 60);
        EXPECT_EQ(out.substr(out.size() - 2), "\x1b\\");
    }
}

}  // namespace
