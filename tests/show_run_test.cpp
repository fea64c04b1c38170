// The whole show on the virtual clock, in-process on the stand-in PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "kit/kit.h"
#include "pc/dos.h"
#include "pc/frame.h"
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
