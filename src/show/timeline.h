#pragma once
#include <cstdint>

// The show's timeline: the intro, the scroll-in, the main run and the finale, each a loop of one
// frame a pass, paced only by the retrace and steered by where the music is.
namespace show {

inline constexpr uint16_t FastMachineSpeed = 26;
inline constexpr uint16_t RotateFirst = 31, RotateLast = 255;
inline constexpr uint8_t TintFirst = 32, TintLast = 255;
inline constexpr uint16_t EndPosition = 6;  // the main run ends when the song reaches it

extern uint16_t speedValue;
extern int16_t rotationStep;
extern uint16_t scrollBand;

// The colour pulse that the flight script's pulse flags ask for. Its palette writes also need
// pulseGate, which nothing sets, so the stage runs and never changes a colour.
extern uint16_t pulseCounter;
extern bool pulseGate;

void RunIntro();
void RunScrollIn();
void RunMainRun();
void RunFinale();
void RunTimeline();

}  // namespace show
