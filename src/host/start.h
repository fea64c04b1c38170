#pragma once
#include <string>
#include <vector>

#include "host/settings.h"

// What every host does before the program runs: reads the port's settings and switches the
// stand-in PC on with the program's inputs.
namespace host {

// Reads the port's settings from the process environment (`probes` decide the default display)
// and, when every one reads, switches the machine on: its clock, the process environment, the
// command line (argv[1] onwards), the data directories in the order given, the seed and the
// scheduled keys. On a setting that does not read, returns false with its one line in `error`
// and leaves the machine alone.
bool StartMachine(int argc, const char* const* argv, const DisplayProbes& probes,
                  std::vector<std::string> dataDirectories, Settings& settings, std::string& error);

}  // namespace host
