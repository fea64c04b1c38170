#pragma once
#include <string>

#include "kit/output.h"

// The row log (QUORVANE_ROWLOG): a line for every position query of the show, so that what the
// show was told can be set beside a recording of what was heard. Each line holds the system's
// monotonic clock in nanoseconds (CLOCK_MONOTONIC, as other programs on the machine stamp their
// recordings), the song position and the row, separated by blanks. Lines that begin with '#'
// note the output the kit opened ("# output RATE CHANNELS") and each stream it starts
// ("# stream").
namespace host::rowlog {

bool Open(const std::string& path, std::string& error);

// The observer that writes the log and hands everything it is told on to `next` (null: none).
const kit::MixObserver* Observer(const kit::MixObserver* next);

// Writes out the rest and closes the file; false, with one line, if it could not be written.
bool Close(std::string& error);

}  // namespace host::rowlog
