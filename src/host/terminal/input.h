#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host/keys.h"

namespace host {

// Turns the bytes a terminal sends into BIOS keys: escape sequences for the arrows and function
// keys, UTF-8 for characters beyond ASCII. Ctrl-C comes out as KeyBreak. The terminal's own
// reports (strings in ESC _, ESC P or ESC ], and answers in CSI) are never keys.
struct TerminalInput {
    std::string pending;  // the start of a sequence that may still be completed

    void Feed(std::string_view bytes, std::vector<BiosKey>& keys);
    // The input went quiet: what waits is taken as typed, so a lone ESC is the Esc key.
    void Flush(std::vector<BiosKey>& keys);
    bool Waiting() const { return !pending.empty(); }

  private:
    void Decode(std::vector<BiosKey>& keys, bool final);
};

}  // namespace host
