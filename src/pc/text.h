#pragma once
#include <array>
#include <cstdint>
#include <string_view>

// The colour text screen (80 x 25 cells of character and attribute at B800h) and the console
// library that writes on it.
namespace pc {

inline constexpr int TextColumns = 80;
inline constexpr int TextRows = 25;
inline constexpr uint8_t NormalAttribute = 0x07;

struct TextCell {
    uint8_t character = ' ';
    uint8_t attribute = NormalAttribute;
};

struct TextScreen {
    std::array<TextCell, TextColumns * TextRows> cells{};
    int cursorColumn = 1, cursorRow = 1;  // 1-based, as the console library counts
    bool cursorVisible = true;
    uint8_t textAttribute = NormalAttribute;
};

extern TextScreen textScreen;

// Called before the text screen is cleared or left for graphics, so the host can write it out.
using TextLeaveHook = void (*)();
void SetTextLeaveHook(TextLeaveHook hook);
void NotifyTextLeave();

// Clears to blanks in 07h, cursor home, text colour 07h (mode 3 through the console library).
void ClearTextScreen();

// Direct access to screen memory, columns and rows 1-based.
void PokeText(int column, int row, uint8_t character, uint8_t attribute);
TextCell PeekText(int column, int row);

// The console library.
void GotoXY(int column, int row);
void TextColor(uint8_t colour);         // foreground, background kept
void WriteChar(uint8_t character);      // handles CR and LF; wraps at column 80, scrolls at row 25
void WriteText(std::string_view text);  // bytes of code page 437
void WriteNumber(int64_t value);
void WriteLine(std::string_view text = {});
// Hides the cursor (row 26 moves it off the screen) or shows it.
void SetCursorVisible(bool visible);

// One screen row as text: code page 437 bytes, trailing blanks dropped.
std::string_view RowText(int row, std::array<char, TextColumns + 1>& buffer);

void ResetText();

}  // namespace pc
