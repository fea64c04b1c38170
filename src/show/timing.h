#pragma once
#include <cstdint>

// The processor speed meter and the tick stopwatch, both on the BIOS tick count.
namespace show {

// Passes per tick window for one unit of speed and for one block of the bar.
inline constexpr uint16_t PassesPerSpeedUnit = 1350;
inline constexpr uint16_t PassesPerBarBlock = 2000;
inline constexpr int32_t MeterTicks = 10;

extern int32_t tickStart;

// The 32-bit tick count, read as the BIOS keeps it: the low word, then the high word.
int32_t ReadTickCount();

uint16_t MeasureSpeed();
void StartTickWatch();
int32_t ElapsedTicks();
void WaitTenths(int32_t tenths);

}  // namespace show
