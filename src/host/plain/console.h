#pragma once
#include <array>
#include <string>

#include "host/cp437.h"
#include "pc/text.h"

// The plain console: the text screen written out as lines of UTF-8, for a log or for the
// terminal once the show's own display is gone.
namespace host {

using TextCells = std::array<pc::TextCell, pc::TextColumns * pc::TextRows>;

// The screen as lines, each ending in '\n': blanks at the end of a line and blank lines at the
// end of the screen dropped, so an empty screen gives "". In UTF-8, or in the characters of
// `charset`.
std::string PlainTextLines(const TextCells& cells, const Charset& charset = Charset::Utf8());

// Writes the text screen to standard output when it shows text that was not written out last
// time (a screen is written once however often it is left): in UTF-8 for a log, in the locale's
// characters on a terminal. Call on the thread that owns the machine.
void WriteTextScreenOnce();

// Forgets what was written last (tests).
void ResetPlainConsole();

}  // namespace host
