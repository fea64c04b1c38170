/*
 * Checks the 8 x 8 font by its bits: exact patterns for blanks and blocks, joins for line-drawing
 * pieces, and distinct shapes for printable ASCII. Line pieces are not compared with fixed bytes.
 * The tests first measure the straight horizontal and vertical glyphs, then require corners, tees
 * and crossings to meet the cell edges at those same rows and columns. A font may therefore place
 * its lines elsewhere, as long as all its pieces agree.
 */
#include "pc/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace {

using Glyph = std::array<uint8_t, pc::FontGlyphBytes>;

// Glyphs lie one after another in code order, so the offset is the code times the glyph size. The
// copy checks no bounds: the code must lie within the table.
Glyph GlyphOf(int code) {
    Glyph glyph{};
    std::copy_n(pc::font8x8.begin() + code * pc::FontGlyphBytes, pc::FontGlyphBytes, glyph.begin());
    return glyph;
}

// Rows whose every pixel is set: the rows a horizontal line runs through from edge to edge.
uint8_t FullRows(const Glyph& glyph) {
    unsigned rows = 0;
    for (std::size_t y = 0; y < glyph.size(); ++y) {
        // Bit y stands for row y, so a glyph whose rows 4 to 7 are 0xFF gives 0xF0.
        if (glyph[y] == 0xFF) rows |= 1u << y;
    }
    return static_cast<uint8_t>(rows);
}

TEST(Font, BlankAndBlockGlyphsAreExact) {
    struct Case {
        int code;
        Glyph rows;
    };
    // The high bit is the left pixel and row 0 the top, so 0xDD is the left half of the cell and
    // 0xDC the lower half.
    constexpr Case cases[] = {
        {0x00, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0x20, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0xFF, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0xDB, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0xDC, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0xDD, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}},
        {0xDE, {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F}},
        {0xDF, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(GlyphOf(c.code), c.rows);
    }
}

TEST(Font, SingleLineBoxPiecesMeetTheirNeighbours) {
    const Glyph horizontal = GlyphOf(0xC4);
    const uint8_t lineRow = FullRows(horizontal);
    // This must stop the test on failure: with no full row, the count of trailing zeros would be
    // 8, and the index into the glyph below would run past its end.
    ASSERT_EQ(std::popcount(lineRow), 1) << "the horizontal line is one row, edge to edge";
    const auto y = static_cast<std::size_t>(std::countr_zero(lineRow));

    const Glyph vertical = GlyphOf(0xB3);
    // The top row serves as the reference for the others. It must not be zero, or the checks for
    // vertical arms and for the join would pass on blank rows.
    const uint8_t lineColumns = vertical[0];
    ASSERT_NE(lineColumns, 0);
    for (uint8_t row : vertical)
        EXPECT_EQ(row, lineColumns) << "the vertical line runs top to bottom";

    // Each piece: does it reach the left, right, top, bottom edge?
    struct Case {
        int code;
        bool left, right, up, down;
    };
    // For example, 0xDA reaches right and down: its line row has bit 0 set and bit 7 clear, row 0
    // is blank, and row 7 equals the vertical line's columns.
    constexpr Case cases[] = {
        {0xDA, false, true, false, true}, {0xBF, true, false, false, true},
        {0xC0, false, true, true, false}, {0xD9, true, false, true, false},
        {0xC2, true, true, false, true},  {0xC1, true, true, true, false},
        {0xC3, false, true, true, true},  {0xB4, true, false, true, true},
        {0xC5, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Glyph g = GlyphOf(c.code);
        // A horizontal arm lies on the line's row only, and an arm that is there reaches the edge.
        for (std::size_t row = 0; row < g.size(); ++row) {
            const bool onLine = row == y;
            EXPECT_EQ((g[row] & 0x80) != 0, onLine && c.left) << "row " << row;
            EXPECT_EQ((g[row] & 0x01) != 0, onLine && c.right) << "row " << row;
        }
        // A vertical arm uses exactly the line's columns where it leaves the cell.
        EXPECT_EQ(g[0], c.up ? lineColumns : 0);
        EXPECT_EQ(g[7], c.down ? lineColumns : 0);
        // The arms join: the crossing row holds the vertical line's columns as well.
        EXPECT_EQ(g[y] & lineColumns, lineColumns);
    }
}

TEST(Font, DoubleLineBoxPiecesMeetTheirNeighbours) {
    // Two full rows and two set columns are what make the line double here. Both masks are
    // measured from the straight pieces and then applied to each corner, tee and crossing.
    const uint8_t lineRows = FullRows(GlyphOf(0xCD));
    ASSERT_EQ(std::popcount(lineRows), 2);
    const uint8_t lineColumns = GlyphOf(0xBA)[0];
    ASSERT_EQ(std::popcount(lineColumns), 2);
    for (uint8_t row : GlyphOf(0xBA)) EXPECT_EQ(row, lineColumns);

    struct Case {
        int code;
        bool left, right, up, down;
    };
    constexpr Case cases[] = {
        {0xC9, false, true, false, true}, {0xBB, true, false, false, true},
        {0xC8, false, true, true, false}, {0xBC, true, false, true, false},
        {0xCB, true, true, false, true},  {0xCA, true, true, true, false},
        {0xCC, false, true, true, true},  {0xB9, true, false, true, true},
        {0xCE, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Glyph g = GlyphOf(c.code);
        for (std::size_t row = 0; row < g.size(); ++row) {
            // Picks out the bit for this row: with lines on rows 2 and 5 the mask would be 0x24,
            // and only those two rows may touch the left or right edge.
            const bool onLine = (lineRows >> row) & 1;
            EXPECT_EQ((g[row] & 0x80) != 0, onLine && c.left) << "row " << row;
            EXPECT_EQ((g[row] & 0x01) != 0, onLine && c.right) << "row " << row;
        }
        // Comparing the whole byte also rules out stray pixels beside the arm, and a piece with no
        // upward arm must have an empty top row.
        EXPECT_EQ(g[0], c.up ? lineColumns : 0);
        EXPECT_EQ(g[7], c.down ? lineColumns : 0);
    }
}

TEST(Font, MixedBoxPiecesUseTheSameLines) {
    const uint8_t singleRow = FullRows(GlyphOf(0xC4));
    const uint8_t doubleRows = FullRows(GlyphOf(0xCD));
    const uint8_t singleColumns = GlyphOf(0xB3)[0];
    const uint8_t doubleColumns = GlyphOf(0xBA)[0];
    // Pieces that cross the whole cell both ways show the full lines of each kind.
    struct Case {
        int code;
        uint8_t rows, columns;
    };
    // Not constexpr like the other tables, since the masks are measured from the font while the
    // test runs.
    const Case cases[] = {
        {0xD8, doubleRows, singleColumns},  // single vertical, double horizontal
        {0xD7, singleRow, doubleColumns},   // double vertical, single horizontal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Glyph g = GlyphOf(c.code);
        // Equality demands that no other row is full, so a single line cannot pass for a double
        // one or the reverse.
        EXPECT_EQ(FullRows(g), c.rows);
        EXPECT_EQ(g[0], c.columns);
        EXPECT_EQ(g[7], c.columns);
    }
}

TEST(Font, PrintableAsciiGlyphsAreDrawnAndDistinct) {
    // Starts at 33 because the space, 32, is meant to be blank and is checked with the block
    // glyphs.
    for (int code = 33; code <= 126; ++code) {
        SCOPED_TRACE(code);
        const Glyph g = GlyphOf(code);
        EXPECT_TRUE(std::any_of(g.begin(), g.end(), [](uint8_t row) { return row != 0; }));
        // Comparing only with lower codes takes each pair once and never sets a glyph against
        // itself.
        for (int other = 33; other < code; ++other)
            EXPECT_NE(GlyphOf(other), g) << "same as " << other;
    }
}

}  // namespace
