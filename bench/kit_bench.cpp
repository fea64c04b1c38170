// Mixing one second of the show's module: through the kit (player, row marks, level, lock-step
// with the virtual clock) beside libxmp alone on the same module.
#include <benchmark/benchmark.h>
#include <xmp.h>

#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/output.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "sound/sound.h"

namespace {

const std::string ModulePath = std::string(QUORVANE_BUILD_DIR) + "/quorvane.dat";

void BM_KitMixOneSecond(benchmark::State& state) {
    pc::ResetMachine(pc::ClockKind::Virtual);
    pc::SetDataDirectories({QUORVANE_BUILD_DIR});
    pc::SetEnvironment({"ULTRASND=220,1,1,5,5"});
    // Static, because the lambda below captures nothing and so converts to the plain function
    // pointer the observer holds; a local count would be out of its reach.
    static int64_t frames = 0;
    static const kit::MixObserver counter{.Mixed = [](int64_t, int64_t, const int16_t*,
                                                      size_t count, int,
                                                      int) { frames += int64_t(count); }};
    // Set before the sound system starts, so that whatever is mixed during the start is counted
    // too.
    kit::SetMixObserver(&counter);
    try {
        sound::StartSoundSystem("quorvane.dat");
    } catch (const pc::ProgramExit&) {
        state.SkipWithError("the module does not load");
        return;
    }
    for (auto _ : state) {
        // The deadline is taken afresh from the machine's present time, so each pass moves the
        // virtual clock on by one second and the timing covers the mixing done on the way.
        pc::WaitUntil(pc::MachineTime() + pc::NanosPerSecond);
        sound::currentPlayer->GetInformation(&sound::musicInfo);
        benchmark::DoNotOptimize(sound::musicInfo->row);
    }
    state.counters["frames"] = double(frames);
    sound::CloseSoundSystem();
    kit::SetMixObserver(nullptr);
}
BENCHMARK(BM_KitMixOneSecond)->Unit(benchmark::kMillisecond);

void BM_LibxmpMixOneSecond(benchmark::State& state) {
    xmp_context context = xmp_create_context();
    if (xmp_load_module(context, ModulePath.c_str()) != 0) {
        state.SkipWithError("the module does not load");
        xmp_free_context(context);
        return;
    }
    xmp_start_player(context, 44100, 0);
    // One second of stereo at the player's rate: 44100 frames of two samples, 88,200 in all or
    // 176,400 bytes, so that one call matches one pass of the kit's loop.
    std::vector<int16_t> buffer(44100 * 2);
    for (auto _ : state) {
        // The final 0 turns off libxmp's loop check, so the module keeps playing however many
        // passes are run.
        xmp_play_buffer(context, buffer.data(), int(buffer.size() * sizeof(int16_t)), 0);
        benchmark::DoNotOptimize(buffer.data());
    }
    xmp_end_player(context);
    xmp_release_module(context);
    xmp_free_context(context);
}
BENCHMARK(BM_LibxmpMixOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
