// What the show is told against what is heard, over the whole show on the real clock (see
// tests/sync_support.h): through SDL's disk driver, PulseAudio at its default latency and with a
// client buffer as large as many desktops give, and PipeWire where it is installed. Run once each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "../tests/sync_support.h"

namespace {

using namespace sync_test;

void BM_HeardRow(benchmark::State& state, Output output, std::vector<std::string> environment) {
    for (auto _ : state) {
        const bool around =
            output == Output::DiskDriver ||
            ServerAround(output == Output::PulseAudio ? Server::PulseAudio : Server::PipeWire);
        if (!around) {
            state.SkipWithError("no such sound server installed");
            return;
        }
        Measurement m;
        m.output = output;
        m.programEnvironment = environment;
        const fs::path scratch =
            fs::temp_directory_path() / ("quorvane-sync-bench-" + std::to_string(getpid()));
        const Result r = Measure(m, QUORVANE_BUILD_DIR, scratch);
        fs::remove_all(scratch);
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        const Figures& f = r.figures;
        state.counters["rows"] = f.rows;
        state.counters["median_ms"] = f.median;
        state.counters["p99_ms"] = f.p99;
        state.counters["worst_ms"] = f.worst;
        state.counters["ahead_ms"] = f.ahead;
        state.counters["behind_ms"] = f.behind;
        state.counters["offset_ms"] = f.offset;
        state.counters["silence_ms"] = f.gaps;
        state.counters["server_buffer_ms"] = r.server.bufferMs;
        state.counters["server_sink_ms"] = r.server.sinkMs;
    }
}

#define HEARD_ROW(name, ...)                          \
    BENCHMARK_CAPTURE(BM_HeardRow, name, __VA_ARGS__) \
        ->Unit(benchmark::kSecond)                    \
        ->Iterations(1)                               \
        ->Repetitions(1)                              \
        ->UseRealTime()

HEARD_ROW(disk, Output::DiskDriver, {});
HEARD_ROW(pulseaudio, Output::PulseAudio, {});
HEARD_ROW(pulseaudio_60ms, Output::PulseAudio, {"PULSE_LATENCY_MSEC=60"});
HEARD_ROW(pipewire, Output::PipeWire, {});
HEARD_ROW(pipewire_native, Output::PipeWire, {"SDL_AUDIODRIVER=pipewire"});

}  // namespace
