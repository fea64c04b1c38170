// Input Status #1 against the beam: 449 scan lines of 800 dots a frame, 400 of them shown; bit 0
// set through all of the blanking (lines 400 to 448), bit 3 through the vertical retrace (lines
// 412 and 413).
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace {

// The VGA's figures: a dot is 1 / 25,175,000 s, a line 800 dots, a frame 449 lines.
constexpr int64_t DotHz = 25'175'000, LineDots = 800, FrameDots = 449 * LineDots;

// Machine time 0 is the first dot of the shown area. The middle of a dot, so that a time rounded
// either way still falls inside it.
int64_t DotMiddle(int64_t frame, int64_t line, int64_t dot) {
    const int64_t halfDots = 2 * (frame * FrameDots + line * LineDots + dot) + 1;
    const int64_t perSecond = 2 * DotHz;
    return halfDots / perSecond * pc::NanosPerSecond +
           halfDots % perSecond * pc::NanosPerSecond / perSecond;
}

constexpr uint8_t Shown = 0, Blank = pc::StatusDisplayDisabled,
                  Retrace = pc::StatusDisplayDisabled | pc::StatusVerticalRetrace;

TEST(PcVgaStatus, BitsAtTheFirstAndLastDotOfEachInterval) {
    struct Interval {
        const char* name;
        int64_t firstLine, lastLine;
        uint8_t status;
    };
    // clang-format off
    constexpr Interval intervals[] = {
        {"shown lines",               0, 399, Shown},
        {"blanking before retrace", 400, 411, Blank},
        {"vertical retrace",        412, 413, Retrace},
        {"blanking after retrace",  414, 448, Blank},
    };
    // clang-format on
    // The last dot of line 448 and the first of the next frame's line 0 are a frame boundary;
    // frames far on show that the edges do not drift.
    constexpr int64_t frames[] = {0, 1, 2, 70, 70 * 3600, 70 * 3600 * 24 + 1};
    for (int64_t frame : frames) {
        for (const Interval& in : intervals) {
            SCOPED_TRACE(::testing::Message() << "frame " << frame << ", " << in.name);
            EXPECT_EQ(pc::StatusAt(DotMiddle(frame, in.firstLine, 0)), in.status)
                << "first dot of line " << in.firstLine;
            EXPECT_EQ(pc::StatusAt(DotMiddle(frame, in.lastLine, LineDots - 1)), in.status)
                << "last dot of line " << in.lastLine;
        }
    }
}

// A program that keeps reading the port sees each change once, at the scan line where it
// happens, in the order of the beam.
TEST(PcVgaStatus, ReadsOfThePortWalkTheEdgesInOrder) {
    pc::ResetMachine(pc::ClockKind::Virtual);
    ASSERT_EQ(pc::InByte(pc::PortInputStatus), Shown);
    std::vector<std::pair<uint8_t, int64_t>> changes;  // status, scan line of the frame
    uint8_t last = Shown;
    for (int reads = 0; changes.size() < 12 && reads < 1000; ++reads) {
        const uint8_t status = pc::InByte(pc::PortInputStatus);
        if (status == last) continue;
        last = status;
        const int64_t t = pc::MachineTime();
        const int64_t dot = (t * DotHz + pc::NanosPerSecond / 2) / pc::NanosPerSecond;
        changes.emplace_back(status, dot % FrameDots / LineDots);
    }
    const std::vector<std::pair<uint8_t, int64_t>> frame = {
        {Blank, 400}, {Retrace, 412}, {Blank, 414}, {Shown, 0}};
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(int(changes[i].first), int(frame[i % 4].first));
        EXPECT_EQ(changes[i].second, frame[i % 4].second);
    }
    EXPECT_EQ(pc::FrameNumberAt(pc::MachineTime()), 2);  // three frames, from before retrace 0
}

}  // namespace
