// Captions in the 8 x 8 font on either drawing page.
#include <gtest/gtest.h>

#include "display/bitmap_text.h"
#include "display/modex.h"
#include "pc/font.h"
#include "pc/machine.h"

namespace {

// Each test starts from a reset machine in Mode X. The expected pixels are worked out from the
// font table itself, so no glyph shape is written into the tests.
class BitmapText : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::ResetMachine(pc::ClockKind::Virtual);
        display::InitModeX();
    }
    // Expects the cell at (x, y) of the current page to show `code` in fg, and bg elsewhere
    // (bg < 0: whatever `under` was).
    static void ExpectCell(uint8_t code, uint16_t x, uint16_t y, uint8_t fg, int bg,
                           uint8_t under) {
        for (uint16_t i = 0; i < 8; ++i)
            for (uint16_t j = 0; j < 8; ++j) {
                // A glyph is eight bytes, one per row, with bit 7 as the leftmost pixel: row 2 of
                // 'H' (72) is byte 578, and column 3 tests 0x10.
                const bool set = pc::font8x8[size_t(8 * code + i)] & (0x80 >> j);
                const uint8_t want = set ? fg : (bg < 0 ? under : uint8_t(bg));
                // A fatal failure leaves only this helper, so the calling test still goes on to
                // its next check.
                ASSERT_EQ(display::GetPixel(uint16_t(x + j), uint16_t(y + i)), want)
                    << "code " << int(code) << " at " << j << "," << i;
            }
    }
    static void Fill(uint8_t colour) {
        for (uint16_t y = 0; y < 40; ++y)
            for (uint16_t x = 0; x < 64; ++x) display::PutPixel(x, y, colour);
    }
};

TEST_F(BitmapText, OpaqueAndTransparentOnBothPages) {
    for (uint8_t page : {0, 1}) {
        SCOPED_TRACE(int(page));
        // The second round needs a fresh start: the last check expects 0 on the other page, which
        // the first round has filled and written on.
        SetUp();
        display::SetDrawPage(page);
        Fill(9);
        display::DrawText(10, 20, 5, 0, "Hi");
        ExpectCell('H', 10, 20, 5, 0, 9);
        ExpectCell('i', 18, 20, 5, 0, 9);  // the second cell starts 8 pixels on
        // Two cells from x = 10 end at 25, so 26 is the first column that must keep the fill.
        EXPECT_EQ(display::GetPixel(26, 20), 9);
        display::DrawText(10, 30, 255, display::Transparent, "A");
        ExpectCell('A', 10, 30, 255, -1, 9);
        display::SetDrawPage(page ^ 1);
        EXPECT_EQ(display::GetPixel(10, 20), 0);
    }
}

TEST_F(BitmapText, OverlayAndReplace) {
    display::DrawText(0, 0, 3, display::Transparent, "/");
    display::DrawText(0, 0, 4, display::Transparent, "\\");
    int both = 0;
    for (uint16_t i = 0; i < 8; ++i)
        for (uint16_t j = 0; j < 8; ++j) {
            const uint8_t p = display::GetPixel(j, i);
            const bool slash = pc::font8x8[size_t(8 * '/' + i)] & (0x80 >> j);
            const bool back = pc::font8x8[size_t(8 * '\\' + i)] & (0x80 >> j);
            ASSERT_EQ(p, back ? 4 : slash ? 3 : 0);
            // Counts pixels set in the slash alone. At least one is needed, or nothing would show
            // that the transparent second draw spares what lies under it.
            both += slash && !back;
        }
    EXPECT_GT(both, 0);
    display::DrawText(0, 0, 2, 0, "/");
    ExpectCell('/', 0, 0, 2, 0, 0);
}

TEST_F(BitmapText, SpacesEraseAndEqualColoursFill) {
    Fill(9);
    display::DrawText(0, 0, 0, 0, "   ");
    // Three cells cover x 0 to 23, and row 7 is their last; the neighbours at x = 24 and y = 8
    // keep the fill.
    for (uint16_t x = 0; x < 24; ++x) ASSERT_EQ(display::GetPixel(x, 7), 0);
    EXPECT_EQ(display::GetPixel(24, 7), 9);
    EXPECT_EQ(display::GetPixel(0, 8), 9);
    display::DrawText(0, 8, 6, 6, "W");
    for (uint16_t i = 8; i < 16; ++i)
        for (uint16_t j = 0; j < 8; ++j) ASSERT_EQ(display::GetPixel(j, i), 6);
}

TEST_F(BitmapText, EmptyTextDrawsNothingAndFetchesNoFont) {
    // Cleared here so that the pointer can become non-null only through a draw in this test.
    display::romFont = nullptr;
    display::DrawText(0, 0, 5, 0, "");
    EXPECT_EQ(display::romFont, nullptr);
    EXPECT_EQ(display::GetPixel(0, 0), 0);
    display::DrawText(0, 0, 5, 0, "x");
    EXPECT_NE(display::romFont, nullptr);
}

}  // namespace
