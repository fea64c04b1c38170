// The show on the real clock, in-process: the spread of the intervals between published frames
// over the main run, and the time from starting the sound system to the first mixed sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/sdl/audio.h"
#include "kit/kit.h"
#include "kit/output.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/frame.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "show/startup.h"
#include "sound/sound.h"

namespace {

using Clock = std::chrono::steady_clock;

// The main run spans about 8 s to 46 s of the show; measure well inside it.
constexpr int64_t MainRunFrom = 10 * pc::NanosPerSecond, MainRunTo = 44 * pc::NanosPerSecond;
constexpr double RetraceMillis = 1000.0 / 70.086;

std::vector<Clock::time_point> publishTimes;
std::vector<double> lateness;  // ms from each frame's retrace to its publication

void Stamp(const pc::VisibleFrame& frame) {
    if (frame.machineTime >= MainRunFrom && frame.machineTime < MainRunTo) {
        publishTimes.push_back(Clock::now());
        lateness.push_back(double(frame.machineTime - pc::FrameStartTime(frame.frameNumber)) / 1e6);
    }
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// About 50 s: the whole show on the real clock with no host display (the audio device is
// SDL's, whatever SDL_AUDIODRIVER picks).
void BM_FrameIntervalsRealTime(benchmark::State& state) {
    for (auto _ : state) {
        pc::ResetMachine(pc::ClockKind::Real);
        pc::SetDataDirectories({QUORVANE_BUILD_DIR});
        pc::SetEnvironment({"ULTRASND=220,1,1,5,5"});
        pc::SetCommandLine({});
        pc::SetFixedSeed(1);
        publishTimes.clear();
        publishTimes.reserve(4000);
        lateness.clear();
        lateness.reserve(4000);
        pc::SetPublishHook(&Stamp);
        const int status = show::Program();
        pc::SetPublishHook(nullptr);
        if (status != 0) state.SkipWithError("the show did not end normally");
    }
    if (publishTimes.size() < 2) {
        state.SkipWithError("no main-run frames were published");
        return;
    }
    std::vector<double> intervals, deviations;
    for (size_t i = 1; i < publishTimes.size(); ++i) {
        const double ms =
            std::chrono::duration<double, std::milli>(publishTimes[i] - publishTimes[i - 1])
                .count();
        intervals.push_back(ms);
        deviations.push_back(std::abs(ms - RetraceMillis));
    }
    state.counters["frames"] = double(publishTimes.size());
    state.counters["median_ms"] = Percentile(intervals, 0.5);
    state.counters["p99_ms"] = Percentile(intervals, 0.99);
    state.counters["p99_off_ms"] = Percentile(deviations, 0.99);
    state.counters["max_off_ms"] = Percentile(deviations, 1.0);
    // Each interval is the difference of two of these: how late the program served a retrace.
    state.counters["late_median_ms"] = Percentile(lateness, 0.5);
    state.counters["late_p99_ms"] = Percentile(lateness, 0.99);
}
BENCHMARK(BM_FrameIntervalsRealTime)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime();

std::atomic<int64_t> firstMix{0};

void NoteFirstMix(int64_t, int64_t, const int16_t*, size_t count, int, int) {
    if (count > 0 && firstMix.load() == 0) firstMix.store(Clock::now().time_since_epoch().count());
}
const kit::MixObserver FirstMix{.Mixed = NoteFirstMix};

// Starting the sound system on the real clock up to the first sample the device mixes: the
// module loaded, the player started, the audio device opened and its first callback run.
void BM_StartUpToFirstMix(benchmark::State& state) {
    for (auto _ : state) {
        pc::ResetMachine(pc::ClockKind::Real);
        pc::SetDataDirectories({QUORVANE_BUILD_DIR});
        pc::SetEnvironment({"ULTRASND=220,1,1,5,5"});
        firstMix.store(0);
        kit::SetAudioOutput(&host::audio::Output);
        kit::SetMixObserver(&FirstMix);
        const auto t0 = Clock::now();
        try {
            sound::StartSoundSystem(show::MusicFileName);
        } catch (const pc::ProgramExit&) {
            state.SkipWithError("the sound system did not start");
            break;
        }
        while (firstMix.load() == 0 && Clock::now() - t0 < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        const int64_t at = firstMix.load();
        state.SetIterationTime(
            std::chrono::duration<double>(
                Clock::duration(at ? at : Clock::now().time_since_epoch().count()) -
                t0.time_since_epoch())
                .count());
        sound::CloseSoundSystem();
        kit::SetMixObserver(nullptr);
        if (!at) state.SkipWithError("no sample was mixed within 2 s");
    }
}
BENCHMARK(BM_StartUpToFirstMix)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
