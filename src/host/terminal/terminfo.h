#pragma once
#include <string>

namespace host::terminal {

// The terminal's colour count as its terminfo entry gives it: 0 where the entry has none (a
// VT100), TerminalUnknown where there is no entry for `term`.
inline constexpr int TerminalUnknown = -1;
int TerminfoColours(const std::string& term);

}  // namespace host::terminal
