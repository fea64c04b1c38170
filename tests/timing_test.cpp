// The speed meter and the tick stopwatch on the virtual clock.
#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/text.h"
#include "show/timing.h"

namespace {

class Timing : public ::testing::Test {
  protected:
    void SetUp() override { pc::ResetMachine(pc::ClockKind::Virtual); }
};

TEST_F(Timing, TickCountRunsAtTheBiosRate) {
    EXPECT_EQ(pc::TickCountAt(0), 0u);
    // One tick is 65536 / 1193182 s.
    EXPECT_EQ(pc::TickCountAt(54'925'000), 0u);
    EXPECT_EQ(pc::TickCountAt(54'926'000), 1u);
    EXPECT_EQ(pc::TickCountAt(3600 * pc::NanosPerSecond), 65'543u);
    pc::WaitUntil(3600 * pc::NanosPerSecond);
    EXPECT_EQ(show::ReadTickCount(), 65'543);
}

TEST_F(Timing, SpeedMeterLineAndValue) {
    const uint16_t speed = show::MeasureSpeed();
    // The virtual clock makes about 55,000 passes a tick (two word reads a pass).
    EXPECT_GE(speed, 26);
    EXPECT_LE(speed, 48);
    // It ends in a fresh text mode with the cursor on the second line.
    EXPECT_EQ(pc::textScreen.cursorRow, 2);
    EXPECT_EQ(pc::textScreen.cursorColumn, 1);
    EXPECT_EQ(pc::PeekText(1, 1).character, ' ');
}

TEST_F(Timing, SpeedMeterScreenLineBeforeTheModeSet) {
    // Catch the screen as the last window left it.
    static std::array<pc::TextCell, 160> lastLine;
    pc::SetTextLeaveHook([] {
        std::copy(pc::textScreen.cells.begin(), pc::textScreen.cells.begin() + 160,
                  lastLine.begin());
    });
    show::MeasureSpeed();
    // Column 1: a red block; columns 2..3: the tick number 10 in cyan over the bar.
    EXPECT_EQ(lastLine[0].character, 219);
    EXPECT_EQ(lastLine[0].attribute & 0x0F, 4);
    EXPECT_EQ(lastLine[1].character, '1');
    EXPECT_EQ(lastLine[2].character, '0');
    EXPECT_EQ(lastLine[1].attribute & 0x0F, 3);
    int blocks = 0;
    while (blocks < 80 && (blocks < 3 || lastLine[size_t(blocks)].character == 219)) ++blocks;
    // The last window counts a whole tick: its bar and value follow from the same passes.
    std::string shown;
    for (int c = blocks + 6; c < 80 && lastLine[size_t(c)].character != ' '; ++c)
        shown += char(lastLine[size_t(c)].character);
    for (int c = blocks; c < blocks + 6; ++c) EXPECT_EQ(lastLine[size_t(c)].character, ' ');
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(lastLine[size_t(blocks + 6)].attribute & 0x0F, 3);
    EXPECT_NEAR(std::stoi(shown) * 1350.0 / 2000.0, blocks, 1.0);
    // The two spaces past column 80 land at the start of row 2.
    EXPECT_EQ(lastLine[80].character, ' ');
}

TEST_F(Timing, WaitTwentyTenthsEnds37TicksAfterTheEdge) {
    pc::WaitUntil(12'345'678);
    show::WaitTenths(20);
    const int32_t end = show::ReadTickCount();
    EXPECT_EQ(end - show::tickStart, 37);
    // tickStart is the first count after an edge: 12.3 ms is in tick 0, so 1.
    EXPECT_EQ(show::tickStart, 1);
}

TEST_F(Timing, WaitTenthsWithZeroOrLessReturnsAtTheNextEdge) {
    for (int32_t n : {0, -5}) {
        SCOPED_TRACE(n);
        const int32_t before = show::ReadTickCount();
        show::WaitTenths(n);
        EXPECT_EQ(show::ReadTickCount(), before + 1);
    }
}

}  // namespace
