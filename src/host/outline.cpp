#include "host/outline.h"

#include <array>

#include "pc/clock.h"
#include "pc/vga.h"

namespace host::outline {

namespace {

// The picture goes up with the display starting at line 200 of video memory (80 bytes a line),
// where the tunnel lies; the scroll-in brings the start to line 0; the main run ends when the
// music reaches song position 6.
constexpr uint16_t PictureStart = 200 * 80;
constexpr uint16_t FinalePosition = 6;

std::array<int64_t, PhaseCount> starts = [] {
    std::array<int64_t, PhaseCount> none{};
    none.fill(-1);
    return none;
}();

void Reach(Phase phase, int64_t when) {
    if (starts[phase] < 0) starts[phase] = when;
}

}  // namespace

void Reset() { starts.fill(-1); }

void NoteFrame(const pc::VisibleFrame& frame) {
    if (frame.kind != pc::FrameKind::Graphics) return;
    const int64_t when = pc::FrameStartTime(frame.frameNumber);
    Reach(Intro, when);
    const uint16_t start = pc::DisplayStart();
    if (start < PictureStart && starts[Intro] >= 0) Reach(ScrollIn, when);
    if (start == 0 && starts[ScrollIn] >= 0) Reach(MainRun, when);
}

void NotePosition(uint16_t songPosition) {
    if (songPosition >= FinalePosition && starts[MainRun] >= 0) Reach(Finale, pc::MachineTime());
}

void NoteEnd() { Reach(End, pc::MachineTime()); }

int64_t PhaseStart(Phase phase) { return phase >= 0 && phase < PhaseCount ? starts[phase] : -1; }

}  // namespace host::outline
