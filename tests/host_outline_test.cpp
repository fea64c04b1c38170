// The show's outline, as a timeline learns it from a silent run on the virtual clock.
#include "host/outline.h"

#include <gtest/gtest.h>

#include "kit/output.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "show/startup.h"

namespace {

TEST(HostOutline, ARunMarksItsPhasesInOrder) {
    using namespace host::outline;
    static const kit::MixObserver positions{
        .PositionReported = [](uint16_t position, uint16_t) { NotePosition(position); }};
    Reset();
    for (int p = 0; p < PhaseCount; ++p) EXPECT_EQ(PhaseStart(Phase(p)), -1);
    pc::ResetMachine(pc::ClockKind::Virtual);
    pc::SetDataDirectories({QUORVANE_BUILD_DIR});
    pc::SetEnvironment({"ULTRASND=220,1,1,5,5"});
    pc::SetCommandLine({});
    pc::SetFixedSeed(5);
    kit::SetMixObserver(&positions);
    pc::SetPublishHook([](const pc::VisibleFrame& frame) { NoteFrame(frame); });
    EXPECT_EQ(show::Program(), 0);
    NoteEnd();
    pc::SetPublishHook(nullptr);
    kit::SetMixObserver(nullptr);
    // The picture after the speed bar's ten ticks and the banner; the scroll-in after the first
    // pattern (64 rows of 0.12 s); its 51 frames, each of one or two retraces; the finale at song
    // position 6, six patterns in; the end after the finale's flash, two seconds and the wipe.
    const double seconds[] = {PhaseStart(Intro) / 1e9, PhaseStart(ScrollIn) / 1e9,
                              PhaseStart(MainRun) / 1e9, PhaseStart(Finale) / 1e9,
                              PhaseStart(End) / 1e9};
    EXPECT_GT(seconds[0], 0.5);
    EXPECT_LT(seconds[0], 1.5);
    EXPECT_NEAR(seconds[1] - seconds[0], 7.68, 0.2);
    EXPECT_GE(seconds[2] - seconds[1], 51 / 70.086 - 0.02);
    EXPECT_LE(seconds[2] - seconds[1], 2 * 51 / 70.086 + 0.02);
    EXPECT_NEAR(seconds[3] - seconds[0], 6 * 7.68, 0.2);
    EXPECT_GT(seconds[4] - seconds[3], 2.0);
    EXPECT_LT(seconds[4] - seconds[3], 6.0);
}

}  // namespace
