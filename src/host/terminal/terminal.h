#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host/keys.h"

// The terminal presenter: the text screen live in ANSI colours (a coarse picture of Mode X in
// half blocks), and raw keys from standard input.
namespace host {

// Turns the bytes a terminal sends into BIOS keys: escape sequences for the arrows and function
// keys, UTF-8 for characters beyond ASCII. Ctrl-C comes out as KeyBreak.
struct TerminalInput {
    std::string pending;  // the start of a sequence that may still be completed

    void Feed(std::string_view bytes, std::vector<BiosKey>& keys);
    // The input went quiet: what waits is taken as typed, so a lone ESC is the Esc key.
    void Flush(std::vector<BiosKey>& keys);
    bool Waiting() const { return !pending.empty(); }

  private:
    void Decode(std::vector<BiosKey>& keys, bool final);
};

namespace terminal {

// Puts the screen back as the terminal had it: attributes, the cursor and its shape, line wrap,
// the main screen.
inline constexpr char LeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[0 q\x1b[?7h\x1b[?1049l";

// Takes over the terminal (raw input, the alternate screen); standard output must be one.
void Open();
// Presents frames and reads keys until the program thread has ended.
void Loop();
// Gives the terminal back as it was.
void Close();

}  // namespace terminal

}  // namespace host
