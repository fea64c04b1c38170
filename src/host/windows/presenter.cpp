// The console presenter: the terminal presenter's Windows counterpart. The text screens (the
// speed bar, the sound banner, the setup screens, the closing lines) as character cells in the 16
// text colours through the console's virtual-terminal sequences, keys read raw from its input.
// The Mode X picture shows in the window only (libchafa, which draws it in a terminal, has no
// Windows build): the console says so meanwhile, under the player's lines. A console that takes
// no sequences gets the text screens as plain lines, and its keys are still read.
#include "host/presenter.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/contract.h"
#include "host/cp437.h"
#include "host/player.h"
#include "host/session.h"
#include "host/terminal/input.h"
#include "host/windows/console.h"
#include "host/windows/text.h"
#include "pc/frame.h"
#include "pc/text.h"

namespace host::windows {

namespace {

using Clock = std::chrono::steady_clock;

// A lone ESC is told from the start of a sequence by the pause after it.
constexpr auto EscapeTimeout = std::chrono::milliseconds(40);

constexpr char EnterScreen[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J";
// The screen as the console had it: attributes, the cursor, line wrap, the main screen.
constexpr char LeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

// What the console shows while the picture is in Mode X.
constexpr const char* PictureNotice[] = {
    "The picture shows in a window only.",
    "QUORVANE_DISPLAY=window shows it; any key ends the main run.",
};

// The VGA orders the colours blue, green, red, the console's sequences red, green, blue.
constexpr int AnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct State {
    ConsoleKind kind = ConsoleKind::None;
    HANDLE input = nullptr, output = nullptr;
    bool inputIsConsole = false;
    TerminalInput keys;
    Clock::time_point escapeDeadline{};
    int columns = pc::TextColumns, rows = pc::TextRows;

    std::unique_ptr<pc::VisibleFrame> latest = std::make_unique<pc::VisibleFrame>();
    std::unique_ptr<pc::VisibleFrame> incoming = std::make_unique<pc::VisibleFrame>();
    uint64_t serial = 0;
    bool haveLatest = false;
    std::vector<std::string> overlay;

    // What the console shows now.
    bool drawnAnything = false;
    pc::FrameKind drawnKind = pc::FrameKind::Text;
    std::array<pc::TextCell, pc::TextColumns * pc::TextRows> drawnCells{};
    bool cursorShown = false;
};

State state;

// The console's output handle, for a fault's handler: written before it is armed.
HANDLE faultOutput = nullptr;

void WriteOut(HANDLE output, const char* data, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD piece = DWORD(std::min<size_t>(size, 1 << 20));
        if (!WriteFile(output, data, piece, &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
    }
}

void Write(const std::string& text) { WriteOut(state.output, text.data(), text.size()); }

// A fault's handler gives the console back with nothing but system calls.
void RestoreOnFault() {
    if (faultOutput) WriteOut(faultOutput, LeaveScreen, sizeof LeaveScreen - 1);
    RestoreConsole();
}

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

void MoveTo(std::string& out, int row, int column) {  // 0-based
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, column + 1);
    out += 'H';
}

void TextColour(std::string& out, uint8_t attribute) {
    const int fg = attribute & 0x0F, bg = attribute >> 4;
    out += "\x1b[0;";
    AppendNumber(out, (fg & 8 ? 90 : 30) + AnsiOrder[fg & 7]);
    out += ';';
    AppendNumber(out, (bg & 8 ? 100 : 40) + AnsiOrder[bg & 7]);
    out += 'm';
}

void ReadSize() {
    int columns = 0, rows = 0;
    if (ConsoleSize(columns, rows)) {
        state.columns = columns;
        state.rows = rows;
    }
}

// The text screen's place: centred in a bigger console, from the top left in a smaller one.
int ScreenLeft() { return std::max(0, (state.columns - pc::TextColumns) / 2); }
int ScreenTop() { return std::max(0, (state.rows - pc::TextRows) / 2); }

void ClearScreen(std::string& out) { out += "\x1b[0;40m\x1b[2J\x1b[0m"; }

void DrawText(const pc::VisibleFrame& frame, bool full, std::string& out) {
    if (full) ClearScreen(out);
    const int width = std::min(state.columns, pc::TextColumns);
    const int height = std::min(state.rows, pc::TextRows);
    for (int row = 0; row < height; ++row) {
        const size_t first = size_t(row * pc::TextColumns);
        if (!full && std::memcmp(&frame.text.cells[first], &state.drawnCells[first],
                                 sizeof(pc::TextCell) * pc::TextColumns) == 0)
            continue;
        MoveTo(out, ScreenTop() + row, ScreenLeft());
        int attribute = -1;
        for (int column = 0; column < width; ++column) {
            const pc::TextCell cell = frame.text.cells[first + size_t(column)];
            if (cell.attribute != attribute) {
                attribute = cell.attribute;
                TextColour(out, cell.attribute);
            }
            AppendUtf8(out, Cp437ToUnicode(cell.character));
        }
    }
    out += "\x1b[0m";
    state.drawnCells = frame.text.cells;
}

void DrawPictureNotice(std::string& out) {
    ClearScreen(out);
    const int count = int(std::size(PictureNotice));
    for (int i = 0; i < count; ++i) {
        const std::string line = PictureNotice[i];
        const int column = std::max(0, (state.columns - int(line.size())) / 2);
        MoveTo(out, std::max(0, state.rows / 2 - count + i), column);
        out += "\x1b[0;37;40m";
        out.append(line, 0, size_t(std::max(0, state.columns - column)));
    }
    out += "\x1b[0m";
}

// The player's lines in the lower left corner, bright white on black.
void DrawOverlay(std::string& out) {
    const int rows = std::min(int(state.overlay.size()), state.rows);
    for (int i = 0; i < rows; ++i) {
        const std::string& line = state.overlay[state.overlay.size() - size_t(rows) + size_t(i)];
        MoveTo(out, state.rows - rows + i, 0);
        out += "\x1b[0;97;40m ";
        out.append(line, 0, size_t(std::max(0, state.columns - 2)));
        out += " \x1b[0m\x1b[K";
    }
}

void Present(bool full) {
    if (!state.haveLatest) return;
    state.haveLatest = false;
    const pc::VisibleFrame& frame = *state.latest;
    const bool text = frame.kind == pc::FrameKind::Text;
    const bool kindChanged = !state.drawnAnything || (state.drawnKind == pc::FrameKind::Text) != text;
    if (!text && !kindChanged && !full) return;  // the notice stands
    std::string out;
    if (text)
        DrawText(frame, full || kindChanged, out);
    else
        DrawPictureNotice(out);
    state.drawnAnything = true;
    state.drawnKind = frame.kind;
    DrawOverlay(out);
    const int cursorColumn = frame.text.cursorColumn - 1, cursorRow = frame.text.cursorRow - 1;
    const bool cursor = text && frame.text.cursorVisible && cursorColumn >= 0 &&
                        cursorColumn < std::min(state.columns, pc::TextColumns) &&
                        cursorRow >= 0 && cursorRow < std::min(state.rows, pc::TextRows);
    if (cursor) {
        MoveTo(out, ScreenTop() + cursorRow, ScreenLeft() + cursorColumn);
        if (!state.cursorShown) out += "\x1b[?25h";
    } else if (state.cursorShown) {
        out += "\x1b[?25l";
    }
    state.cursorShown = cursor;
    Write(out);
}

// The keys the console gives as virtual keys alone (one that takes no sequences, or a key it
// sends none for), as the sequences a terminal sends, for the one decoder.
const char* SequenceOf(WORD key) {
    switch (key) {
        case VK_UP: return "\x1b[A";
        case VK_DOWN: return "\x1b[B";
        case VK_RIGHT: return "\x1b[C";
        case VK_LEFT: return "\x1b[D";
        case VK_HOME: return "\x1b[H";
        case VK_END: return "\x1b[F";
        case VK_INSERT: return "\x1b[2~";
        case VK_DELETE: return "\x1b[3~";
        case VK_PRIOR: return "\x1b[5~";
        case VK_NEXT: return "\x1b[6~";
        case VK_F1: return "\x1bOP";
        case VK_F2: return "\x1bOQ";
        case VK_F3: return "\x1bOR";
        case VK_F4: return "\x1bOS";
        case VK_F5: return "\x1b[15~";
        case VK_F6: return "\x1b[17~";
        case VK_F7: return "\x1b[18~";
        case VK_F8: return "\x1b[19~";
        case VK_F9: return "\x1b[20~";
        case VK_F10: return "\x1b[21~";
        case VK_F11: return "\x1b[23~";
        case VK_F12: return "\x1b[24~";
        default: return nullptr;
    }
}

void FeedKeys(std::string_view bytes) {
    std::vector<BiosKey> keys;
    state.keys.Feed(bytes, keys);
    state.escapeDeadline = Clock::now() + EscapeTimeout;
    for (const BiosKey& key : keys) PressKey(key);
}

// What waits in the console's input: keys, and the console's size when it changed.
void ReadInput(bool& resized) {
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(state.input, &waiting) && waiting > 0) {
        INPUT_RECORD records[64];
        DWORD n = 0;
        if (!ReadConsoleInputW(state.input, records, DWORD(std::size(records)), &n) || n == 0)
            return;
        std::wstring typed;
        std::string bytes;
        const auto flushTyped = [&] {
            bytes += Narrow(typed);
            typed.clear();
        };
        for (DWORD i = 0; i < n; ++i) {
            const INPUT_RECORD& r = records[i];
            if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
                resized = true;
                continue;
            }
            if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
            const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
            for (WORD repeat = 0; repeat < std::max<WORD>(k.wRepeatCount, 1); ++repeat) {
                if (k.uChar.UnicodeChar != 0) {
                    typed.push_back(k.uChar.UnicodeChar);
                } else if (const char* sequence = SequenceOf(k.wVirtualKeyCode)) {
                    flushTyped();
                    bytes += sequence;
                }
            }
        }
        flushTyped();
        if (!bytes.empty()) FeedKeys(bytes);
    }
}

void CloseInput() {
    state.inputIsConsole = false;
    SetKeysCanCome(false);
}

bool Open(const Settings&, std::string& error) {
    std::fflush(stdout);
    std::fflush(stderr);
    state = State{};
    state.kind = OpenConsole();
    if (state.kind == ConsoleKind::None) {
        RestoreConsole();
        error = "standard output is no console";
        return false;
    }
    state.output = GetStdHandle(STD_OUTPUT_HANDLE);
    state.input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    state.inputIsConsole = state.input && state.input != INVALID_HANDLE_VALUE &&
                           GetConsoleMode(state.input, &mode);
    faultOutput = state.kind == ConsoleKind::Screen ? state.output : nullptr;
    session::ArmRestore(RestoreOnFault);
    // Keys are waited for only from a console's own input.
    SetKeysCanCome(state.inputIsConsole);
    if (state.kind != ConsoleKind::Screen) return true;
    ReadSize();
    Write(EnterScreen);
    return true;
}

void Loop() {
    while (!session::ProgramEnded()) {
        HANDLE handles[2] = {reinterpret_cast<HANDLE>(session::WakeHandle()), state.input};
        const DWORD count = state.inputIsConsole ? 2 : 1;
        // About one retrace while the screen is drawn; keys alone need no such pace.
        auto wait = std::chrono::milliseconds(state.kind == ConsoleKind::Screen ? 14 : 1000);
        if (state.keys.Waiting())
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      state.escapeDeadline - Clock::now()) +
                                      std::chrono::milliseconds(1));
        const DWORD woke =
            WaitForMultipleObjects(count, handles, FALSE, DWORD(std::max<int64_t>(wait.count(), 0)));
        session::ServiceRequests();
        bool resized = false;
        if (woke == WAIT_FAILED && count == 2) CloseInput();
        if (state.inputIsConsole) ReadInput(resized);
        if (state.keys.Waiting() && Clock::now() >= state.escapeDeadline) {
            std::vector<BiosKey> keys;
            state.keys.Flush(keys);
            for (const BiosKey& key : keys) PressKey(key);
        }
        if (state.kind != ConsoleKind::Screen) continue;
        if (resized) {
            const int columns = state.columns, rows = state.rows;
            ReadSize();
            resized = columns != state.columns || rows != state.rows;
        }
        if (player::TakeFrameToShow(state.incoming, state.serial)) {
            std::swap(state.incoming, state.latest);
            state.haveLatest = true;
        }
        const bool overlayChanged = player::TakeOverlay(state.overlay);
        if ((resized || overlayChanged) && state.drawnAnything) state.haveLatest = true;
        Present(resized || overlayChanged);
    }
}

void Close() {
    if (state.kind == ConsoleKind::Screen) Write(LeaveScreen);
    RestoreConsole();
    session::DisarmRestore();
    faultOutput = nullptr;
    SetKeysCanCome(false);
}

bool DrawsTheScreen() { return state.kind == ConsoleKind::Screen; }
bool Yes() { return true; }
const Presenter* InsteadOfTheConsole() { return &PlainPresenter(); }

constexpr Presenter Console{
    .name = "console",
    .instead = "the console",
    .Open = Open,
    .Present = Loop,
    .Close = Close,
    .TakesFrames = DrawsTheScreen,
    .ShowsTextScreens = DrawsTheScreen,
    .HoldsTheTerminal = Yes,
    .fallback = InsteadOfTheConsole,
};

}  // namespace

}  // namespace host::windows

namespace host {

const Presenter& TerminalPresenter() { return windows::Console; }

}  // namespace host
