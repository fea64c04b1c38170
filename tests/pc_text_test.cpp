// The console library on the colour text screen: where each character lands, the wrap at column
// 80, the scroll at row 25, carriage return and line feed, and the attribute of what scrolls in.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "pc/machine.h"
#include "pc/text.h"

namespace {

class PcText : public ::testing::Test {
  protected:
    void SetUp() override { pc::ResetMachine(pc::ClockKind::Virtual); }
};

// Each row's first character in code page 437, so a test sees at a glance which row went where.
std::string RowHeads() {
    std::string heads;
    for (int row = 1; row <= pc::TextRows; ++row) heads += char(pc::PeekText(1, row).character);
    return heads;
}

TEST_F(PcText, WritingWrapsAfterColumn80) {
    struct Case {
        const char* name;
        int column, row;  // where writing starts
        int count;        // characters written, 'A', 'B', ... cycling through 26 letters
        int endColumn, endRow;
        int lastColumn, lastRow;  // where the last character landed
    };
    // clang-format off
    constexpr Case cases[] = {
        {"one short of the edge",     1,  1, 79, 80,  1, 79,  1},
        {"up to the edge",            1,  1, 80,  1,  2, 80,  1},
        {"one past the edge",         1,  1, 81,  2,  2,  1,  2},
        {"from column 80",           80,  3,  1,  1,  4, 80,  3},
        {"from column 80, two",      80,  3,  2,  2,  4,  1,  4},
        {"two whole rows",            1, 10, 160, 1, 12, 80, 11},
        {"row 24 up to the edge",     1, 24, 80,  1, 25, 80, 24},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::ResetMachine(pc::ClockKind::Virtual);
        pc::GotoXY(c.column, c.row);
        for (int i = 0; i < c.count; ++i) pc::WriteChar(uint8_t('A' + i % 26));
        EXPECT_EQ(pc::textScreen.cursorColumn, c.endColumn);
        EXPECT_EQ(pc::textScreen.cursorRow, c.endRow);
        EXPECT_EQ(pc::PeekText(c.lastColumn, c.lastRow).character, 'A' + (c.count - 1) % 26);
        // Nothing lands past the last character.
        const int nextColumn = c.lastColumn == pc::TextColumns ? 1 : c.lastColumn + 1;
        const int nextRow = c.lastColumn == pc::TextColumns ? c.lastRow + 1 : c.lastRow;
        EXPECT_EQ(pc::PeekText(nextColumn, nextRow).character, ' ');
    }
}

// The bottom row: a line feed, or a character written in column 80, scrolls the screen up one row
// and leaves the cursor on row 25; above it, and with a carriage return, nothing scrolls.
TEST_F(PcText, TheScreenScrollsOnlyFromRow25) {
    struct Case {
        const char* name;
        int column, row;  // where writing starts
        std::string written;
        int endColumn, endRow;
        const char* heads;  // the first character of each row afterwards
    };
    constexpr const char* Unmoved = "abcdefghijklmnopqrstuvwxy";
    constexpr const char* Scrolled = "bcdefghijklmnopqrstuvwxy ";
    const Case cases[] = {
        {"line feed on row 24", 1, 24, "\n", 1, 25, Unmoved},
        {"line feed on row 25", 1, 25, "\n", 1, 25, Scrolled},
        {"carriage return on row 25", 5, 25, "\r", 1, 25, Unmoved},
        {"CR LF on row 25", 1, 25, "\r\n", 1, 25, Scrolled},
        {"a character in column 79 of row 25", 79, 25, "#", 80, 25, Unmoved},
        {"a character in column 80 of row 25", 80, 25, "#", 1, 25, Scrolled},
        {"a whole row 25", 1, 25, std::string(80, '#'), 1, 25, "bcdefghijklmnopqrstuvwx# "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::ResetMachine(pc::ClockKind::Virtual);
        for (int row = 1; row <= pc::TextRows; ++row)
            pc::PokeText(1, row, uint8_t('a' + row - 1), pc::NormalAttribute);
        pc::GotoXY(c.column, c.row);
        pc::WriteText(c.written);
        EXPECT_EQ(pc::textScreen.cursorColumn, c.endColumn);
        EXPECT_EQ(pc::textScreen.cursorRow, c.endRow);
        EXPECT_EQ(RowHeads(), c.heads);
    }
}

TEST_F(PcText, CarriageReturnAndLineFeedMoveOnlyTheCursor) {
    pc::GotoXY(1, 5);
    pc::WriteText("Loading");
    pc::WriteChar('\r');
    EXPECT_EQ(pc::textScreen.cursorColumn, 1);
    EXPECT_EQ(pc::textScreen.cursorRow, 5);
    pc::WriteText("Load");  // overwrites from column 1, the rest stays
    std::array<char, pc::TextColumns + 1> buffer{};
    EXPECT_EQ(pc::RowText(5, buffer), "Loading");
    pc::WriteChar('\n');
    EXPECT_EQ(pc::textScreen.cursorRow, 6);
    EXPECT_EQ(pc::RowText(5, buffer), "Loading");
    EXPECT_EQ(pc::RowText(6, buffer), "");
    // CR and LF are controls, never cells.
    for (int column = 1; column <= pc::TextColumns; ++column) {
        for (int row = 5; row <= 6; ++row) {
            EXPECT_NE(pc::PeekText(column, row).character, '\r');
            EXPECT_NE(pc::PeekText(column, row).character, '\n');
        }
    }
    pc::WriteLine("next");
    EXPECT_EQ(pc::textScreen.cursorColumn, 1);
    EXPECT_EQ(pc::textScreen.cursorRow, 7);
}

// What scrolls in is blank in the text attribute of the moment; the rows that move keep their
// own attributes.
TEST_F(PcText, TheRowThatScrollsInTakesTheTextAttribute) {
    pc::textScreen.textAttribute = 0x1E;  // yellow on blue
    pc::GotoXY(1, 25);
    pc::WriteText("yellow on blue");
    pc::TextColor(0x04);  // red on blue
    pc::WriteChar('\n');
    for (int column = 1; column <= pc::TextColumns; ++column) {
        SCOPED_TRACE(column);
        ASSERT_EQ(pc::PeekText(column, 25).character, ' ');
        ASSERT_EQ(pc::PeekText(column, 25).attribute, 0x14);
    }
    EXPECT_EQ(pc::PeekText(1, 24).character, 'y');
    EXPECT_EQ(pc::PeekText(1, 24).attribute, 0x1E);
    EXPECT_EQ(pc::PeekText(20, 24).attribute, pc::NormalAttribute);  // never written
    EXPECT_EQ(pc::PeekText(1, 23).attribute, pc::NormalAttribute);
}

}  // namespace
