#include "host/cp437.h"
#include "host/plain/console.h"

#include <gtest/gtest.h>

#include <string_view>

#include "pc/machine.h"
#include "pc/text.h"

namespace {

TEST(HostCp437, MapsGlyphsToUnicode) {
    struct Case {
        uint8_t code;
        char32_t unicode;
    };
    constexpr Case cases[] = {
        {0x41, U'A'},      {0x20, U' '},      {0x00, U' '},      {0x01, U'\u263A'},
        {0x7F, U'\u2302'}, {0x82, U'\u00E9'}, {0xB0, U'\u2591'}, {0xC4, U'\u2500'},
        {0xCD, U'\u2550'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'},
        {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(host::Cp437ToUnicode(c.code), c.unicode);
    }
}

// The shades, lines, corners, tees and blocks that the setup screens and the speed bar are drawn
// with, and the last row with the square of the console lines: each code's own character,
// sixteen codes a row, both ways.
TEST(HostCp437, BoxDrawingShadesAndBlocksAreTheirOwnCharacters) {
    struct Row {
        uint8_t first;
        std::u16string_view glyphs;
    };
    constexpr Row rows[] = {
        {0xB0, u"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"},
        {0xC0, u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"},
        {0xD0, u"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"},
        {0xF0, u"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0"},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(row.glyphs.size(), 16u);
        for (size_t i = 0; i < 16; ++i) {
            const auto code = uint8_t(row.first + i);
            SCOPED_TRACE(::testing::Message() << std::hex << "code " << int(code));
            EXPECT_EQ(host::Cp437ToUnicode(code), char32_t(row.glyphs[i]));
            EXPECT_EQ(host::UnicodeToCp437(row.glyphs[i]), code);
        }
    }
}

TEST(HostCp437, EveryGlyphButBlankMapsBack) {
    // Starts at 1 because code 0 shows as a space just as 0x20 does, and the way back from a space
    // can give only one of them. The loop requires it to be 0x20.
    for (int code = 1; code < 256; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(host::UnicodeToCp437(host::Cp437ToUnicode(uint8_t(code))), code);
    }
    EXPECT_EQ(host::UnicodeToCp437(U'\u20AC'), -1);  // the euro came after the code page
}

host::TextCells Blank() {
    host::TextCells cells;
    cells.fill(pc::TextCell{' ', 0x07});
    return cells;
}

// Column and row count from 1: column 80 of row 4 is cell (4 - 1) * 80 + 80 - 1 = 319. The
// attribute stays as it was, and the caller keeps the text inside the screen.
void Put(host::TextCells& cells, int column, int row, std::string_view text) {
    for (char c : text)
        cells[size_t((row - 1) * pc::TextColumns + column++ - 1)].character = uint8_t(c);
}

TEST(HostConsole, WritesTheScreenAsPlainLines) {
    host::TextCells cells = Blank();
    EXPECT_EQ(host::PlainTextLines(cells), "");

    Put(cells, 1, 1, "Quorvane");
    Put(cells, 3, 3, "\xC4\xC4 \xFE \xDB");                    // row 2 stays blank and is kept
    Put(cells, 80, 4, "x");                                    // the last column
    cells[size_t(3 * pc::TextColumns + 10)].attribute = 0x70;  // a coloured blank is still blank
    EXPECT_EQ(host::PlainTextLines(cells),
              "Quorvane\n"
              "\n"
              "  \u2500\u2500 \u25A0 \u2588\n" +
                  std::string(79, ' ') + "x\n");
}

TEST(HostConsole, WholeScreenKeepsEveryRow) {
    host::TextCells cells = Blank();
    Put(cells, 1, 25, "bottom");
    const std::string text = host::PlainTextLines(cells);
    EXPECT_EQ(text, std::string(24, '\n') + "bottom\n");
}

}  // namespace
