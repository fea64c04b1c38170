// The machine's two clocks in the figures of the hardware, worked out by hand: the VGA's
// 25.175 MHz dot clock, 800 dots a line and 449 lines a frame (70.086 Hz, 14,268,123.1 ns a
// frame, the retrace from line 412); the 8253 at 1,193,182 Hz, 65,536 cycles a BIOS tick
// (54,925,401.2 ns).
#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/clock.h"

namespace {

TEST(PcClock, TheFiguresOfTheHardware) {
    EXPECT_EQ(pc::DotClockHz, 25'175'000);
    EXPECT_EQ(pc::DotsPerLine, 800);
    EXPECT_EQ(pc::LinesPerFrame, 449);
    EXPECT_EQ(pc::DotsPerFrame, 359'200);
    EXPECT_NEAR(pc::RetraceHz, 70.086, 0.0005);
    EXPECT_EQ(pc::TimerHz, 1'193'182);
    EXPECT_EQ(pc::TimerCyclesPerTick, 65'536);
}

TEST(PcClock, RetracesBeginEveryFourteenAndAQuarterMilliseconds) {
    struct Case {
        int64_t frame, start;  // ns, rounded down
    };
    constexpr Case cases[] = {
        {0, 13'092'353},  // line 412 of the first frame: 329,600 dots
        {1, 27'360'476},  // a frame later: 14,268,123 ns on
        {70, 1'011'860'973},
        {70'086, 1'000'008'770'605},  // 70,086 frames: a thousand seconds and 8.8 ms
        {252'310, 3'600'003'241'310},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(pc::FrameStartTime(c.frame), c.start);
        EXPECT_EQ(pc::FrameNumberAt(c.start), c.frame);
        EXPECT_EQ(pc::FrameNumberAt(c.start - 1), c.frame - 1);
    }
    EXPECT_EQ(pc::FrameNumberAt(3600 * pc::NanosPerSecond), 252'309);  // an hour
}

TEST(PcClock, TicksComeEveryFiftyFiveMilliseconds) {
    struct Case {
        int64_t at;
        uint32_t ticks;
    };
    constexpr Case cases[] = {
        {54'925'401, 0},  // 65,536 cycles end at 54,925,401.15 ns
        {54'925'402, 1},
        {109'850'802, 1},
        {109'850'803, 2},
        {1'000'000'000, 18},                       // 18.2065 a second
        {86'400 * pc::NanosPerSecond, 1'573'042},  // a day
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(pc::TickCountAt(c.at), c.ticks);
    }
}

}  // namespace
