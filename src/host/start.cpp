/*
 * Turns the process's environment, arguments and settings into one record of inputs, keeps that
 * record for the life of the process, and switches the machine on from it, so a later run can be
 * repeated from the same values.
 */
#include "host/start.h"

#include "host/platform.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/random.h"

namespace host {

namespace {
MachineInputs started;
}

void SwitchOnMachine(const MachineInputs& inputs, pc::ClockKind clock) {
    pc::ResetMachine(clock);
    pc::SetEnvironment(inputs.environment);
    pc::SetCommandLine(inputs.commandLine);
    pc::SetDataDirectories(inputs.dataDirectories);
    pc::SetFixedSeed(inputs.seed);
    // Keys go in as listed, not sorted by time: "2:a,1:b" schedules the press at 2,000,000,000 ns
    // before the one at 1,000,000,000.
    for (const KeyPress& k : inputs.keys) pc::ScheduleKey(k.when, k.ascii, k.scan);
}

const MachineInputs& StartedInputs() { return started; }

MachineInputs InputsOf(int argc, const char* const* argv, std::vector<std::string> dataDirectories,
                       const Settings& settings) {
    MachineInputs inputs;
    inputs.clock = settings.clock;
    inputs.environment = platform::EnvironmentEntries();
    // Starts at 1 to skip the program name; an argc of 0 or 1 leaves the command line empty.
    for (int i = 1; i < argc; ++i) inputs.commandLine.emplace_back(argv[i]);
    inputs.dataDirectories = std::move(dataDirectories);
    inputs.seed = settings.seed;
    inputs.keys = settings.keys;
    return inputs;
}

bool StartMachine(int argc, const char* const* argv, const DisplayProbes& probes,
                  std::vector<std::string> dataDirectories, Settings& settings,
                  std::string& error) {
    if (!ReadSettings(ProcessEnvironment, probes, settings, error)) return false;

    // Stored only once the settings have read, so a refused setting leaves the earlier inputs in
    // place.
    started = InputsOf(argc, argv, std::move(dataDirectories), settings);
    SwitchOnMachine(started, started.clock);
    return true;
}

}  // namespace host
