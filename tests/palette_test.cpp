// Palette operations on the stand-in DAC.
#include <gtest/gtest.h>

#include "display/modex.h"
#include "display/palette.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace {

using display::PaletteBuffer;
using display::PaletteEntry;

// A DAC entry as three six-bit channels, 0 to 63, comparable as a whole so that one EXPECT_EQ
// checks all three.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
// Reads the machine's DAC array directly, three bytes an entry, so the checks don't depend on the
// palette code under test.
Rgb Dac(int i) {
    return {pc::vga.dac[size_t(3 * i)], pc::vga.dac[size_t(3 * i + 1)],
            pc::vga.dac[size_t(3 * i + 2)]};
}
// GoogleTest finds this by argument-dependent lookup when a check fails; without the casts the
// uint8_t channels would print as characters.
void PrintTo(const Rgb& c, std::ostream* os) {
    *os << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

class Palette : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::ResetMachine(pc::ClockKind::Virtual);
        display::InitModeX();
        // The buffer is a global that outlives a test, so it is cleared here along with the
        // machine.
        PaletteBuffer = {};
        // A recognisable palette: entry i holds (i mod 64, i / 4, 63 - i mod 64).
        for (int i = 0; i < 256; ++i)
            display::SetPaletteEntry(uint8_t(i), uint8_t(i % 64), uint8_t(i / 4),
                                     uint8_t(63 - i % 64));
    }
    // Must stay the same formula as the loop in SetUp. Red and green together differ for every
    // index, so an entry that lands in the wrong place shows.
    static Rgb Original(int i) { return {uint8_t(i % 64), uint8_t(i / 4), uint8_t(63 - i % 64)}; }
};

TEST_F(Palette, DacAutoIncrementsAndKeepsSixBits) {
    pc::OutByte(0x3C8, 254);
    // Nine bytes fill three entries from 254 on; 0xFF keeps only its low six bits and reads back
    // as 63.
    for (uint8_t v : {1, 2, 3, 4, 5, 0xFF, 7, 8, 9}) pc::OutByte(0x3C9, v);
    EXPECT_EQ(Dac(254), (Rgb{1, 2, 3}));
    EXPECT_EQ(Dac(255), (Rgb{4, 5, 63}));
    EXPECT_EQ(Dac(0), (Rgb{7, 8, 9}));  // the index wraps after 255
    uint8_t r, g, b;
    display::GetPaletteEntry(255, r, g, b);
    EXPECT_EQ((Rgb{r, g, b}), (Rgb{4, 5, 63}));
}

// Entry 0 starts as (0, 0, 63), so its blackening shows; the other entries must reach the buffer
// and stay unchanged in the DAC.
TEST_F(Palette, CaptureBlackensEntryZeroOnly) {
    display::CapturePalette();
    EXPECT_EQ(Dac(0), (Rgb{0, 0, 0}));
    for (int i = 1; i < 256; ++i) {
        ASSERT_EQ(Dac(i), Original(i)) << i;
        ASSERT_EQ((Rgb{PaletteBuffer[size_t(i)].red, PaletteBuffer[size_t(i)].green,
                       PaletteBuffer[size_t(i)].blue}),
                  Original(i));
    }
}

TEST_F(Palette, RotationMovesTheRangeByFirstPlusOffset) {
    // The range 31 to 255 has 225 entries, and the shift is (31 + offset) mod 225: offset 6 gives
    // 37, and offset 194 gives 225, a full turn that changes nothing.
    struct Case {
        int16_t offset;
        int places;
    };
    for (const Case c : {Case{0, 31}, Case{1, 32}, Case{6, 37}, Case{28, 59}, Case{194, 0}}) {
        SCOPED_TRACE(c.offset);
        // Each case needs the untouched palette again, and since SetUp also empties the buffer,
        // the capture has to follow it.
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

TEST_F(Palette, RotationOfOneEntryOrAnEmptyRange) {
    display::CapturePalette();
    // A non-black entry 0 is planted in the buffer to show that the call itself clears it, even
    // when the range is empty (first above last).
    PaletteBuffer[0] = PaletteEntry{9, 9, 9};
    display::RotatePaletteRange(PaletteBuffer, 100, 100, 5);
    EXPECT_EQ(Dac(100), Original(100));
    PaletteBuffer[0] = PaletteEntry{9, 9, 9};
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
    // The brightest channel of (10, 40, 20) is 40; the kind chooses which channels receive it, and
    // the others become 0. Kinds 0 and 8 lie outside 1 to 7 and leave the colour alone.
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
    // A range of one entry: 255 holds (63, 63, 0), so its brightest channel gives 63 in all three.
    display::TintPaletteRange(4, 255, 255);
    EXPECT_EQ(Dac(255), (Rgb{63, 63, 63}));
    EXPECT_EQ(Dac(254), Original(254));
    display::TintPaletteRange(4, 200, 100);
    EXPECT_EQ(Dac(150), Original(150));
}

// The ramp covers entries 16 to 31 with level 4 * (i - 15), held to 63: entry 20 gives 20, and
// entry 31 would give 64. The kinds are numbered differently from the tints: 2 is yellow here,
// green there.
TEST_F(Palette, StarRamps) {
    display::SetStarRamp(2);
    EXPECT_EQ(Dac(20), (Rgb{20, 20, 0}));
    EXPECT_EQ(Dac(16), (Rgb{4, 4, 0}));
    EXPECT_EQ(Dac(30), (Rgb{60, 60, 0}));
    EXPECT_EQ(Dac(31), (Rgb{63, 63, 0}));
    display::SetStarRamp(4);
    EXPECT_EQ(Dac(17), (Rgb{8, 8, 8}));
    display::SetStarRamp(3);
    EXPECT_EQ(Dac(17), (Rgb{8, 0, 8}));
    display::SetStarRamp(1);
    EXPECT_EQ(Dac(17), (Rgb{8, 0, 0}));
    // Restores the entries the ramps overwrote, so that unknown kinds can be seen to change
    // nothing.
    SetUp();
    for (uint8_t kind : {0, 5, 255}) display::SetStarRamp(kind);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Dac(i), Original(i));
}

TEST_F(Palette, FlashEndsBlackAndTakesAboutAFifthOfASecond) {
    // Machine time is in nanoseconds and the clock is virtual, so the measured length does not
    // depend on the host's speed.
    const int64_t start = pc::MachineTime();
    display::FlashBackground();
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
    // Entry 0 is left out of the conversion and stays pure red, while entry 1, set to the same
    // colour, turns grey.
    EXPECT_EQ(Dac(0), (Rgb{63, 0, 0}));
    // The weighted sums are rounded to nearest: 0.30 * 63 = 18.9 gives 19, 0.59 * 63 = 37.17 gives
    // 37, and 0.11 * 63 = 6.93 gives 7. Truncation would give 18 and 6.
    EXPECT_EQ(Dac(1), (Rgb{19, 19, 19}));
    EXPECT_EQ(Dac(2), (Rgb{37, 37, 37}));
    EXPECT_EQ(Dac(3), (Rgb{7, 7, 7}));
    EXPECT_EQ(Dac(4), (Rgb{63, 63, 63}));
}

}  // namespace
