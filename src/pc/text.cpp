/*
 * Keeps the character screen in memory and writes to it as a console does. Strings, numbers and
 * lines all pass through WriteChar, which fills the cell at the cursor and then wraps or scrolls,
 * while PokeText and PeekText reach cells directly and leave the cursor alone. Everything works on
 * the one shared textScreen, without a lock.
 */
#include "pc/text.h"

#include <algorithm>
#include <cstdio>

namespace pc {

TextScreen textScreen;

namespace {
TextLeaveHook leaveHook = nullptr;

// Turns 1-based coordinates into a row-major index: column 1 of row 2 is cell 80. Nothing is
// range-checked here, so callers must do it.
TextCell& Cell(int column, int row) {
    return textScreen.cells[size_t((row - 1) * TextColumns + (column - 1))];
}

void ScrollUp() {
    std::copy(textScreen.cells.begin() + TextColumns, textScreen.cells.end(),
              textScreen.cells.begin());
    std::fill(textScreen.cells.end() - TextColumns, textScreen.cells.end(),
              TextCell{' ', textScreen.textAttribute});
}

void NewLine() {
    textScreen.cursorColumn = 1;
    if (textScreen.cursorRow == TextRows)
        ScrollUp();
    else
        ++textScreen.cursorRow;
}
}  // namespace

void SetTextLeaveHook(TextLeaveHook hook) { leaveHook = hook; }
void NotifyTextLeave() {
    if (leaveHook) leaveHook();
}

void ClearTextScreen() {
    // Must come before the fill, while the old cells can still be read by the hook.
    NotifyTextLeave();
    textScreen.cells.fill(TextCell{' ', NormalAttribute});
    textScreen.cursorColumn = 1;
    textScreen.cursorRow = 1;
    textScreen.cursorVisible = true;
    textScreen.textAttribute = NormalAttribute;
}

void PokeText(int column, int row, uint8_t character, uint8_t attribute) {
    if (column < 1 || column > TextColumns || row < 1 || row > TextRows) return;
    Cell(column, row) = TextCell{character, attribute};
}

TextCell PeekText(int column, int row) {
    if (column < 1 || column > TextColumns || row < 1 || row > TextRows) return {};
    return Cell(column, row);
}

void GotoXY(int column, int row) {
    if (column < 1 || column > TextColumns || row < 1 || row > TextRows) return;
    textScreen.cursorColumn = column;
    textScreen.cursorRow = row;
}

void TextColor(uint8_t colour) {
    // Only the low four bits change: attribute 17h with colour 0Eh becomes 1Eh.
    textScreen.textAttribute = uint8_t((textScreen.textAttribute & 0xF0) | (colour & 0x0F));
}

void WriteChar(uint8_t character) {
    switch (character) {
        case '\r': textScreen.cursorColumn = 1; return;
        case '\n': NewLine(); return;
        default: break;
    }
    Cell(textScreen.cursorColumn, textScreen.cursorRow) =
        TextCell{character, textScreen.textAttribute};
    // Wraps as soon as column 80 is filled, so a character written there in row 25 scrolls the
    // screen immediately.
    if (++textScreen.cursorColumn > TextColumns) NewLine();
}

void WriteText(std::string_view text) {
    for (char c : text) WriteChar(uint8_t(c));
}

void WriteNumber(int64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    WriteText(buffer);
}

void WriteLine(std::string_view text) {
    WriteText(text);
    WriteChar('\r');
    WriteChar('\n');
}

void SetCursorVisible(bool visible) { textScreen.cursorVisible = visible; }

std::string_view RowText(int row, std::array<char, TextColumns + 1>& buffer) {
    int length = 0;
    for (int c = 1; c <= TextColumns; ++c) {
        buffer[size_t(c - 1)] = char(Cell(c, row).character);
        // Remembers the last column that is neither blank nor zero, so gaps inside the row survive
        // and an empty row gives length 0.
        if (Cell(c, row).character != ' ' && Cell(c, row).character != 0) length = c;
    }
    buffer[size_t(length)] = 0;
    return std::string_view(buffer.data(), size_t(length));
}

void ResetText() {
    // Cleared first, or ClearTextScreen below would call the hook on cells that are already blank.
    leaveHook = nullptr;
    textScreen = TextScreen{};
    ClearTextScreen();
}

}  // namespace pc
