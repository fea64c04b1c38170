#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// What the native run needs of the operating system, said once for each system it runs on
// (src/host/posix/ here).
namespace host::platform {

// Standard input, output or error that is closed is opened on the null device, before anything
// else is opened: otherwise the next file opened would take its number and the console text
// would land in it.
void KeepStandardDescriptorsOpen();

bool OutputIsTerminal();  // standard output
bool ErrorIsTerminal();   // standard error
// Standard output is a terminal that takes the screen (not one that takes no escape sequences,
// TERM=dumb): not a log.
bool OutputIsScreen();

// The directory the program's own executable lies in; empty when it cannot be found.
std::string ProgramDirectory();

// The real clock's sleep: until the moment, as soon after it as the machine allows.
void SleepPrecisely(std::chrono::steady_clock::time_point deadline);

// Starts `body` on a thread that leaves the signals to the main thread (so that a signal never
// interrupts the show's own waits), as do the threads it starts in turn (the audio device's).
std::thread StartProgramThread(std::function<void()> body);

}  // namespace host::platform
