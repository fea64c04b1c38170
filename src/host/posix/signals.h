#pragma once
#include <vector>

namespace host::posix {

// The signals the main thread answers: Ctrl-C, a resize, a stop and a continue, and every one
// whose default action ends the process and that is no fault of the program's.
const std::vector<int>& HandledSignals();

}  // namespace host::posix
