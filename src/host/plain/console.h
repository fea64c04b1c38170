#pragma once
#include <array>
#include <string>

#include "pc/text.h"

// The plain console: the text screen written out as lines of UTF-8, for a log or for the
// terminal once the show's own display is gone.
namespace host {

using TextCells = std::array<pc::TextCell, pc::TextColumns * pc::TextRows>;

// The screen as lines, each ending in '\n': blanks at the end of a line and blank lines at the
// end of the screen dropped, so an empty screen gives "".
std::string PlainTextLines(const TextCells& cells);

// Writes the text screen to standard output when it shows text that was not written out last
// time (a screen is written once however often it is left). Call on the thread that owns the
// machine.
void WriteTextScreenOnce();

// Forgets what was written last (tests).
void ResetPlainConsole();

}  // namespace host
