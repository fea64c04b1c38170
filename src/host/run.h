#pragma once
#include "host/settings.h"

namespace host {

// Runs `program` on the program thread while the calling (main) thread presents the machine's
// frames in the window or the terminal and feeds the key buffer. Handles SIGINT and SIGTERM,
// restores the terminal, writes the last text screen out as plain lines, and returns the
// program's exit code.
int Run(const Settings& settings, int (*program)());

}  // namespace host
