// The whole show on the virtual clock, in-process on the stand-in PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "kit/kit.h"
#include "kit/output.h"
#include "pc/dos.h"
#include "pc/frame.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "pc/text.h"
#include "show/startup.h"
#include "show/timeline.h"
#include "sound/sound.h"

namespace {

struct Course {
    uint16_t lastPosition = 0;
    int64_t firstFrameAtSix = -1;  // the first frame whose music is at song position 6
    int64_t flashFrame = -1;       // the first frame of the finale's white flash
    int64_t frames = 0;
};
Course course;

void Follow(const pc::VisibleFrame& frame) {
    ++course.frames;
    if (frame.kind == pc::FrameKind::Graphics && sound::musicInfo) {
        const uint16_t position = sound::musicInfo->songPosition;
        course.lastPosition = std::max(course.lastPosition, position);
        if (position >= 6 && course.firstFrameAtSix < 0) course.firstFrameAtSix = frame.frameNumber;
        if (course.flashFrame < 0 && frame.dac[0] > 0) course.flashFrame = frame.frameNumber;
    }
}

TEST(ShowRun, PlaysTheComposedMusicToTheFinaleAndEndsByItself) {
    pc::ResetMachine(pc::ClockKind::Virtual);
    pc::SetDataDirectories({QUORVANE_BUILD_DIR});
    pc::SetEnvironment({"ULTRASND=220,1,1,5,5"});
    pc::SetCommandLine({});
    pc::SetFixedSeed(7);
    course = Course{};
    pc::SetPublishHook(&Follow);
    const int status = show::Program();
    pc::SetPublishHook(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(course.lastPosition, 6);
    // The main run ends on the frame that sees position 6; the flash follows at once.
    ASSERT_GE(course.firstFrameAtSix, 0);
    EXPECT_GE(course.flashFrame, course.firstFrameAtSix);
    EXPECT_LE(course.flashFrame - course.firstFrameAtSix, 2);
    // Six patterns of 7.68 s, the start-up, and the finale's flash, two seconds and wipe.
    const double seconds = double(pc::MachineTime()) / 1e9;
    EXPECT_GT(seconds, 6 * 7.68 + 3.0);
    EXPECT_LT(seconds, 6 * 7.68 + 6.0);
    // Only the closing lines are left on the screen.
    std::array<char, pc::TextColumns + 1> row{};
    EXPECT_EQ(pc::RowText(1, row), "");
    EXPECT_EQ(pc::RowText(2, row), "\xFE Closing QX Sound System  2.00 \xFE");
    for (int r = 3; r <= pc::TextRows; ++r) EXPECT_EQ(pc::RowText(r, row), "") << r;
}

}  // namespace

namespace {

// A digest of everything a run shows and plays: each frame's pixels and the whole mix.
uint64_t runDigest = 0;
void Mix(uint64_t value) { runDigest = (runDigest ^ value) * 0x100000001B3ull; }

void DigestFrame(const pc::VisibleFrame& frame) {
    Mix(uint64_t(frame.kind));
    if (frame.kind != pc::FrameKind::Graphics) return;
    for (int y = 0; y < pc::FrameHeight; y += 3)
        for (int x = 0; x < pc::FrameWidth; ++x) Mix(pc::ScreenPixelRgb(frame, x, y));
}

uint64_t DigestOfARun() {
    static const kit::MixObserver digestMix{
        .Mixed = [](int64_t, int64_t, const int16_t* frames, size_t count, int, int channels) {
            for (size_t i = 0; i < count * size_t(channels); ++i) Mix(uint16_t(frames[i]));
        }};
    runDigest = 0xCBF29CE484222325ull;
    pc::ResetMachine(pc::ClockKind::Virtual);
    pc::SetDataDirectories({QUORVANE_BUILD_DIR});
    pc::SetEnvironment({"ULTRASND=220,1,1,5,5"});
    pc::SetCommandLine({});
    pc::SetFixedSeed(11);
    pc::ScheduleKey(20 * pc::NanosPerSecond, 'x', 0x2D);
    kit::SetMixObserver(&digestMix);
    pc::SetPublishHook(&DigestFrame);
    EXPECT_EQ(show::Program(), 0);
    pc::SetPublishHook(nullptr);
    kit::SetMixObserver(nullptr);
    return runDigest;
}

// Ends the run at the retrace of frame 2000, in the main run, as a seek does.
void QuitInTheMainRun(const pc::VisibleFrame& frame) {
    if (frame.frameNumber == 2000) pc::RequestQuit(0);
}

// A seek ends the show where it stands and runs it again in the same process: what the first run
// left behind, whole or cut short, must not change the next.
TEST(ShowRun, ARunRepeatedInTheSameProcessShowsAndPlaysTheSame) {
    const uint64_t first = DigestOfARun();
    EXPECT_EQ(DigestOfARun(), first);
    pc::ResetMachine(pc::ClockKind::Virtual);
    pc::SetDataDirectories({QUORVANE_BUILD_DIR});
    pc::SetEnvironment({"ULTRASND=220,1,1,5,5"});
    pc::SetCommandLine({});
    pc::SetPublishHook(&QuitInTheMainRun);
    show::Program();
    pc::SetPublishHook(nullptr);
    EXPECT_EQ(DigestOfARun(), first);
}

}  // namespace
