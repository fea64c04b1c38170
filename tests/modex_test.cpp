// The Mode X driver on the stand-in VGA: addressing, the display read-out, blanking, the wipe.
#include <gtest/gtest.h>

#include <memory>

#include "display/modex.h"
#include "pc/clock.h"
#include "pc/frame.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace {

// Drives the display calls against an emulated VGA and checks what they leave in its planes, its
// registers and the frame read out from them. The machine, pc::vga and display::drawPage are
// globals shared by all the tests, so SetUp resets the machine first and then enters Mode X, in
// that order, before each test. Tests look at results in two ways: Plane reads a raw byte of
// display memory, and Frame shows what the monitor would. Time is virtual, so the retrace tests
// can compare machine time in nanoseconds.
class ModeX : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::ResetMachine(pc::ClockKind::Virtual);
        display::InitModeX();
    }
    static uint8_t Plane(int p, uint32_t offset) { return pc::vga.planes[size_t(p)][offset]; }
    // The frame is one static object that each call fills again, so a reference kept from an
    // earlier call shows the newer picture. Call it anew after every change to memory or
    // registers.
    static pc::VisibleFrame& Frame() {
        static pc::VisibleFrame frame;
        pc::ReadOutFrame(frame);
        return frame;
    }
};

TEST_F(ModeX, InitClearsEveryPlaneAndStartsAtZero) {
    // Dirties the planes, the high byte of the CRTC start address and the drawing page first, so
    // that the checks below can't pass on state that SetUp had already left clean.
    for (auto& plane : pc::vga.planes) plane.fill(7);
    pc::vga.crtc[0x0C] = 0x12;
    display::SetDrawPage(1);
    display::InitModeX();
    for (int p = 0; p < 4; ++p)
        for (uint32_t i = 0; i < pc::PlaneBytes; i += 997)
            ASSERT_EQ(Plane(p, i), 0) << p << ":" << i;
    // The sampling above steps by 997, which does not divide 65535, so the last byte needs a check
    // of its own.
    EXPECT_EQ(Plane(3, 0xFFFF), 0);
    EXPECT_EQ(pc::DisplayStart(), 0);
    EXPECT_EQ(display::drawPage, 0);
    EXPECT_EQ(pc::ShownMemoryLines(), 400);
    EXPECT_FALSE(pc::DisplayBlanked());
}

// Four neighbouring pixels share one offset, one in each plane: the plane is x % 4 and the offset
// is base + 80 * y + x / 4. For (319, 10) that is plane 3, offset 800 + 79. The bases are 0x8000
// for page 1, 32000 for screen 1 and 16000 for half 1.
TEST_F(ModeX, PixelAddressesOnPagesScreensAndHalves) {
    struct Case {
        const char* name;
        void (*draw)();
        int plane;
        uint32_t offset;
    };
    const Case cases[] = {
        {"PutPixel(319, 10) page 0", [] { display::PutPixel(319, 10, 9); }, 3, 80 * 10 + 79},
        {"PutPixel(320, 10) runs on to the next line", [] { display::PutPixel(320, 10, 9); }, 0,
         80 * 11},
        {"PutPixel(5, 2) page 1",
         [] {
             display::SetDrawPage(1);
             display::PutPixel(5, 2, 9);
         },
         1, 0x8000 + 160 + 1},
        {"page 7 is page 1",
         [] {
             display::SetDrawPage(7);
             display::PutPixel(0, 0, 9);
         },
         0, 0x8000},
        {"PutPixelScreen screen 1", [] { display::PutPixelScreen(6, 3, 9, 1); }, 2,
         32000 + 240 + 1},
        {"PutPixelHalf(x, 200) half 1 is line 400", [] { display::PutPixelHalf(8, 200, 9, 1); }, 0,
         32000 + 2},
        {"PutPixelHalf(x, 0) half 1", [] { display::PutPixelHalf(8, 0, 9, 1); }, 0, 16000 + 2},
        {"16-bit wrap past the plane end", [] { display::PutPixelScreen(0, 1000, 9, 1); }, 0,
         (32000 + 80000) % 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs the fixture's reset again for each case: a pixel or a drawing page left by the case
        // before would upset both the address and the count of written bytes.
        SetUp();
        c.draw();
        EXPECT_EQ(Plane(c.plane, c.offset), 9);
        int written = 0;
        for (int p = 0; p < 4; ++p)
            for (uint32_t i = 0; i < pc::PlaneBytes; ++i) written += Plane(p, i) != 0;
        // Counting over all planes catches a write that reaches the right byte but also spills
        // into other planes or offsets.
        EXPECT_EQ(written, 1);
    }
}

TEST_F(ModeX, HalfAndScreenBasesMeetWhereTheyShould) {
    display::PutPixelHalf(12, 200, 5, 0);
    EXPECT_EQ(Plane(0, 16000 + 3), 5);  // the same byte as half 1, line 0
    display::PutPixelHalf(12, 0, 6, 1);
    EXPECT_EQ(Plane(0, 16000 + 3), 6);
    // Screen 1 and drawing page 1 are 768 bytes apart.
    display::PutPixelScreen(4, 0, 1, 1);
    display::SetDrawPage(1);
    display::PutPixel(4, 0, 2);
    EXPECT_EQ(Plane(0, 32000 + 1), 1);
    EXPECT_EQ(Plane(0, 32768 + 1), 2);
}

TEST_F(ModeX, GetPixelReadsTheDrawingPage) {
    display::PutPixel(33, 44, 200);
    EXPECT_EQ(display::GetPixel(33, 44), 200);
    // Pixels 32 and 33 have the same offset, 44 * 80 + 8, in planes 0 and 1, so this fails if the
    // read does not select its plane.
    EXPECT_EQ(display::GetPixel(32, 44), 0);
    display::SetDrawPage(1);
    EXPECT_EQ(display::GetPixel(33, 44), 0);
    display::PutPixel(33, 44, 255);
    EXPECT_EQ(display::GetPixel(33, 44), 255);
    display::SetDrawPage(0);
    EXPECT_EQ(display::GetPixel(33, 44), 200);
}

// The pair call against GetPixel and PutPixelScreen pixel by pixel: the same bytes written, the
// same registers left behind, whichever pixels take the colour.
TEST_F(ModeX, PixelPairDoesWhatTheCallsOneByOneDo) {
    struct Case {
        const char* name;
        uint16_t x, y;
        uint8_t first, second;  // what the pair finds on the drawing page
        // The page that is read; the replacement colour goes to screen 0 whatever this is.
        uint8_t page;
        bool chained;
    };
    // clang-format off
    constexpr Case cases[] = {
        {"both taken",                       5,   7,   0, 20, 0, false},
        {"from plane 3 on to the next byte", 3,   7,   0,  0, 0, false},
        {"the last pair of the last line",   318, 399, 0,  0, 0, false},
        {"only the first taken",             6,   9,   0,  5, 0, false},
        {"only the second taken",            6,   9,   5,  0, 0, false},
        {"neither taken",                    6,   9,   5, 40, 0, false},
        {"read on page 1, written above 0",  10,  3,   0,  0, 1, false},
        {"x + 1 wraps to column 0",          65535, 2, 0,  0, 0, false},
        {"chained memory",                   9,   4,   0,  7, 0, true},
    };
    // clang-format on
    const auto replaceable = [](uint8_t p) { return p == 0 || (p >= 16 && p <= 31); };
    // Builds the same starting state for both runs of a case, so that any difference afterwards
    // comes from the calls under test.
    const auto start = [](const Case& c) {
        pc::ResetMachine(pc::ClockKind::Virtual);
        if (c.chained) {
            pc::SetVgaMode(0x13);
        } else {
            display::InitModeX();
        }
        // 99 is neither replaceable nor the colour 31, so a stray write shows when the planes are
        // compared.
        for (int p = 0; p < 4; ++p)
            for (uint32_t i = 0; i < pc::PlaneBytes; ++i) pc::vga.planes[size_t(p)][i] = 99;
        display::SetDrawPage(c.page);
        display::PutPixel(c.x, c.y, c.first);
        // The sum is an int, and the cast brings 65535 + 1 back to 0, as the wrapping case needs.
        display::PutPixel(uint16_t(c.x + 1), c.y, c.second);
        // Registers that a pixel not written must leave alone.
        pc::vga.sequencerIndex = pc::SeqMemoryMode;
        pc::vga.graphicsIndex = pc::GcGraphicsMode;
        pc::vga.sequencer[pc::SeqMapMask] = 0x0F;
        pc::vga.graphics[pc::GcReadMapSelect] = 2;
        pc::vga.lastStatus = pc::StatusVerticalRetrace;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c);
        // The reference run finishes the first pixel, read and write, before it reads the second;
        // this order decides which register values are left behind.
        for (const uint16_t x : {c.x, uint16_t(c.x + 1)})
            if (replaceable(display::GetPixel(x, c.y))) display::PutPixelScreen(x, c.y, 31, 0);
        // Keeps a copy of the whole VGA state, because the next start resets pc::vga before the
        // pair call runs.
        const auto one = std::make_unique<pc::VgaState>(pc::vga);

        start(c);
        display::ReplacePixelPair(c.x, c.y, 31, replaceable);
        EXPECT_EQ(pc::vga.planes, one->planes);
        EXPECT_EQ(pc::vga.sequencerIndex, one->sequencerIndex);
        EXPECT_EQ(pc::vga.graphicsIndex, one->graphicsIndex);
        EXPECT_EQ(pc::vga.sequencer, one->sequencer);
        EXPECT_EQ(pc::vga.graphics, one->graphics);
        EXPECT_EQ(pc::vga.lastStatus, one->lastStatus);
    }
}

TEST_F(ModeX, DisplayStartsAndTheFourPixelShift) {
    // Mark every line's first byte in plane 0 with its line number's low bits.
    for (uint16_t line = 0; line < 800; ++line) display::PutPixelScreen(0, line, uint8_t(line), 0);
    display::SetDisplayStartCoarse(0, 50);
    EXPECT_EQ(pc::DisplayStart(), 16000);
    EXPECT_EQ(Frame().PixelIndex(0, 0), uint8_t(200));
    EXPECT_EQ(Frame().PixelIndex(0, 399), uint8_t(599));
    display::SetDisplayStart(80, 0);
    EXPECT_EQ(pc::DisplayStart(), 80);
    EXPECT_EQ(Frame().PixelIndex(0, 0), 1);
    display::SetDisplayStart(0, 0);
    EXPECT_EQ(Frame().PixelIndex(0, 7), 7);
    for (uint16_t i = 1; i < 80; ++i) {
        display::SetDisplayStart(i, 0);
        // Screen column 4 * (80 - i) shows the first byte of the next memory line.
        ASSERT_EQ(Frame().PixelIndex(4 * (80 - i), 0), 1) << i;
        ASSERT_EQ(Frame().PixelIndex(4 * (80 - i) - 4, 0), 0) << i;
    }
}

TEST_F(ModeX, ReadOutGoesThroughTheDacAndBlanks) {
    display::PutPixel(1, 0, 7);
    // Port 0x3C8 picks the DAC entry, and three writes to 0x3C9 then give red, green and blue in
    // six bits each. 63 becomes 0xFF, and 21, a third of the range, becomes 0x55.
    pc::OutByte(0x3C8, 7);
    for (uint8_t v : {63, 0, 21}) pc::OutByte(0x3C9, v);
    EXPECT_EQ(pc::ScreenPixelRgb(Frame(), 1, 0), 0xFF0055u);
    EXPECT_EQ(pc::ScreenPixelRgb(Frame(), 0, 0), 0u);
    display::ScreenOff();
    EXPECT_TRUE(pc::DisplayBlanked());
    EXPECT_EQ(Frame().kind, pc::FrameKind::Blank);
    EXPECT_EQ(pc::ScreenPixelRgb(Frame(), 1, 0), 0u);
    display::ScreenOn();
    EXPECT_EQ(Frame().kind, pc::FrameKind::Graphics);
}

TEST_F(ModeX, WaitRetraceReturnsAtTheStartOfTheNextRetrace) {
    display::WaitRetrace();
    const int64_t first = pc::MachineTime();
    EXPECT_TRUE(pc::StatusAt(first) & pc::StatusVerticalRetrace);
    // One nanosecond earlier the retrace bit is still clear, which pins the return to the very
    // start of the retrace and not somewhere within it.
    EXPECT_FALSE(pc::StatusAt(first - 1) & pc::StatusVerticalRetrace);
    // Called again during that retrace, it waits for the following one.
    display::WaitRetrace();
    const int64_t second = pc::MachineTime();
    // 449 lines of 800 dots at 25.175 MHz: 14,268,123.1 ns.
    EXPECT_NEAR(double(second - first), 14'268'123.1, 1000.0);
    // Averaging over 70 frames allows only 70 ns of error in total, so a rounding error that
    // builds up from frame to frame would show here.
    for (int i = 0; i < 70; ++i) display::WaitRetrace();
    EXPECT_NEAR(double(pc::MachineTime() - second) / 70.0, 14'268'123.1, 1.0);
}

TEST_F(ModeX, SetDisplayStartIsPacedToOneStepAFrame) {
    // This first call lies outside the count: the frame number is taken after it, and each of the
    // ten calls that follow must then use up exactly one frame.
    display::SetDisplayStart(0, 0);
    const int64_t frame = pc::FrameNumberAt(pc::MachineTime());
    for (uint16_t i = 1; i <= 10; ++i) display::SetDisplayStartCoarse(0, i);
    EXPECT_EQ(pc::FrameNumberAt(pc::MachineTime()) - frame, 10);
}

TEST_F(ModeX, SlideWipeClearsLinesOneTo400AndEndsAt80) {
    for (uint16_t y = 0; y <= 400; ++y)
        for (uint16_t x = 0; x < 320; ++x) display::PutPixelHalf(x, y, uint8_t(1 + x % 200), 0);
    display::SlideWipe(0);
    EXPECT_EQ(pc::DisplayStart(), 80);
    for (uint16_t y = 1; y <= 400; ++y)
        for (uint16_t x = 0; x < 320; ++x) ASSERT_EQ(display::GetPixel(x, y), 0) << x << "," << y;
    for (uint16_t x = 0; x < 320; ++x) ASSERT_EQ(display::GetPixel(x, 0), uint8_t(1 + x % 200));
    // The display now shows lines 1 to 400, all black.
    for (int x = 0; x < 320; x += 7) ASSERT_EQ(Frame().PixelIndex(x, 399), 0);
}

}  // namespace
