#pragma once
#include "pc/clock.h"

namespace pc {

// Switches the stand-in PC on afresh: clock at 0, text mode 3, empty key buffer, DOS state
// cleared. The program does it once; tests do it before each case.
void ResetMachine(ClockKind kind);

}  // namespace pc
