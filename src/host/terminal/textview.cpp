#include "host/terminal/textview.h"

#include <algorithm>
#include <array>

namespace host::terminal {

namespace {

constexpr int Columns = pc::TextColumns, Rows = pc::TextRows;

bool Blank(uint8_t c) { return c == ' ' || c == 0 || c == 0xFF; }

// The cells the user's eye is on: a span of one row, 0-based columns [first, last].
struct Focus {
    int row = 0, first = 0, last = 0;
};

Focus FindFocus(const pc::VisibleText& text) {
    const auto cell = [&](int column, int row) {
        return text.cells[size_t(row * Columns + column)];
    };
    const int cursorColumn = std::clamp(text.cursorColumn - 1, 0, Columns - 1);
    const int cursorRow = std::clamp(text.cursorRow - 1, 0, Rows - 1);
    if (text.cursorVisible) return {cursorRow, cursorColumn, cursorColumn};

    // A menu's highlighted item: the longest run of cells, with text in it, in a colour that no
    // other row has.
    std::array<uint32_t, 256> rowsOf{};  // the rows each attribute is on, a bit a row
    for (int row = 0; row < Rows; ++row)
        for (int column = 0; column < Columns; ++column)
            rowsOf[cell(column, row).attribute] |= 1u << row;
    Focus best;
    int bestLength = 0;
    for (int row = 0; row < Rows; ++row) {
        for (int column = 0; column < Columns;) {
            const uint8_t attribute = cell(column, row).attribute;
            int end = column;
            bool written = false;
            for (; end < Columns && cell(end, row).attribute == attribute; ++end)
                if (!Blank(cell(end, row).character)) written = true;
            if (rowsOf[attribute] == 1u << row && written && end - column > bestLength) {
                bestLength = end - column;
                best = {row, column, end - 1};
            }
            column = end;
        }
    }
    if (bestLength > 0) return best;
    return {cursorRow, cursorColumn, cursorColumn};
}

// The first column of a window `width` wide that shows the span, from its start where it is
// wider.
int WindowStart(int first, int last, int width) {
    if (last < width) return 0;
    const int start = last - first + 1 <= width ? last + 1 - width : first;
    return std::clamp(start, 0, Columns - width);
}

}  // namespace

std::string SmallerNotice(int columns) {
    std::string notice = "The terminal is smaller than the 80 x 25 screen";
    if (int(notice.size()) > columns) notice = "Terminal smaller than 80 x 25";
    notice.resize(size_t(std::max(columns, 0)), ' ');
    return notice;
}

TextView ViewTextScreen(const pc::VisibleText& text, int columns, int rows) {
    TextView view;
    view.window = TextScreenArea(columns, rows);
    if (columns >= Columns && rows >= Rows) return view;

    // The notice on the row below the screen, or on the terminal's last.
    if (rows > Rows) {
        view.window.top = (rows - Rows - 1) / 2;
        view.noticeRow = view.window.top + Rows;
    } else if (rows >= 2) {
        view.window.rows = rows - 1;
        view.noticeRow = rows - 1;
    }
    const Focus focus = FindFocus(text);
    const auto place = [&] {
        view.firstRow = std::clamp(focus.row - view.window.rows / 2, 0, Rows - view.window.rows);
    };
    place();
    view.firstColumn = WindowStart(focus.first, focus.last, view.window.columns);

    // The last line with text, where the window leaves it out and a row can be spared.
    int help = Rows - 1;
    const auto blankRow = [&](int row) {
        for (int column = 0; column < Columns; ++column)
            if (!Blank(text.cells[size_t(row * Columns + column)].character)) return false;
        return true;
    };
    while (help >= 0 && blankRow(help)) --help;
    const auto inView = [&](int row) {
        return row >= view.firstRow && row < view.firstRow + view.window.rows;
    };
    if (help > focus.row && !inView(help) && view.window.rows >= 3) {
        --view.window.rows;
        place();
        if (!inView(help)) {
            view.pinnedRow = help;
            int first = 0, last = Columns - 1;
            const auto cellAt = [&](int column) {
                return text.cells[size_t(help * Columns + column)];
            };
            while (first < last && Blank(cellAt(first).character)) ++first;
            while (last > first && Blank(cellAt(last).character)) --last;
            view.pinnedColumn =
                last - view.firstColumn < view.window.columns && first >= view.firstColumn
                    ? view.firstColumn
                    : std::clamp(first, 0, Columns - view.window.columns);
        } else {
            ++view.window.rows;
            place();
        }
    }
    return view;
}

}  // namespace host::terminal
