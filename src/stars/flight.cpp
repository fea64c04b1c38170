#include "stars/flight.h"

#include <cmath>

#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/random.h"
#include "stars/starfield.h"

namespace stars {

int16_t targetSpeed = 0;
int16_t settledSpeed = 0;
int32_t scriptFrameCounter = 0;
uint8_t scriptStep = 0;
std::array<bool, PulseFlagCount + 1> pulseFlags{};
uint16_t pulseLevel = 0;

namespace {

void RaisePulseFlag(int k) {
    for (int i = 1; i <= PulseFlagCount; ++i) pulseFlags[size_t(i)] = i == k;
    pulseLevel = 0;
}

void CarryOutCommand(int16_t command) {
    switch (command) {
        case CommandForward: targetSpeed = CruiseSpeed; break;
        case CommandBackward: targetSpeed = -CruiseSpeed; break;
        case CommandTogglePitch: pitchOn = !pitchOn; break;
        case CommandToggleYaw: yawOn = !yawOn; break;
        case CommandToggleRoll: rollOn = !rollOn; break;
        case CommandPulse3: RaisePulseFlag(3); break;
        case CommandPulse1: RaisePulseFlag(1); break;
        case CommandPulse2: RaisePulseFlag(2); break;
        case CommandPulse4: RaisePulseFlag(4); break;
        case CommandPulse5: RaisePulseFlag(5); break;
        default: break;
    }
}

// cos = 1 - sin^2 in the coefficients' own scale, rounded half away from zero: sine 640 gives
// 32754.4996..., so 32754. The only floating point of the flight, once per script step.
int16_t CosineOf(int16_t sine) {
    const double s = double(sine) / 32767.0;
    return int16_t(std::lround(32767.0 * (1.0 - s * s)));
}

void TakeScriptStep() {
    ++scriptStep;
    scriptFrameCounter = 1;
    if (scriptStep > ScriptLength) scriptStep = 1;
    CarryOutCommand(FlightScript[size_t(scriptStep - 1)]);
    yawCos = CosineOf(yawSin);
    pitchCos = CosineOf(pitchSin);
    rollCos = CosineOf(rollSin);
}

// Looks at settledSpeed, not at flightSpeed: a new target equal to the settled one starts
// nothing, even while the speed is still on its way.
void EaseSpeed() {
    if (targetSpeed == settledSpeed) return;
    if (targetSpeed > settledSpeed) {
        flightSpeed = Wrap16(int32_t{flightSpeed} + SpeedEasing);
        if (flightSpeed == CruiseSpeed) settledSpeed = targetSpeed;
    }
    if (targetSpeed < settledSpeed) {
        flightSpeed = Wrap16(int32_t{flightSpeed} - SpeedEasing);
        if (flightSpeed == -CruiseSpeed) settledSpeed = targetSpeed;
    }
}

}  // namespace

void StartFlight() {
    scriptStep = 0;
    pc::Randomize();
    pc::SetBreakCheck(false);
    pitchOn = false;
    yawOn = true;
    rollOn = false;
    settledSpeed = targetSpeed = flightSpeed = CruiseSpeed;
    for (int i = 1; i <= StarCount; ++i) SeedStar(i);
    scriptFrameCounter = 0;
}

void AdvanceFlight() {
    // The real clock sleeps between two frames, and other programs have the caches meanwhile. The
    // virtual clock goes from frame to frame at once: the area is still there.
    if (pc::GetClockKind() == pc::ClockKind::Real) PrefetchStarArea();
    AdvanceStars();
    ++scriptFrameCounter;
    if (scriptFrameCounter >= FramesPerStep + 1) TakeScriptStep();
    EaseSpeed();
}

}  // namespace stars
