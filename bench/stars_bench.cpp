#include <benchmark/benchmark.h>

#include "display/modex.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "stars/flight.h"
#include "stars/starfield.h"

namespace {

// One frame of the main run at its busiest: all 1250 stars with yaw, pitch and roll on, flying
// over the tunnel picture in lines 201..400 with a few captions in the star area.
void BM_AdvanceFlightAllTurns(benchmark::State& state) {
    pc::ResetMachine(pc::ClockKind::Virtual);
    display::InitModeX();
    display::SetDrawPage(0);
    for (uint16_t y = 201; y <= 400; ++y)
        for (uint16_t x = 0; x < 320; ++x)
            display::PutPixelHalf(x, uint16_t(y - 200), uint8_t(31 + (x * 3 + y * 5) % 225), 1);
    for (uint16_t caption = 0; caption < 6; ++caption)
        for (uint16_t y = 0; y < 8; ++y)
            for (uint16_t x = 0; x < 96; ++x)
                if ((x + y) % 3 != 0)
                    display::PutPixel(uint16_t(100 + x), uint16_t(20 + caption * 30 + y),
                                      uint8_t(1 + caption));
    pc::SetFixedSeed(1);
    stars::StartFlight();
    stars::yawOn = stars::pitchOn = stars::rollOn = true;
    for (auto _ : state) {
        stars::AdvanceFlight();
        // The script toggles the turns; keep all three on for the measurement.
        stars::yawOn = stars::pitchOn = stars::rollOn = true;
    }
    state.SetItemsProcessed(state.iterations() * stars::StarCount);
}
BENCHMARK(BM_AdvanceFlightAllTurns)->Unit(benchmark::kMicrosecond);

}  // namespace
