#pragma once
#include "host/contract.h"

// The connection as the host's own parts see it (the player's seeks take the hookup off and put
// it back; they run the program more than once).
namespace host {

// What Connect was given, and whether the host last said that keys can come.
const Hookup& ConnectedHookup();
bool HostKeysOpen();

// The program run once to its end on the calling thread.
ProgramResult RunProgramOnce(int (*program)());

}  // namespace host
