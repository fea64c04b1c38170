#include "show/timing.h"

#include "pc/bios.h"
#include "pc/text.h"

namespace show {

int32_t tickStart = 0;

namespace {
constexpr uint8_t FullBlock = 219;
constexpr uint8_t ColourRed = 4, ColourCyan = 3;

constexpr int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
}  // namespace

int32_t ReadTickCount() {
    const uint16_t low = pc::ReadBiosWord(pc::BiosTickLow);
    const uint16_t high = pc::ReadBiosWord(pc::BiosTickHigh);
    return Wrap32((int64_t{high} << 16) | low);
}

uint16_t MeasureSpeed() {
    uint16_t best = 0;
    const int32_t start = ReadTickCount();
    int32_t tickNumber = 0;
    do {
        // The pass count stops at 65535: a machine of today makes millions of passes a tick, and
        // a count that wrapped would give it a random speed value.
        uint16_t passes = 0;
        const int32_t snapshot = Wrap32(int64_t{ReadTickCount()} - start);
        do {
            if (passes != 0xFFFF) ++passes;
            tickNumber = Wrap32(int64_t{ReadTickCount()} - start);
        } while (tickNumber <= snapshot);

        pc::GotoXY(1, 1);
        for (int i = 0; i < 82; ++i) pc::WriteChar(' ');
        pc::GotoXY(1, 1);
        pc::TextColor(ColourRed);
        for (int i = 0; i < passes / PassesPerBarBlock; ++i) pc::WriteChar(FullBlock);
        pc::TextColor(ColourCyan);
        passes = uint16_t(passes / PassesPerSpeedUnit);
        pc::WriteText("      ");
        pc::WriteNumber(passes);
        pc::GotoXY(2, 1);
        pc::WriteNumber(tickNumber);
        if (tickNumber > 5 && passes > best) best = passes;
    } while (tickNumber < MeterTicks);
    pc::SetVideoMode(3);
    pc::WriteLine();
    return best;
}

void StartTickWatch() {
    tickStart = ReadTickCount();
    // The count can only change at a tick edge: sleep to it rather than spin.
    while (ReadTickCount() == tickStart) pc::WaitNextTick();
    tickStart = ReadTickCount();
}

int32_t ElapsedTicks() { return Wrap32(int64_t{ReadTickCount()} - tickStart); }

void WaitTenths(int32_t tenths) {
    StartTickWatch();
    for (;;) {
        // Signed 32-bit product and truncating quotient, kept as its low 16 bits.
        const auto t = uint16_t(Wrap32(int64_t{ElapsedTicks()} * 2470) / 4497);
        if (int32_t{t} >= tenths) return;
        pc::WaitNextTick();
    }
}

}  // namespace show
