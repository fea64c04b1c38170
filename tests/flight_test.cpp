#include <gtest/gtest.h>

#include <vector>

#include "display/modex.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "stars/flight.h"
#include "stars/starfield.h"

namespace {

void StartFlying() {
    pc::ResetMachine(pc::ClockKind::Virtual);
    display::InitModeX();
    display::SetDrawPage(0);
    pc::SetFixedSeed(77);
    // All state is zero when the program starts; the flight does not reset the pulse flags.
    stars::pulseFlags.fill(false);
    stars::pulseLevel = 0;
    stars::StartFlight();
}

// The pulse flag that is up, 0 when none is.
int RaisedPulse() {
    for (int k = 1; k <= stars::PulseFlagCount; ++k)
        if (stars::pulseFlags[size_t(k)]) return k;
    return 0;
}

TEST(Flight, StartsForwardWithYawOnAndEveryStarSeeded) {
    StartFlying();
    EXPECT_EQ(stars::flightSpeed, 255);
    EXPECT_EQ(stars::targetSpeed, 255);
    EXPECT_EQ(stars::settledSpeed, 255);
    EXPECT_TRUE(stars::yawOn);
    EXPECT_FALSE(stars::pitchOn);
    EXPECT_FALSE(stars::rollOn);
    EXPECT_EQ(stars::scriptStep, 0);
    EXPECT_EQ(stars::scriptFrameCounter, 0);
    EXPECT_FALSE(pc::BreakCheck());

    // The same seed gives the same sky.
    const auto first = stars::starTable;
    StartFlying();
    for (int i = 1; i <= stars::StarCount; ++i) {
        ASSERT_EQ(first[size_t(i)].x, stars::starTable[size_t(i)].x) << i;
        ASSERT_EQ(first[size_t(i)].z, stars::starTable[size_t(i)].z) << i;
        ASSERT_EQ(stars::starTable[size_t(i)].screenX, 160);
        ASSERT_EQ(stars::starTable[size_t(i)].screenY, 100);
    }

    // A frame moves every star, 1 to 1250, by the speed the previous frame left.
    stars::yawOn = false;
    const auto before = stars::starTable;
    stars::AdvanceFlight();
    for (int i = 1; i <= stars::StarCount; ++i) {
        const int z = before[size_t(i)].z - 255;
        if (z >= 256 && z <= 15756) {
            ASSERT_EQ(stars::starTable[size_t(i)].z, z) << "star " << i;
        }
    }
}

TEST(Flight, FollowsTheScriptThroughTheFirstCycle) {
    struct Case {
        int call;
        int step;
        int speed;
        bool roll, pitch;
        int pulse;
    };
    // clang-format off
    constexpr Case course[] = {
        {1, 0, 255, false, false, 0},
        {99, 0, 255, false, false, 0},
        {100, 1, 255, true, false, 0},
        {198, 1, 255, true, false, 0},
        {199, 2, 255, true, false, 1},
        {297, 2, 255, true, false, 1},
        {298, 3, 250, true, false, 1},   // the reversal eases in the command's own call
        {299, 3, 245, true, false, 1},
        {348, 3, 0, true, false, 1},     // the 51st call
        {397, 4, -245, true, false, 1},
        {398, 4, -250, true, false, 1},
        {399, 4, -255, true, false, 1},  // the 102nd
        {496, 5, -255, true, false, 2},
        {595, 6, -250, true, false, 2},
        {696, 7, 255, true, false, 2},
        {793, 8, 255, true, false, 3},
        {892, 9, 255, false, false, 3},
        {991, 10, 255, false, true, 3},
        {1090, 11, 255, false, true, 4},
        {1189, 12, 250, false, true, 4},
        {1290, 13, -255, false, true, 4},
        {1387, 14, -255, false, true, 5},
        {1486, 15, -255, false, true, 5},
        {1584, 15, -255, false, true, 5},
        {1585, 1, -255, true, true, 5},  // step 15 is followed by step 1
        {1783, 3, -255, true, true, 1},  // backward again while settled at -255: nothing moves
    };
    // clang-format on
    StartFlying();
    int call = 0;
    for (const Case& c : course) {
        while (call < c.call) {
            stars::AdvanceFlight();
            ++call;
            ASSERT_EQ(stars::flightSpeed % 5, 0);
            ASSERT_GE(stars::flightSpeed, -255);
            ASSERT_LE(stars::flightSpeed, 255);
            ASSERT_TRUE(stars::yawOn) << "yaw is never toggled";
        }
        SCOPED_TRACE(testing::Message() << "call " << c.call);
        EXPECT_EQ(stars::scriptStep, c.step);
        EXPECT_EQ(stars::flightSpeed, c.speed);
        EXPECT_EQ(stars::rollOn, c.roll);
        EXPECT_EQ(stars::pitchOn, c.pitch);
        EXPECT_EQ(RaisedPulse(), c.pulse);
    }
}

TEST(Flight, EasesTowardTheTargetOnlyWhileItDiffersFromTheSettledSpeed) {
    // One call that takes the step after `stepBefore`, from the given speeds.
    struct Case {
        int stepBefore;
        int16_t settled, target, speed;
        int16_t speedAfter, settledAfter;
    };
    // clang-format off
    constexpr Case cases[] = {
        {2, -255, -255, -255, -255, -255},  // backward when already settled backward
        {2, 255, 255, 255, 250, 255},       // backward from forward starts the glide
        {2, 255, -255, -250, -255, -255},   // the glide ends exactly at -255
        {5, -255, -255, -255, -250, -255},  // forward from backward
        {5, -255, 255, 250, 255, 255},
        {5, 255, 255, 100, 100, 255},       // a target equal to the settled speed starts nothing
        {3, 255, -255, 0, -5, 255},         // no command: the glide goes on
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.stepBefore + 1 << " speed " << c.speed);
        StartFlying();
        stars::scriptStep = uint8_t(c.stepBefore);
        stars::scriptFrameCounter = 99;
        stars::settledSpeed = c.settled;
        stars::targetSpeed = c.target;
        stars::flightSpeed = c.speed;
        stars::AdvanceFlight();
        EXPECT_EQ(stars::scriptStep, c.stepBefore + 1);
        EXPECT_EQ(stars::flightSpeed, c.speedAfter);
        EXPECT_EQ(stars::settledSpeed, c.settledAfter);
    }
}

TEST(Flight, TogglesAndPulsesChangeOnlyTheirOwnState) {
    struct Case {
        int stepBefore;
        int pulse;
        bool rollAfter, pitchAfter;
    };
    // clang-format off
    constexpr Case cases[] = {
        {0, 0, false, true},   // step 1 turns roll off when it was on
        {8, 0, false, true},   // step 9 toggles roll too
        {9, 0, true, false},   // step 10: pitch off in the second cycle
        {1, 1, true, true}, {4, 2, true, true}, {7, 3, true, true}, {10, 4, true, true},
        {13, 5, true, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.stepBefore + 1);
        StartFlying();
        stars::rollOn = stars::pitchOn = true;
        stars::pulseFlags.fill(true);
        stars::pulseLevel = 777;
        stars::scriptStep = uint8_t(c.stepBefore);
        stars::scriptFrameCounter = 99;
        stars::AdvanceFlight();
        EXPECT_EQ(stars::rollOn, c.rollAfter);
        EXPECT_EQ(stars::pitchOn, c.pitchAfter);
        EXPECT_TRUE(stars::yawOn);
        if (c.pulse != 0) {
            for (int k = 1; k <= stars::PulseFlagCount; ++k)
                EXPECT_EQ(stars::pulseFlags[size_t(k)], k == c.pulse) << "flag " << k;
            EXPECT_EQ(stars::pulseLevel, 0);
        } else {
            EXPECT_EQ(stars::pulseLevel, 777);
        }
    }
}

TEST(Flight, RecomputesTheCosinesAtEveryStepOnly) {
    StartFlying();
    stars::yawCos = stars::pitchCos = stars::rollCos = 1;
    stars::scriptFrameCounter = 50;
    stars::AdvanceFlight();
    EXPECT_EQ(stars::yawCos, 1);

    stars::scriptFrameCounter = 99;
    stars::AdvanceFlight();
    // round(32767 * (1 - (640 / 32767)^2)) = round(32754.4996...) = 32754
    EXPECT_EQ(stars::yawCos, 32754);
    EXPECT_EQ(stars::pitchCos, 32754);
    EXPECT_EQ(stars::rollCos, 32754);
    EXPECT_EQ(stars::yawSin, 640);
}

}  // namespace
