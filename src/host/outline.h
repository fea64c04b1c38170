#pragma once
#include <cstdint>

#include "pc/frame.h"

// The show's outline as a run goes through it: when each of its phases began, in machine time,
// for a timeline (the page learns it from a silent run on the virtual clock). The host tells it
// of each published frame and each reported song position, on the program thread.
namespace host::outline {

enum Phase : int { Intro = 0, ScrollIn = 1, MainRun = 2, Finale = 3, End = 4, PhaseCount = 5 };

void Reset();
void NoteFrame(const pc::VisibleFrame& frame);
void NotePosition(uint16_t songPosition);
void NoteEnd();
// Machine time (ns) at which the phase began, -1 while the run has not reached it.
int64_t PhaseStart(Phase phase);

}  // namespace host::outline
