/*
 * Checks how a machine frame becomes 32-bit pixels: graphics at 320 by 400, text at 640 by 400,
 * and a blank screen. The first two tests reset the machine, draw through its own calls, take a
 * snapshot with ReadOutFrame and pass that to RenderFrame. The blank test fills in a frame by hand
 * and needs no machine.
 */
#include "host/render.h"

#include <gtest/gtest.h>

#include <memory>

#include "display/modex.h"
#include "display/palette.h"
#include "pc/machine.h"
#include "pc/text.h"

namespace {

// Rendered pixels carry a full alpha byte, so the expected colours can be written as plain RGB.
constexpr uint32_t Argb(uint32_t rgb) { return 0xFF000000u | rgb; }

TEST(HostRender, ModeXThroughTheDac) {
    pc::ResetMachine(pc::ClockKind::Virtual);
    display::InitModeX();
    display::SetPaletteEntry(1, 63, 0, 0);
    display::SetPaletteEntry(2, 0, 63, 0);
    display::SetPaletteEntry(3, 0, 0, 63);
    display::SetPaletteEntry(4, 63, 32, 1);
    // Four neighbours lie in four planes; the last line and the last column too.
    display::PutPixel(100, 7, 1);
    display::PutPixel(101, 7, 2);
    display::PutPixel(102, 7, 3);
    display::PutPixel(103, 7, 4);
    display::PutPixel(319, 399, 4);
    auto frame = std::make_unique<pc::VisibleFrame>();
    pc::ReadOutFrame(*frame);
    ASSERT_EQ(frame->kind, pc::FrameKind::Graphics);

    std::vector<uint32_t> argb;
    int width = 0, height = 0;
    host::RenderFrame(*frame, argb, width, height);
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 400);
    ASSERT_EQ(argb.size(), 320u * 400u);
    const auto at = [&](int x, int y) { return argb[size_t(y * width + x)]; };
    EXPECT_EQ(at(100, 7), Argb(0xFF0000));
    EXPECT_EQ(at(101, 7), Argb(0x00FF00));
    EXPECT_EQ(at(102, 7), Argb(0x0000FF));
    // The expected bytes fit value * 255 / 63 rounded down: 32 gives 129.5 and so 0x81.
    EXPECT_EQ(at(103, 7), Argb(0xFF8104));  // 32 -> 129, 1 -> 4
    // The neighbours to the right, above and below must still match the untouched corner, so no
    // pixel spilled over.
    EXPECT_EQ(at(104, 7), at(0, 0));
    EXPECT_EQ(at(100, 6), at(0, 0));
    EXPECT_EQ(at(100, 8), at(0, 0));
    EXPECT_EQ(at(319, 399), Argb(0xFF8104));
    // A step of 13 moves on by one plane each time (13 mod 4 is 1), so the samples cover all four
    // planes.
    for (int y = 0; y < height; y += 37)
        for (int x = 0; x < width; x += 13)
            ASSERT_EQ(at(x, y), Argb(pc::ScreenPixelRgb(*frame, x, y)));
}

TEST(HostRender, TextCellsAndCursor) {
    pc::ResetMachine(pc::ClockKind::Virtual);
    pc::PokeText(1, 1, 0xDB, 0x1E);  // full block: all yellow
    pc::PokeText(2, 1, ' ', 0x1E);   // blank: all blue
    // Cells are 8 by 16 pixels, so column 3 of row 2 covers x 16 to 23 and y 16 to 31.
    pc::GotoXY(3, 2);
    pc::SetCursorVisible(true);
    auto frame = std::make_unique<pc::VisibleFrame>();
    pc::ReadOutFrame(*frame);
    ASSERT_EQ(frame->kind, pc::FrameKind::Text);

    std::vector<uint32_t> argb;
    int width = 0, height = 0;
    // Set by hand so that the blink phase does not depend on the clock. The same snapshot is
    // rendered again below with only this number changed.
    frame->frameNumber = 0;  // cursor phase on
    host::RenderFrame(*frame, argb, width, height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 400);
    const auto at = [&](int x, int y) { return argb[size_t(y * width + x)]; };
    EXPECT_EQ(at(0, 0), Argb(0xFFFF55));
    EXPECT_EQ(at(7, 15), Argb(0xFFFF55));
    EXPECT_EQ(at(8, 0), Argb(0x0000AA));
    EXPECT_EQ(at(15, 15), Argb(0x0000AA));
    EXPECT_EQ(at(16, 0), Argb(0x000000));
    // The cursor: the last two scan lines of cell (3, 2), in the cell's foreground.
    EXPECT_EQ(at(16, 30), Argb(0xAAAAAA));
    EXPECT_EQ(at(23, 31), Argb(0xAAAAAA));
    EXPECT_EQ(at(16, 29), Argb(0x000000));
    EXPECT_EQ(at(24, 31), Argb(0x000000));

    frame->frameNumber = host::CursorBlinkFrames;  // phase off
    host::RenderFrame(*frame, argb, width, height);
    EXPECT_EQ(at(16, 31), Argb(0x000000));
    EXPECT_EQ(at(0, 0), Argb(0xFFFF55));
}

TEST(HostRender, BlankIsBlack) {
    auto frame = std::make_unique<pc::VisibleFrame>();
    frame->kind = pc::FrameKind::Blank;
    // With each DAC entry at full white, black pixels show that a blank frame does not go through
    // the palette.
    frame->dac.fill(63);
    std::vector<uint32_t> argb;
    int width = 0, height = 0;
    host::RenderFrame(*frame, argb, width, height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 400);
    for (uint32_t px : argb) ASSERT_EQ(px, Argb(0));
}

}  // namespace
