/*
 * Answers BIOS calls from the machine clock, the VGA state and a font table. No tick counter is
 * stored: reads and the tick wait both derive the count from machine time, so they agree.
 */
#include "pc/bios.h"

#include <algorithm>
#include <ctime>

#include "pc/clock.h"
#include "pc/font.h"
#include "pc/vga.h"

namespace pc {

uint32_t TickCountAt(int64_t t) {
    // ticks = t * 1193182 / 65536 / 1e9, kept exact in 64 bits by splitting whole seconds off.
    const int64_t seconds = t / NanosPerSecond, rest = t % NanosPerSecond;
    // Multiplying t whole would overflow after about 2.1 hours; rest stays below one second, so
    // its product fits.
    const int64_t cycles = seconds * TimerHz + rest * TimerHz / NanosPerSecond;
    return uint32_t(cycles / TimerCyclesPerTick);
}

uint16_t ReadBiosWord(uint16_t offset) {
    // On the virtual clock this poll moves time, so a loop spinning on the tick count can end.
    Poll();
    const uint32_t ticks = TickCountAt(MachineTime());
    switch (offset) {
        case BiosTickLow: return uint16_t(ticks & 0xFFFF);
        case BiosTickHigh: return uint16_t(ticks >> 16);
        default: return 0;
    }
}

void WaitNextTick() {
    const uint32_t ticks = TickCountAt(MachineTime());
    // First machine time of tick ticks + 1, rounded up.
    const int64_t cycles = int64_t(ticks + 1) * TimerCyclesPerTick;
    // From tick 0 the target is 65536 cycles, about 54.93 ms; rounding down could wake just before
    // the edge.
    int64_t when = cycles / TimerHz * NanosPerSecond +
                   ((cycles % TimerHz) * NanosPerSecond + TimerHz - 1) / TimerHz;
    while (TickCountAt(when) <= ticks) ++when;
    WaitUntil(when);
}

void SetVideoMode(uint8_t mode) { SetVgaMode(mode); }

const uint8_t* GetRomFont8x8() { return font8x8.data(); }

void SumToGreyShades(uint16_t first, uint16_t count) {
    // The 32-bit sum cannot wrap, and entries past 255 are skipped.
    for (uint32_t i = first; i < uint32_t(first) + count && i < 256; ++i) {
        uint8_t* e = &vga.dac[i * 3];
        // 30 % red, 59 % green, 11 % blue, rounded to the nearest level.
        const int grey = (30 * e[0] + 59 * e[1] + 11 * e[2] + 50) / 100;
        e[0] = e[1] = e[2] = uint8_t(std::min(grey, 63));
    }
}

uint32_t TimeOfDayHundredths() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // The fraction comes from machine time, not the host's calendar clock: 1.23 s adds 23.
    const auto ns = MachineTime() % NanosPerSecond;
    return uint32_t(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 100 +
                    ns / (NanosPerSecond / 100));
}

}  // namespace pc
