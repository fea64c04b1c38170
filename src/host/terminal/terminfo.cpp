#include "host/terminal/terminfo.h"

#include <unistd.h>

// term.h defines a macro for every capability's name: it is kept to this file.
#include <curses.h>
#include <term.h>

namespace host::terminal {

int TerminfoColours(const std::string& term) {
    if (term.empty()) return TerminalUnknown;
    int error = 0;
    if (setupterm(term.c_str(), STDOUT_FILENO, &error) != OK) return TerminalUnknown;
    const int colours = tigetnum(const_cast<char*>("colors"));
    del_curterm(cur_term);
    return colours > 0 ? colours : 0;
}

}  // namespace host::terminal
