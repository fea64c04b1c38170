#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/settings.h"
#include "pc/clock.h"

// What every host does before the program runs: reads the port's settings and switches the
// stand-in PC on with the program's inputs.
namespace host {

// Everything the machine is switched on with: a run is repeated from its start with the same.
struct MachineInputs {
    pc::ClockKind clock = pc::ClockKind::Real;
    std::vector<std::string> environment;  // "NAME=value"
    std::vector<std::string> commandLine;  // from the first parameter on
    std::vector<std::string> dataDirectories;
    std::optional<uint32_t> seed;
    std::vector<KeyPress> keys;  // scheduled, in machine time
};

// The inputs of a run of this process: its environment, the command line from argv[1] on (argc
// of them in all), the data directories, and the settings' clock, seed and keys.
MachineInputs InputsOf(int argc, const char* const* argv, std::vector<std::string> dataDirectories,
                       const Settings& settings);

// Switches the machine on afresh on `clock` with `inputs` (their own clock kind is the run's).
void SwitchOnMachine(const MachineInputs& inputs, pc::ClockKind clock);

// The inputs of the run now switched on (the player's seeks repeat it).
const MachineInputs& StartedInputs();

// Reads the port's settings from the process environment (`probes` decide the default display)
// and, when every one reads, switches the machine on: its clock, the process environment, the
// command line (argv[1] onwards), the data directories in the order given, the seed and the
// scheduled keys. On a setting that does not read, returns false with its one line in `error`
// and leaves the machine alone.
bool StartMachine(int argc, const char* const* argv, const DisplayProbes& probes,
                  std::vector<std::string> dataDirectories, Settings& settings, std::string& error);

}  // namespace host
