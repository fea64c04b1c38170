/*
 * Gathers the settings, environment, command line and data directories and hands them to the
 * machine, settings first, so that one which does not read returns before any call into the
 * machine.
 */
#include "host/start.h"

#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/random.h"

extern char** environ;

namespace host {

bool StartMachine(int argc, const char* const* argv, const DisplayProbes& probes,
                  std::vector<std::string> dataDirectories, Settings& settings,
                  std::string& error) {
    if (!ReadSettings(ProcessEnvironment, probes, settings, error)) return false;

    // `clock` is already resolved here: virtual when recording without QUORVANE_CLOCK, else real
    // or as named.
    pc::ResetMachine(settings.clock);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    pc::SetEnvironment(std::move(env));
    std::vector<std::string> params;
    for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
    pc::SetCommandLine(std::move(params));
    pc::SetDataDirectories(std::move(dataDirectories));

    pc::SetFixedSeed(settings.seed);
    for (const KeyPress& k : settings.keys) pc::ScheduleKey(k.when, k.ascii, k.scan);
    return true;
}

}  // namespace host
