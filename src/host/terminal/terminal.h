#pragma once
#include "host/settings.h"
#include "host/terminal/input.h"

// The terminal presenter: the text screen live in ANSI colours, exact cells centred in the
// terminal; the Mode X picture through libchafa at the terminal's size (symbols, sixels or kitty
// images); raw keys from standard input.
namespace host::terminal {

// Puts the screen back as the terminal had it: attributes, the cursor and its shape, line wrap,
// the main screen.
inline constexpr char LeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[0 q\x1b[?7h\x1b[?1049l";

enum class Output : uint8_t {
    Screen,     // the screens drawn with escape sequences
    PlainLines  // a terminal that takes no escape sequences (TERM=dumb): only keys are read,
                // the text screens are written out as lines elsewhere
};

// Takes over the terminal (raw input; for Screen the alternate screen, after asking the
// terminal what it can show); standard output must be a terminal.
void Open(Output output, TerminalPicture picture);
// Presents frames and reads keys until the program thread has ended.
void Loop();
// Gives the terminal back as it was.
void Close();
// The terminal stopped reading: what was left to write by Close was dropped, and nothing more
// should be written to it.
bool Stalled();

}  // namespace host::terminal
