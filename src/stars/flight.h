#pragma once
#include <array>
#include <cstdint>

// The flight script: every 99 frames the next of 15 commands reverses the flight, switches a
// turn on or off, or raises one of the show's pulse flags; every frame the speed eases by 5
// toward its target, so a reversal glides through standstill.
namespace stars {

enum FlightCommand : int16_t {
    CommandNothing = 0,
    CommandForward = 1,   // targetSpeed = 255
    CommandBackward = 2,  // targetSpeed = -255
    CommandTogglePitch = 3,
    CommandToggleYaw = 4,
    CommandToggleRoll = 5,
    CommandPulse3 = 6,
    CommandPulse1 = 7,
    CommandPulse2 = 8,
    CommandPulse4 = 9,
    CommandPulse5 = 10,
    // Any other code does nothing.
};

inline constexpr int ScriptLength = 15;
// Taken in order of step number 1..15, then again from step 1. Yaw is never toggled, so it stays
// on for the whole show; pitch changes only at step 10, so it is on every second cycle.
inline constexpr std::array<FlightCommand, ScriptLength> FlightScript = {
    CommandToggleRoll,   // 1
    CommandPulse1,       // 2
    CommandBackward,     // 3
    CommandNothing,      // 4
    CommandPulse2,       // 5
    CommandForward,      // 6
    CommandNothing,      // 7
    CommandPulse3,       // 8
    CommandToggleRoll,   // 9
    CommandTogglePitch,  // 10
    CommandPulse4,       // 11
    CommandBackward,     // 12
    CommandNothing,      // 13
    CommandPulse5,       // 14
    CommandNothing,      // 15
};

inline constexpr int16_t CruiseSpeed = 255;   // either way
inline constexpr int16_t SpeedEasing = 5;     // per frame
inline constexpr int32_t FramesPerStep = 99;  // the first step comes at frame 100

extern int16_t targetSpeed;   // 255 or -255
extern int16_t settledSpeed;  // the last target the speed reached; easing runs while they differ
extern int32_t scriptFrameCounter;
extern uint8_t scriptStep;  // 1..15, the last command taken; 0 before the first

// Pulse flags 1..5 for the show's timeline; slot 0 stays unused. Raising one lowers the others
// and sets pulseLevel to 0.
inline constexpr int PulseFlagCount = 5;
extern std::array<bool, PulseFlagCount + 1> pulseFlags;
extern uint16_t pulseLevel;

// Starting state: forward at full speed with yaw on, generator seeded, Ctrl-Break check off,
// every star seeded.
void StartFlight();
// One frame: every star advanced with the state the previous frame left, then the script and the
// speed stepped.
void AdvanceFlight();

}  // namespace stars
