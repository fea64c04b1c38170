#pragma once
#include "host/terminal/picture.h"
#include "pc/frame.h"

// Where the 80 x 25 text screen goes in the terminal. In one as big or bigger, whole and centred.
// In a smaller one, a window of the screen as large as the terminal, over the part in use: the
// cursor where the program shows one (an entry box), else the highlighted item of a menu (a run
// of cells in a colour no other row has), else where the program writes next. The screen's last
// line with text on it (where a full-screen program says which keys do what) stays in view below
// the window, and the terminal's last row says that it is smaller than the screen.
namespace host::terminal {

struct TextView {
    Area window;                        // on the terminal
    int firstColumn = 0, firstRow = 0;  // the screen cell (0-based) at the window's top left
    int pinnedRow = -1;                 // a screen row shown on the terminal row below the window
    int pinnedColumn = 0;               // its first screen column shown there
    int noticeRow = -1;                 // the terminal row of the notice, -1: none
    bool operator==(const TextView&) const = default;
};

TextView ViewTextScreen(const pc::VisibleText& text, int columns, int rows);

// The notice in a terminal `columns` wide.
std::string SmallerNotice(int columns);

}  // namespace host::terminal
