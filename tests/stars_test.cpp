#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "display/modex.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "pc/vga.h"
#include "stars/starfield.h"

namespace {

using stars::starTable;

// A blank Mode X screen on drawing page 0, the flight standing still with no turns.
void StartBlank() {
    pc::ResetMachine(pc::ClockKind::Virtual);
    display::InitModeX();
    display::SetDrawPage(0);
    stars::flightSpeed = 0;
    stars::yawOn = stars::pitchOn = stars::rollOn = false;
    // Sines and cosines are scaled by 32768, so 640 is about 0.0195, a turn of roughly 1.1
    // degrees. They are set even with the turns off, so a test only has to switch a flag on.
    stars::yawSin = stars::pitchSin = stars::rollSin = 640;
    stars::yawCos = stars::pitchCos = stars::rollCos = 32754;
    pc::SetFixedSeed(1234);
    pc::Randomize();
}

// Star 1 at a given place, last drawn outside the view so that its erase touches nothing.
void PlaceStar(int16_t x, int16_t y, int16_t z) { starTable[1] = {x, y, z, -100, -100}; }

// Every non-zero pixel of the 320 x 400 page.
std::vector<std::pair<int, int>> PaintedPixels() {
    // The scan goes row by row, so the pairs come out by y and then by x, and expected lists have
    // to be in that order.
    std::vector<std::pair<int, int>> painted;
    for (uint16_t y = 0; y < 400; ++y)
        for (uint16_t x = 0; x < 320; ++x)
            if (display::GetPixel(x, y) != 0) painted.emplace_back(x, y);
    return painted;
}

// The divisor d is z >> 8, and the star lands at x / d + 160, y / d + 100. The colour is 31 less
// one for each full 1024 of depth: z = 2048 gives 31 - 2 = 29. The rows around 1024, 2048 and
// 15360 pin the steps between colours.
TEST(StarField, ProjectsAndColoursByDepth) {
    struct Case {
        int16_t x, y, z, screenX, screenY;
        uint8_t colour;
    };
    // clang-format off
    constexpr Case cases[] = {
        {100, 0, 1000, 193, 100, 31},   // d = 3
        {-7, 0, 600, 157, 100, 31},     // -7 / 2 truncates to -3
        {0, -7, 600, 160, 97, 31},
        {0, 299, 256, 160, 399, 31},   // d = 1: row 399, outside the view
        {0, 0, 1023, 160, 100, 31},
        {0, 0, 1024, 160, 100, 30},
        {0, 0, 2047, 160, 100, 30},
        {0, 0, 2048, 160, 100, 29},
        {0, 0, 15359, 160, 100, 17},
        {0, 0, 15360, 160, 100, 16},
        {610, 0, 15756, 170, 100, 16},  // d = 61
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y << " z " << c.z);
        StartBlank();
        PlaceStar(c.x, c.y, c.z);
        stars::AdvanceStar(1);
        EXPECT_EQ(starTable[1].z, c.z);
        EXPECT_EQ(starTable[1].screenX, c.screenX);
        EXPECT_EQ(starTable[1].screenY, c.screenY);
        // The view is rows 0 to 199, although the page has 400. A star inside it is two pixels
        // side by side.
        if (c.screenY < 200) {
            EXPECT_EQ(display::GetPixel(uint16_t(c.screenX), uint16_t(c.screenY)), c.colour);
            EXPECT_EQ(display::GetPixel(uint16_t(c.screenX + 1), uint16_t(c.screenY)), c.colour);
        }
    }
}

TEST(StarField, ReplacesStarsThatLeaveTheDepthRange) {
    // Near and Far say where the star is put, not which bound it crossed: one that comes too close
    // starts again far away, and one beyond the far bound starts again close by.
    enum Outcome { Stays, Near, Far };
    struct Case {
        int16_t z, speed;
        Outcome outcome;
    };
    // clang-format off
    constexpr Case cases[] = {
        {256, 0, Stays},
        {255, 0, Far},
        {300, 45, Far},      // moved to 255
        {15756, 0, Stays},
        {15757, 0, Near},
        {15700, -57, Near},  // moved back to 15757
        {-32766, 5, Near},   // the move wraps to 32765, beyond the far bound
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "z " << c.z << " speed " << c.speed);
        StartBlank();
        stars::flightSpeed = c.speed;
        PlaceStar(40, -40, c.z);
        stars::AdvanceStar(1);
        const stars::Star& s = starTable[1];
        switch (c.outcome) {
            case Stays:
                EXPECT_EQ(s.z, c.z - c.speed);
                EXPECT_EQ(s.x, 40);
                EXPECT_EQ(s.y, -40);
                break;
            case Near:
                EXPECT_GE(s.z, 256);
                EXPECT_LE(s.z, 511);
                break;
            case Far:
                EXPECT_GE(s.z, 14500);
                EXPECT_LE(s.z, 15755);
                break;
        }
        EXPECT_EQ(s.screenX, s.x / (s.z >> 8) + 160) << "projected after the re-placement";
    }
}

// Finds the lowest and highest value each placement ever draws. The counts are large enough to
// meet both ends: 1,500,000 draws over 65535 values is about 23 for each value if they fall
// evenly. A change to the seed or the generator could still make an end go unseen.
TEST(StarField, RandomPlacementCoversItsRangesExactly) {
    StartBlank();
    struct Range {
        const char* name;
        void (*place)();
        // A pointer to the member under test, so that one loop can measure x, y or z.
        int16_t stars::Star::*field;
        int lo, hi;
        int draws;
    };
    // clang-format off
    const Range ranges[] = {
        {"seed x", [] { stars::SeedStar(1); }, &stars::Star::x, -32767, 32767, 1'500'000},
        {"seed z", [] { stars::SeedStar(1); }, &stars::Star::z, 256, 16255, 400'000},
        {"near", [] { starTable[1].z = 15757; stars::RespawnStar(1); }, &stars::Star::z, 256, 511, 10'000},
        {"far", [] { starTable[1].z = 255; stars::RespawnStar(1); }, &stars::Star::z, 14500, 15755, 40'000},
        {"respawn y", [] { stars::RespawnStar(1); }, &stars::Star::y, -32767, 32767, 1'500'000},
    };
    // clang-format on
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.name);
        // Both start outside the 16-bit range, so the first draw replaces them.
        int lo = 1 << 20, hi = -(1 << 20);
        for (int n = 0; n < r.draws; ++n) {
            r.place();
            lo = std::min(lo, int(starTable[1].*r.field));
            hi = std::max(hi, int(starTable[1].*r.field));
            // Placing a star does not project it: its screen position is set to the centre, and
            // the next advance erases there.
            ASSERT_EQ(starTable[1].screenX, 160);
            ASSERT_EQ(starTable[1].screenY, 100);
        }
        EXPECT_EQ(lo, r.lo);
        EXPECT_EQ(hi, r.hi);
    }
}

// Coordinates are brought into -8192 to 8191 by whole steps of 16384: 20000 - 16384 = 3616, and
// 32767 - 2 * 16384 = -1.
TEST(StarField, WrapsCoordinatesToFourteenBits) {
    struct Case {
        int16_t in, out;
    };
    // clang-format off
    constexpr Case cases[] = {
        {8191, 8191}, {8192, -8192}, {-8192, -8192}, {-8193, 8191}, {20000, 3616},
        {32767, -1}, {-32768, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        StartBlank();
        PlaceStar(c.in, c.in, 4000);
        stars::AdvanceStar(1);
        EXPECT_EQ(starTable[1].x, c.out);
        EXPECT_EQ(starTable[1].y, c.out);
        // The projection uses the wrapped coordinate; the divisor is 4000 >> 8 = 15.
        EXPECT_EQ(starTable[1].screenX, c.out / 15 + 160);
    }
}

TEST(StarField, TurnsInOrderWithFlooringShifts) {
    // Expected values worked out by hand from (a*c + b*s) >> 15 with c = 32754, s = 640.
    struct Case {
        bool yaw, pitch, roll;
        int16_t x, y, z;
    };
    // clang-format off
    constexpr Case cases[] = {
        {false, false, false, 3000, -2000, 4900},
        {true, false, false, 3094, -2000, 4839},
        {false, true, false, 3000, -1904, 4936},
        {false, false, true, 2959, -2058, 4900},
        {true, true, true, 3055, -1965, 4875},  // pitch sees yaw's z, roll yaw's x and pitch's y
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yaw << c.pitch << c.roll);
        StartBlank();
        // The star moves before it turns, so the turns see z = 4900. Yaw then gives x = (3000 *
        // 32754 + 4900 * 640) >> 15 = 3094; with the old depth of 5000 it would be 3096.
        stars::flightSpeed = 100;
        stars::yawOn = c.yaw;
        stars::pitchOn = c.pitch;
        stars::rollOn = c.roll;
        PlaceStar(3000, -2000, 5000);
        stars::AdvanceStar(1);
        EXPECT_EQ(starTable[1].x, c.x);
        EXPECT_EQ(starTable[1].y, c.y);
        EXPECT_EQ(starTable[1].z, c.z);
    }
    // -32590160 >> 15 is -994.6 and rounds down to -995, not toward zero.
    StartBlank();
    stars::yawOn = true;
    PlaceStar(-1000, 0, 256);
    stars::AdvanceStar(1);
    EXPECT_EQ(starTable[1].x, -995);
    EXPECT_EQ(starTable[1].z, 275);
}

// The left pixel decides whether a star is drawn: at column -1 the whole pair is dropped, though
// its right pixel would be in view, while at column 319 the left pixel is drawn alone.
TEST(StarField, DrawsPairsOnlyInsideTheView) {
    // z = 1000 gives d = 3: x = 477 projects to column 319, -483 to -1, 480 to 320; y = 297 to
    // row 199, 300 to 200.
    struct Case {
        int16_t x, y;
        std::vector<std::pair<int, int>> painted;
    };
    // clang-format off
    const Case cases[] = {
        {477, 0, {{319, 100}}},  // its second pixel would be column 0 of the next line
        {474, 0, {{318, 100}, {319, 100}}},
        {-483, 0, {}},           // its second pixel would be column 0
        {-480, 0, {{0, 100}, {1, 100}}},
        {480, 0, {}},
        {0, 297, {{160, 199}, {161, 199}}},
        {0, 300, {}},
        {0, -303, {}},           // row -1
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        StartBlank();
        PlaceStar(c.x, c.y, 1000);
        stars::AdvanceStar(1);
        // The whole page is compared, so a pixel that spilled onto another row or below the view
        // would show up too.
        EXPECT_EQ(PaintedPixels(), c.painted);
    }
}

// A star is painted only over 0 or the star colours 16 to 31, and erasing turns only those star
// colours to 0. Anything else on the page, such as 5 or 200, stays as it was through both steps.
TEST(StarField, PaintsAndErasesOnlyBackgroundAndStarColours) {
    // The star projects to (193, 100) in colour 30; the second advance moves it to (160, 100).
    struct Case {
        uint8_t under, afterDraw, afterErase;
    };
    // clang-format off
    constexpr Case cases[] = {
        {0, 30, 0},   {1, 1, 1},     {5, 5, 5},     {15, 15, 15},   {16, 30, 0},
        {31, 30, 0},  {32, 32, 32},  {200, 200, 200}, {255, 255, 255},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.under));
        StartBlank();
        display::PutPixel(193, 100, c.under);
        display::PutPixel(194, 100, c.under);
        // Here d = 2000 >> 8 = 7 and 231 / 7 = 33, which gives column 193; the depth is in the
        // second colour step, hence 30.
        PlaceStar(231, 0, 2000);
        stars::AdvanceStar(1);
        EXPECT_EQ(display::GetPixel(193, 100), c.afterDraw);
        EXPECT_EQ(display::GetPixel(194, 100), c.afterDraw);

        // The first advance may have painted over these pixels. Putting the old colour back lets
        // the erase meet each colour under test and not just the star's own 30.
        display::PutPixel(193, 100, c.under);
        display::PutPixel(194, 100, c.under);
        // Only x changes. The table still holds 193, 100 as the place last drawn, and that is
        // where the next advance erases.
        starTable[1].x = 0;
        stars::AdvanceStar(1);
        EXPECT_EQ(display::GetPixel(193, 100), c.afterErase);
        EXPECT_EQ(display::GetPixel(194, 100), c.afterErase);
        EXPECT_EQ(display::GetPixel(160, 100), 30);
    }
}

TEST(StarField, FirstAdvanceErasesTheCentrePair) {
    StartBlank();
    // 20 is a star colour and has to be erased; 5 is not and has to survive. Seeding leaves the
    // centre as each star's last place, though nothing was drawn there.
    display::PutPixel(160, 100, 20);
    display::PutPixel(161, 100, 5);
    for (int i = 1; i <= stars::StarCount; ++i) stars::SeedStar(i);
    stars::AdvanceStar(1);
    // On row 100 the star could paint the centre pair again and hide whether it had been erased.
    ASSERT_NE(starTable[1].screenY, 100) << "pick a seed that moves star 1 off the centre row";
    EXPECT_EQ(display::GetPixel(160, 100), 0);
    EXPECT_EQ(display::GetPixel(161, 100), 5);
}

// Seeding draws z up to 16255 but the range ends at 15756, so some stars start beyond it and are
// moved close by on their first advance, even at speed 0.
TEST(StarField, SeededStarsSettleIntoTheBoxAndStandStillAtSpeedZero) {
    StartBlank();
    for (int i = 1; i <= stars::StarCount; ++i) stars::SeedStar(i);
    std::vector<int> beyondFar;
    for (int i = 1; i <= stars::StarCount; ++i)
        if (starTable[size_t(i)].z > 15756) beyondFar.push_back(i);
    // Without such a star the checks on re-placement would pass without testing anything.
    ASSERT_FALSE(beyondFar.empty());

    for (int i = 1; i <= stars::StarCount; ++i) stars::AdvanceStar(i);
    for (int i : beyondFar) {
        SCOPED_TRACE(i);
        EXPECT_GE(starTable[size_t(i)].z, 256);
        EXPECT_LE(starTable[size_t(i)].z, 511);
    }
    // This includes the stars just re-placed: their new coordinates can reach 32767 either way, so
    // they have to be wrapped within the same advance.
    for (int i = 1; i <= stars::StarCount; ++i) {
        EXPECT_GE(starTable[size_t(i)].x, -8192);
        EXPECT_LE(starTable[size_t(i)].x, 8191);
        EXPECT_GE(starTable[size_t(i)].y, -8192);
        EXPECT_LE(starTable[size_t(i)].y, 8191);
    }

    // Erased and redrawn in place: neither the table nor the screen changes.
    const auto table = starTable;
    const auto screen = PaintedPixels();
    // Stars may share pixels. A star colour can be painted over, so the star advanced last wins
    // again and the picture comes out the same.
    for (int i = 1; i <= stars::StarCount; ++i) stars::AdvanceStar(i);
    for (int i = 1; i <= stars::StarCount; ++i) {
        const stars::Star &was = table[size_t(i)], &is = starTable[size_t(i)];
        ASSERT_EQ(std::make_tuple(was.x, was.y, was.z, was.screenX, was.screenY),
                  std::make_tuple(is.x, is.y, is.z, is.screenX, is.screenY))
            << "star " << i;
    }
    EXPECT_EQ(PaintedPixels(), screen);
}

// A whole field's frame in one call is the frames star by star: the same table, the same pixels
// (stars over each other, over captions and the picture, at the right-hand column), the same
// registers and the same random numbers drawn, through turns, reversals and re-placements.
TEST(StarField, WholeFieldFrameIsEveryStarInTurn) {
    const auto fly = [](bool wholeField) {
        StartBlank();
        for (uint16_t y = 0; y < 200; ++y)
            for (uint16_t x = 0; x < 320; ++x)
                if ((x * 7 + y * 13) % 11 == 0) display::PutPixel(x, y, uint8_t((x + y) % 40));
        for (int i = 1; i <= stars::StarCount; ++i) stars::SeedStar(i);
        for (int frame = 0; frame < 120; ++frame) {
            stars::flightSpeed = int16_t(frame < 80 ? 255 : -255);
            stars::yawOn = frame % 3 != 0;
            stars::pitchOn = frame % 4 < 2;
            stars::rollOn = frame % 5 < 3;
            if (wholeField) {
                stars::AdvanceStars();
            } else {
                for (int i = 1; i <= stars::StarCount; ++i) stars::AdvanceStar(i);
            }
        }
        return std::make_tuple(std::make_unique<pc::VgaState>(pc::vga), starTable,
                               pc::Random(65'535));
    };
    const auto [oneVga, oneTable, oneNext] = fly(false);
    const auto [allVga, allTable, allNext] = fly(true);
    for (int i = 1; i <= stars::StarCount; ++i) {
        const stars::Star &one = oneTable[size_t(i)], &all = allTable[size_t(i)];
        ASSERT_EQ(std::make_tuple(one.x, one.y, one.z, one.screenX, one.screenY),
                  std::make_tuple(all.x, all.y, all.z, all.screenX, all.screenY))
            << "star " << i;
    }
    EXPECT_EQ(allVga->planes, oneVga->planes);
    EXPECT_EQ(allVga->sequencer, oneVga->sequencer);
    EXPECT_EQ(allVga->graphics, oneVga->graphics);
    EXPECT_EQ(allVga->sequencerIndex, oneVga->sequencerIndex);
    EXPECT_EQ(allVga->graphicsIndex, oneVga->graphicsIndex);
    EXPECT_EQ(allNext, oneNext);
}

}  // namespace

namespace {

// The projection's multiply-by-reciprocal must give the truncating quotient for every 16-bit x
// and every depth divisor the range allows.
TEST(StarFieldProjection, DivisionByDepthIsExactForEveryCoordinate) {
    // 1 and 61 are the divisors at the two depth bounds, 256 >> 8 and 15756 >> 8. The inner
    // counter has 32 bits because a 16-bit one could never pass 32767 and end the loop.
    for (int16_t d = 1; d <= 61; ++d)
        for (int32_t x = -32768; x <= 32767; ++x)
            ASSERT_EQ(stars::DivideByDepth(int16_t(x), d), x / d) << x << " / " << d;
}

}  // namespace
