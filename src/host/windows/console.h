#pragma once
#include <cstdint>

// The console the program was started from, as the terminal host uses a terminal: the text
// screens as character cells through virtual-terminal sequences where the console takes them
// (Windows 10 on), plain lines where it does not or where the output is no console at all, and
// the keys read raw.
namespace host::windows {

enum class ConsoleKind : uint8_t {
    None,    // standard output is no console (a file, a pipe, NUL): plain lines
    Lines,   // a console that takes no escape sequences: plain lines
    Screen,  // a console that takes virtual-terminal sequences
};

// Readies the console and says what standard output is. Output goes out in UTF-8, with the
// sequences where the console takes them. A console on standard input is read raw: each key at
// once, unechoed, Ctrl-C as a key rather than a break, special keys as escape sequences where
// the console gives them, and no selection with the mouse that would hold the output up.
// Everything it changes is put back by RestoreConsole.
ConsoleKind OpenConsole();

// Puts back the modes and code pages that OpenConsole changed; at once, from any thread (a
// console control handler), and a second call does nothing.
void RestoreConsole();

// The visible part of the console window in character cells; false without a console.
bool ConsoleSize(int& columns, int& rows);

}  // namespace host::windows
