#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host/cp437.h"
#include "host/settings.h"
#include "host/terminal/terminfo.h"

// What the terminal can show, found from its environment (through libchafa's terminal database)
// and from its answers to a few queries at start-up.
namespace host::terminal {

// 24-bit, the 240 of the 256 beyond the 16, the 16 text colours, or none at all (the text screen
// in plain characters with reverse video for light backgrounds, the picture as ASCII shades).
enum class Colours : uint8_t { Direct, Indexed240, Indexed16, None };

struct Abilities {
    TerminalPicture picture = TerminalPicture::Symbols;  // never Auto
    Colours colours = Colours::Indexed16;
    int cellWidth = 0, cellHeight = 0;  // pixels; 0 where the terminal does not say
    Charset charset;                    // what characters it takes
};

// Asked once at start-up, in raw mode: a kitty graphics query (one pixel, not kept), the size of
// a cell in pixels, and the primary device attributes, which every terminal answers and answers
// last, so that they end the wait.
inline constexpr char Queries[] =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
    "\x1b[16t"
    "\x1b[c";

struct Answers {
    bool complete = false;  // the device attributes came
    bool sixel = false;     // they list sixel graphics (4)
    bool kitty = false;     // the graphics query was answered OK
    int cellWidth = 0, cellHeight = 0;
};

// Takes the answers out of `bytes` (appended to what an earlier call left unfinished in
// `partial`). Whatever is not an answer (keys typed meanwhile) goes to `keys`.
void ReadAnswers(std::string_view bytes, std::string& partial, Answers& answers, std::string& keys);

// `environment` as "NAME=value" entries. `asked` other than Auto is taken as it is. Otherwise
// kitty or sixel graphics where the terminal answered for them, or where its variables name one
// that has them and no multiplexer (tmux, screen) stands in between; else symbols. Symbols are in
// 24-bit colour when COLORTERM says so, else in 240 or 16 colours as the database has the
// terminal. The cell size comes from the window's size in pixels when the kernel knows it
// (`pixelWidth` by `pixelHeight` for `columns` by `rows`), else from the answers. Where the
// terminal's terminfo entry is known (`terminfoColours`, its colour count), it decides: no
// colours below 8 (a VT100), 240 from 256, else 16, or 240 where libchafa's database has more
// for the terminal than its entry (xterm's says 8); COLORTERM still asks for 24-bit colour.
Abilities DecideAbilities(const std::vector<std::string>& environment, TerminalPicture asked,
                          const Answers& answers, int columns, int rows, int pixelWidth,
                          int pixelHeight, int terminfoColours = TerminalUnknown);

// TERM=dumb: plain lines, no escape sequences.
bool DumbTerminal(std::string_view term);

}  // namespace host::terminal
