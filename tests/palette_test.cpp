// Palette operations on the stand-in DAC.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "display/modex.h"
#include "display/palette.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace {

using display::PaletteBuffer;
using display::PaletteEntry;

// One DAC entry as three six-bit levels; the defaulted comparison lets whole colours go into
// EXPECT_EQ.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
// Reads the DAC's memory directly, not through the data port, so a check never moves the read
// index or phase that some tests compare afterwards.
Rgb Dac(int i) {
    return {pc::vga.dac[size_t(3 * i)], pc::vga.dac[size_t(3 * i + 1)],
            pc::vga.dac[size_t(3 * i + 2)]};
}
// GoogleTest finds this by argument-dependent lookup when a comparison fails. The casts to int
// matter, since a uint8_t would be streamed as a character.
void PrintTo(const Rgb& c, std::ostream* os) {
    *os << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

class Palette : public ::testing::Test {
  protected:
    // Several tests also call this by hand, between cases, to get back to a known DAC and an empty
    // buffer. The palette is written last, so it stands whatever the steps before it leave in the
    // DAC.
    void SetUp() override {
        pc::ResetMachine(pc::ClockKind::Virtual);
        display::InitModeX();
        // The buffer is global and outlives a test, so entries captured by an earlier case must be
        // cleared.
        PaletteBuffer = {};
        // A recognisable palette: entry i holds (i mod 64, i / 4, 63 - i mod 64).
        for (int i = 0; i < 256; ++i)
            display::SetPaletteEntry(uint8_t(i), uint8_t(i % 64), uint8_t(i / 4),
                                     uint8_t(63 - i % 64));
    }
    // Must stay in step with the formula in SetUp. Red and green together identify an entry: 100
    // is (36, 25, 27) and 164 is (36, 41, 27), so an entry that moved to the wrong place cannot
    // pass for the right one.
    static Rgb Original(int i) { return {uint8_t(i % 64), uint8_t(i / 4), uint8_t(63 - i % 64)}; }
};

TEST_F(Palette, DacAutoIncrementsAndKeepsSixBits) {
    // The index is set once for nine data bytes, so entries 255 and 0 are reached by the automatic
    // step after each third byte. Of 0xFF the low six bits stay, which gives 63.
    pc::OutByte(0x3C8, 254);
    for (uint8_t v : {1, 2, 3, 4, 5, 0xFF, 7, 8, 9}) pc::OutByte(0x3C9, v);
    EXPECT_EQ(Dac(254), (Rgb{1, 2, 3}));
    EXPECT_EQ(Dac(255), (Rgb{4, 5, 63}));
    EXPECT_EQ(Dac(0), (Rgb{7, 8, 9}));  // the index wraps after 255
    uint8_t r, g, b;
    display::GetPaletteEntry(255, r, g, b);
    EXPECT_EQ((Rgb{r, g, b}), (Rgb{4, 5, 63}));
}

// A burst through the data port is the same as that many single transfers: the same levels, the
// indices and sub-indices left at the same place (wrapping after entry 255), and of what a port
// access changes besides, the same: a write forgets the last status read, a read does not.
TEST_F(Palette, DacBurstsMatchSingleTransfers) {
    struct Case {
        // The phase is the component the next transfer touches: 0 red, 1 green, 2 blue.
        uint8_t index, phase;
        size_t count;
    };
    // {250, 2, 30} starts at the blue of 250 and ends at entry 4, phase 2: 250 * 3 + 2 + 30 = 782,
    // less the 768 bytes of the table leaves 14 = 4 * 3 + 2. The count of 1000 passes over the
    // first 232 bytes twice, and the count of 0 must leave everything as it was.
    constexpr Case cases[] = {{0, 0, 768}, {1, 0, 765}, {250, 2, 30}, {255, 1, 5},
                              {10, 0, 0},  {7, 1, 1},   {0, 0, 1000}};
    std::vector<uint8_t> values(1000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(i * 37 + 11);  // over 63 too
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "from " << int(c.index) << "." << int(c.phase) << ", " << c.count);
        // The indices and phases are set after SetUp, whose own palette writes would otherwise
        // move them. The status is set to a known value so that a write forgetting it shows.
        auto start = [&] {
            SetUp();
            pc::vga.dacReadIndex = pc::vga.dacWriteIndex = c.index;
            pc::vga.dacReadPhase = pc::vga.dacWritePhase = c.phase;
            pc::vga.lastStatus = pc::StatusVerticalRetrace;
        };
        start();
        std::vector<uint8_t> readOne(c.count);
        for (uint8_t& v : readOne) v = pc::InByte(pc::PortDacData);
        // Noted between the reads and the writes, because the writes change the status too.
        const uint8_t readStatus = pc::vga.lastStatus;
        for (size_t i = 0; i < c.count; ++i) pc::OutByte(pc::PortDacData, values[i]);
        // The next start() resets pc::vga, so the outcome of the single transfers has to be kept
        // as a copy.
        const auto one = std::make_unique<pc::VgaState>(pc::vga);

        start();
        std::vector<uint8_t> readBurst(c.count);
        // Reading comes before writing, as in the single transfers, so both runs read the starting
        // palette and not the new values.
        pc::ReadDacBlock(readBurst.data(), c.count);
        EXPECT_EQ(pc::vga.lastStatus, readStatus);
        pc::WriteDacBlock(values.data(), c.count);
        EXPECT_EQ(readBurst, readOne);
        EXPECT_EQ(pc::vga.dac, one->dac);
        EXPECT_EQ(pc::vga.dacReadIndex, one->dacReadIndex);
        EXPECT_EQ(pc::vga.dacReadPhase, one->dacReadPhase);
        EXPECT_EQ(pc::vga.dacWriteIndex, one->dacWriteIndex);
        EXPECT_EQ(pc::vga.dacWritePhase, one->dacWritePhase);
        EXPECT_EQ(pc::vga.lastStatus, one->lastStatus);
    }
}

TEST_F(Palette, CaptureBlackensEntryZeroOnly) {
    display::CapturePalette();
    // Entry 0 started as (0, 0, 63), so black here is the work of the capture.
    EXPECT_EQ(Dac(0), (Rgb{0, 0, 0}));
    for (int i = 1; i < 256; ++i) {
        ASSERT_EQ(Dac(i), Original(i)) << i;
        ASSERT_EQ((Rgb{PaletteBuffer[size_t(i)].red, PaletteBuffer[size_t(i)].green,
                       PaletteBuffer[size_t(i)].blue}),
                  Original(i));
    }
    // Where reading entries 1..255 and writing all 256 leave the DAC: both indices at entry 0.
    EXPECT_EQ(pc::vga.dacReadIndex, 0);
    EXPECT_EQ(pc::vga.dacReadPhase, 0);
    EXPECT_EQ(pc::vga.dacWriteIndex, 0);
    EXPECT_EQ(pc::vga.dacWritePhase, 0);
}

TEST_F(Palette, RotationMovesTheRangeByFirstPlusOffset) {
    struct Case {
        int16_t offset;
        int places;
    };
    // The range has 225 entries and the shift is (31 + offset) mod 225. Offset 6 moves by 37, so
    // entry 31 takes 68; offset 194 makes 225, a full turn that changes nothing.
    for (const Case c : {Case{0, 31}, Case{1, 32}, Case{6, 37}, Case{28, 59}, Case{194, 0}}) {
        SCOPED_TRACE(c.offset);
        SetUp();
        display::CapturePalette();
        display::RotatePaletteRange(PaletteBuffer, 31, 255, c.offset);
        for (int i = 31; i <= 255; ++i)
            ASSERT_EQ(Dac(i), Original(31 + (i - 31 + c.places) % 225)) << i;
        for (int i = 1; i < 31; ++i) ASSERT_EQ(Dac(i), Original(i));
        EXPECT_EQ(Dac(0), (Rgb{0, 0, 0}));
    }
    // The examples: with offset 0, 31 takes 62, 224 takes 255, 225 takes 31, 255 takes 61.
    SetUp();
    display::CapturePalette();
    display::RotatePaletteRange(PaletteBuffer, 31, 255, 0);
    EXPECT_EQ(Dac(31), Original(62));
    EXPECT_EQ(Dac(224), Original(255));
    EXPECT_EQ(Dac(225), Original(31));
    EXPECT_EQ(Dac(255), Original(61));
}

// Entry i of first..last takes old entry first + (i + offset) mod n, for ranges anywhere in the
// table; of a range that runs past entry 255, only what lies inside the table moves.
TEST_F(Palette, RotationFollowsTheIndexRuleOverAnyRange) {
    struct Case {
        uint16_t first, last;
        int16_t offset;
    };
    constexpr Case cases[] = {{31, 255, 6}, {0, 255, 7},   {1, 10, 3},    {1, 10, 9},
                              {40, 60, -5}, {250, 300, 0}, {250, 300, 4}, {255, 255, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " by " << c.offset);
        SetUp();
        display::CapturePalette();
        // A copy, because the rotation writes to the buffer it is given.
        const display::Palette old = PaletteBuffer;
        display::RotatePaletteRange(PaletteBuffer, c.first, c.last, c.offset);
        const int n = c.last - c.first + 1;
        // Entry 0 is left out because a rotation blackens it, whatever the index rule says.
        for (int i = 1; i < 256; ++i) {
            int want = i;
            if (i >= c.first && i <= c.last) {
                // The second "+ n) % n" keeps the remainder from being negative should i + offset
                // fall below 0. For 250..300 by 4, n is 51: entry 250 gets source 300, outside the
                // table, and keeps its colour, while 251 takes 250 and 255 takes 254.
                const int source = c.first + ((i + c.offset) % n + n) % n;
                if (source < 256) want = source;
            }
            ASSERT_EQ(Dac(i),
                      (Rgb{old[size_t(want)].red, old[size_t(want)].green, old[size_t(want)].blue}))
                << i;
        }
    }
}

TEST_F(Palette, RotationOfOneEntryOrAnEmptyRange) {
    display::CapturePalette();
    // A colour other than black, so that the checks at the end show the rotation itself blackening
    // entry 0, in the DAC and in the buffer.
    PaletteBuffer[0] = PaletteEntry{9, 9, 9};
    display::RotatePaletteRange(PaletteBuffer, 100, 100, 5);
    EXPECT_EQ(Dac(100), Original(100));
    PaletteBuffer[0] = PaletteEntry{9, 9, 9};
    // With first above last no entry moves, yet entry 0 is still set to black.
    display::RotatePaletteRange(PaletteBuffer, 200, 100, 3);
    for (int i = 1; i < 256; ++i) ASSERT_EQ(Dac(i), Original(i));
    EXPECT_EQ(Dac(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(PaletteBuffer[0].red, 0);
}

TEST_F(Palette, TintsKeepTheBrightestChannel) {
    struct Case {
        uint8_t kind;
        Rgb expected;
    };
    // The brightest of (10, 40, 20) is 40, and the kind picks which channels receive it while the
    // others go to 0. Kinds 0 and 8 lie outside 1..7 and leave the colours alone.
    const Case cases[] = {
        {1, {40, 0, 0}},  {2, {0, 40, 0}},  {3, {0, 0, 40}},   {4, {40, 40, 40}}, {5, {40, 40, 0}},
        {6, {40, 0, 40}}, {7, {0, 40, 40}}, {0, {10, 40, 20}}, {8, {10, 40, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        SetUp();
        for (int i = 32; i < 256; ++i) display::SetPaletteEntry(uint8_t(i), 10, 40, 20);
        display::TintPaletteRange(c.kind, 32, 255);
        EXPECT_EQ(Dac(32), c.expected);
        EXPECT_EQ(Dac(255), c.expected);
        EXPECT_EQ(Dac(31), Original(31));
    }
    SetUp();
    // Entry 255 starts as (63, 63, 0), so its grey is 63. A range of one entry is tinted; the
    // reversed range below changes nothing.
    display::TintPaletteRange(4, 255, 255);
    EXPECT_EQ(Dac(255), (Rgb{63, 63, 63}));
    EXPECT_EQ(Dac(254), Original(254));
    display::TintPaletteRange(4, 200, 100);
    EXPECT_EQ(Dac(150), Original(150));
}

TEST_F(Palette, StarRamps) {
    display::SetStarRamp(2);
    // The level is 4 * (i - 15), capped at 63: entry 20 gets 20, and 31 would get 64. The kinds
    // are numbered differently from the tints: red and green together are 2 here and 5 there.
    EXPECT_EQ(Dac(20), (Rgb{20, 20, 0}));
    EXPECT_EQ(Dac(16), (Rgb{4, 4, 0}));
    EXPECT_EQ(Dac(30), (Rgb{60, 60, 0}));
    EXPECT_EQ(Dac(31), (Rgb{63, 63, 0}));
    // No SetUp between ramps, so each must also clear the channels it does not use: kind 3 has to
    // take green from 8 back to 0.
    display::SetStarRamp(4);
    EXPECT_EQ(Dac(17), (Rgb{8, 8, 8}));
    display::SetStarRamp(3);
    EXPECT_EQ(Dac(17), (Rgb{8, 0, 8}));
    display::SetStarRamp(1);
    EXPECT_EQ(Dac(17), (Rgb{8, 0, 0}));
    SetUp();
    // Kinds outside 1..4 write nothing to the DAC.
    for (uint8_t kind : {0, 5, 255}) display::SetStarRamp(kind);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Dac(i), Original(i));
}

TEST_F(Palette, FlashEndsBlackAndTakesAboutAFifthOfASecond) {
    const int64_t start = pc::MachineTime();
    display::FlashBackground();
    // Machine time is in nanoseconds; on the virtual clock this measures the waits of the flash,
    // not the speed of the test.
    const double ms = double(pc::MachineTime() - start) / 1e6;
    EXPECT_GE(ms, 178.0);
    EXPECT_LT(ms, 190.0);
    EXPECT_EQ(Dac(0), (Rgb{0, 0, 0}));
    // Entry 1 started as (1, 0, 62), so the flash leaves it changed as well as entry 0.
    EXPECT_EQ(Dac(1), (Rgb{0, 0, 0}));
    for (int i = 2; i < 256; ++i) ASSERT_EQ(Dac(i), Original(i));
}

TEST_F(Palette, GreyWeightsThirtyFiftyNineEleven) {
    display::SetPaletteEntry(0, 63, 0, 0);
    display::SetPaletteEntry(1, 63, 0, 0);
    display::SetPaletteEntry(2, 0, 63, 0);
    display::SetPaletteEntry(3, 0, 0, 63);
    display::SetPaletteEntry(4, 63, 63, 63);
    display::PaletteToGrey();
    // The conversion skips entry 0, which keeps its red.
    EXPECT_EQ(Dac(0), (Rgb{63, 0, 0}));
    // Rounded to the nearest level: 0.30 * 63 = 18.9 gives 19, 0.59 * 63 = 37.17 gives 37 and 0.11
    // * 63 = 6.93 gives 7. Cutting off the fraction would give 18 and 6 for red and blue.
    EXPECT_EQ(Dac(1), (Rgb{19, 19, 19}));
    EXPECT_EQ(Dac(2), (Rgb{37, 37, 37}));
    EXPECT_EQ(Dac(3), (Rgb{7, 7, 7}));
    EXPECT_EQ(Dac(4), (Rgb{63, 63, 63}));
}

}  // namespace
