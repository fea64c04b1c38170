// The retrace wait on the real clock sleeps between frames: the CPU time of a second of waits
// against its wall time.
#include <benchmark/benchmark.h>

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

#include "display/modex.h"
#include "pc/machine.h"

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_WaitRetraceRealTime(benchmark::State& state) {
    pc::ResetMachine(pc::ClockKind::Real);
    display::InitModeX();
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = CpuSeconds();
        const int64_t t0 = pc::MachineTime();
        for (int i = 0; i < 70; ++i) display::WaitRetrace();
        wall += double(pc::MachineTime() - t0) / 1e9;
        cpu += CpuSeconds() - cpu0;
    }
    state.counters["frames_per_s"] = 70.0 * double(state.iterations()) / wall;
    state.counters["cpu_share_of_one_core"] = cpu / wall;
}
BENCHMARK(BM_WaitRetraceRealTime)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

namespace {

// How late a plain sleep of the host wakes on this machine as it is loaded, paced as the frames
// are (an absolute deadline every 14.268 ms, the least timer slack): the floor under the spread
// of the frame intervals in real time, whatever the program does. The intervals between the
// wake-ups are taken the same way as the program's.
void BM_SleepOvershoot(benchmark::State& state) {
    prctl(PR_SET_TIMERSLACK, 1UL);
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(14'268'000);
    std::vector<double> late, off;
    auto deadline = Clock::now();
    Clock::time_point last{};
    for (auto _ : state) {
        deadline += period;
        const int64_t at =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch())
                .count();
        const timespec ts{time_t(at / 1'000'000'000), long(at % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        const auto woke = Clock::now();
        late.push_back(std::chrono::duration<double, std::milli>(woke - deadline).count());
        if (last != Clock::time_point{})
            off.push_back(
                std::abs(std::chrono::duration<double, std::milli>(woke - last - period).count()));
        last = woke;
    }
    std::sort(late.begin(), late.end());
    std::sort(off.begin(), off.end());
    state.counters["median_late_ms"] = late[late.size() / 2];
    state.counters["p99_late_ms"] = late[std::min(late.size() - 1, late.size() * 99 / 100)];
    state.counters["p99_interval_off_ms"] = off[std::min(off.size() - 1, off.size() * 99 / 100)];
}
BENCHMARK(BM_SleepOvershoot)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(700)
    ->Repetitions(1)
    ->UseRealTime();

}  // namespace

namespace {

// Whether the machine itself takes the processor away: a thread that only reads the clock, for
// 5 s, and the gaps between two of its reads longer than 0.2 ms (the host running something else
// on this core, a virtual machine's processor descheduled). No program is on time through one.
void BM_SpinStalls(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> stalls;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto last = t0;
        while (last - t0 < std::chrono::seconds(5)) {
            const auto now = Clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last).count();
            if (gap > 0.2) stalls.push_back(gap);
            last = now;
        }
    }
    std::sort(stalls.begin(), stalls.end());
    state.counters["stalls_per_s"] = double(stalls.size()) / (5.0 * double(state.iterations()));
    state.counters["longest_stall_ms"] = stalls.empty() ? 0.0 : stalls.back();
}
BENCHMARK(BM_SpinStalls)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(1)->UseRealTime();

}  // namespace
