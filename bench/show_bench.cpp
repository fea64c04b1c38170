// The whole show on the virtual clock with no display: wall time against the machine time it
// covers.
#include <benchmark/benchmark.h>

#include <chrono>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "show/startup.h"

namespace {

void BM_WholeShowVirtualClock(benchmark::State& state) {
    double wall = 0, machine = 0;
    for (auto _ : state) {
        // Reset for each pass, since the machine time read after the show is added as the length
        // of that pass alone.
        pc::ResetMachine(pc::ClockKind::Virtual);
        pc::SetDataDirectories({QUORVANE_BUILD_DIR});
        pc::SetEnvironment({"ULTRASND=220,1,1,5,5"});
        pc::SetCommandLine({});
        pc::SetFixedSeed(1);
        // Taken after the set-up, so wall covers the show alone, while the benchmark's own time
        // includes the reset and settings.
        const auto t0 = std::chrono::steady_clock::now();
        const int status = show::Program();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        machine += double(pc::MachineTime()) / 1e9;
        if (status != 0) state.SkipWithError("the show did not end normally");
    }
    state.counters["machine_s"] = machine / double(state.iterations());
    // A ratio of the sums over the passes: 60 s of machine time in 0.5 s of wall time would give
    // 120.
    state.counters["times_real_time"] = machine / wall;
}
BENCHMARK(BM_WholeShowVirtualClock)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
