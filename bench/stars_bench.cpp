#include <benchmark/benchmark.h>

#include <vector>

#include "display/modex.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "stars/flight.h"
#include "stars/starfield.h"

namespace {

// The main run at its busiest: all 1250 stars with yaw, pitch and roll on, flying over the
// tunnel picture in lines 201..400 with a few captions in the star area.
void StartBusiestFlight(pc::ClockKind clock = pc::ClockKind::Virtual) {
    pc::ResetMachine(clock);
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
}

// One frame of it, the turns kept on (the script toggles them).
void FlyOneFrame() {
    stars::AdvanceFlight();
    stars::yawOn = stars::pitchOn = stars::rollOn = true;
}

void BM_AdvanceFlightAllTurns(benchmark::State& state) {
    StartBusiestFlight();
    for (auto _ : state) FlyOneFrame();
    state.SetItemsProcessed(state.iterations() * stars::StarCount);
}
BENCHMARK(BM_AdvanceFlightAllTurns)->Unit(benchmark::kMicrosecond);

// The same frame as the real clock runs it: after a frame's sleep in which other programs had the
// caches, so the star table and the planes come from memory. 48 MB written between two frames
// is more than any cache of the machines this runs on. (Nothing here waits for the clock.)
void BM_AdvanceFlightColdCaches(benchmark::State& state) {
    StartBusiestFlight(pc::ClockKind::Real);
    std::vector<uint8_t> evict(size_t{48} << 20);
    uint8_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < evict.size(); i += 64) evict[i] = round;
        ++round;
        state.ResumeTiming();
        FlyOneFrame();
    }
    state.SetItemsProcessed(state.iterations() * stars::StarCount);
}
BENCHMARK(BM_AdvanceFlightColdCaches)->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace
