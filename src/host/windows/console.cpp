/*
 * Switches the console to UTF-8 and virtual-terminal output with raw key input, and later puts
 * back what was there. The state found at opening is kept in one shared record, and an atomic flag
 * says whether it is waiting to be restored. Restoring uses that record, so the flag goes up only
 * after the record is complete. Standard output and standard input are judged separately, since
 * either may be redirected.
 */
#include "host/windows/console.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

namespace host::windows {

namespace {

// What OpenConsole found, to put back.
struct Saved {
    HANDLE input = nullptr, output = nullptr;
    DWORD inputMode = 0, outputMode = 0;
    UINT inputCodePage = 0, outputCodePage = 0;
    bool hasInput = false, hasOutput = false;
};
Saved saved;
std::atomic<bool> armed{false};

}  // namespace

ConsoleKind OpenConsole() {
    // Undoes an earlier opening first; otherwise the raw modes would be saved as the ones to put
    // back.
    RestoreConsole();
    saved = Saved{};
    saved.output = GetStdHandle(STD_OUTPUT_HANDLE);
    saved.input = GetStdHandle(STD_INPUT_HANDLE);
    saved.hasOutput = saved.output && saved.output != INVALID_HANDLE_VALUE &&
                      GetConsoleMode(saved.output, &saved.outputMode);
    saved.hasInput = saved.input && saved.input != INVALID_HANDLE_VALUE &&
                     GetConsoleMode(saved.input, &saved.inputMode);
    if (!saved.hasOutput && !saved.hasInput) return ConsoleKind::None;
    saved.inputCodePage = GetConsoleCP();
    saved.outputCodePage = GetConsoleOutputCP();
    // Armed before the first change, so a restore from another thread finds complete values.
    armed.store(true);
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);

    if (saved.hasInput) {
        DWORD raw = (saved.inputMode | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS) &
                    ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                           ENABLE_QUICK_EDIT_MODE | ENABLE_MOUSE_INPUT);
        // A console refuses the whole mode if it does not know one bit, so the second try drops
        // that bit.
        if (!SetConsoleMode(saved.input, raw | ENABLE_VIRTUAL_TERMINAL_INPUT))
            SetConsoleMode(saved.input, raw);
    }
    // Input may already be raw here, so RestoreConsole is still needed after None.
    if (!saved.hasOutput) return ConsoleKind::None;
    // Without the automatic return the last column wraps as a terminal's does, when the next
    // character comes.
    const DWORD screen =
        saved.outputMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    if (SetConsoleMode(saved.output, screen | DISABLE_NEWLINE_AUTO_RETURN) ||
        SetConsoleMode(saved.output, screen))
        return ConsoleKind::Screen;
    return ConsoleKind::Lines;
}

void RestoreConsole() {
    // The exchange lets one caller through, even when two threads restore at once.
    if (!armed.exchange(false)) return;
    if (saved.hasOutput) SetConsoleMode(saved.output, saved.outputMode);
    if (saved.hasInput) SetConsoleMode(saved.input, saved.inputMode);
    SetConsoleOutputCP(saved.outputCodePage);
    SetConsoleCP(saved.inputCodePage);
}

bool ConsoleSize(int& columns, int& rows) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return false;
    // The window's edges are inclusive: Left 0 and Right 79 make 80 columns.
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return columns > 0 && rows > 0;
}

}  // namespace host::windows
