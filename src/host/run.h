#pragma once
#include "host/settings.h"

namespace host {

// Runs `program` on the program thread while the calling (main) thread presents the machine's
// frames in the window or the terminal and feeds the key buffer. Handles SIGINT and SIGTERM,
// restores the terminal, writes the last text screen out as plain lines, and returns the
// program's exit code.
int Run(const Settings& settings, int (*program)());

// The program's entry on a native host: reads the port's settings, switches the stand-in PC on
// with the process's environment, command line and data directories (the current one, the
// program's own, share/quorvane beside its bin/, then `installedDataDir`) and runs `program`.
int Main(int argc, char** argv, const char* installedDataDir, int (*program)());

}  // namespace host
