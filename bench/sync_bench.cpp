// What the show is told against what is heard, over the whole show on the real clock (see
// tests/sync_support.h): through SDL's disk driver, PulseAudio at its default latency and with a
// client buffer as large as many desktops give, and PipeWire where it is installed. Run once each.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "../tests/sync_support.h"
#include "host/sdl/audio.h"
#include "kit/output.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "sound/sound.h"

namespace {

using namespace sync_test;

void BM_HeardRow(benchmark::State& state, Output output, std::string sdlDriver,
                 std::vector<std::string> environment) {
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
        m.sdlDriver = sdlDriver;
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

// In-process, the program's own music through SDL's disk driver, which writes every buffer to a
// file when it is due: the file's length is the output stream's clock. Every millisecond the
// row reported is compared with the row that the stream position belongs to (from the same music
// on the virtual clock). The file grows a buffer (11.6 ms) at a time, so the reference itself is
// good to about half that; the whole-program measurement above is the finer one.
void BM_HeardRowInProcess(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path dir =
            fs::temp_directory_path() / ("quorvane-sync-inprocess-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const std::string file = (dir / "out.raw").string();
        const Replay replay = ReplayMusic({SoundSettings}, 12, QUORVANE_BUILD_DIR);
        if (replay.rows.empty()) {
            state.SkipWithError("the replay did not play");
            return;
        }
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        pc::ResetMachine(pc::ClockKind::Real);
        pc::SetDataDirectories({QUORVANE_BUILD_DIR});
        pc::SetEnvironment({SoundSettings, "TYMPA=-s4"});
        pc::SetCommandLine({});
        kit::SetAudioOutput(&host::audio::Output);
        std::vector<double> errors;
        try {
            sound::StartSoundSystem("quorvane.dat");
            const int64_t buffer = 512;
            for (int i = 0; i < 8000; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(1000));
                struct stat st {};
                stat(file.c_str(), &st);
                sound::currentPlayer->GetInformation(&sound::musicInfo);
                // The buffer written last plays over the next buffer's time: its middle is heard.
                const int64_t heard = st.st_size / 4 - buffer / 2;
                if (heard < 0) continue;
                const auto row = std::find_if(replay.rows.begin(), replay.rows.end(), [&](auto& r) {
                    return r.position == sound::musicInfo->songPosition &&
                           r.row == sound::musicInfo->row && std::abs(r.frame - heard) < 20'000;
                });
                if (row == replay.rows.end()) continue;
                const int64_t from = row->frame;
                const int64_t to = row + 1 != replay.rows.end() ? (row + 1)->frame : from + 5292;
                double error = 0;
                if (heard < from) error = double(from - heard) / 44.1;
                if (heard >= to) error = double(heard - to + 1) / 44.1;
                errors.push_back(error);
            }
            sound::CloseSoundSystem();
        } catch (const pc::ProgramExit&) {
            pc::RunExitProcs();
        }
        kit::SetAudioOutput(nullptr);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        fs::remove_all(dir);
        if (errors.empty()) {
            state.SkipWithError("no query could be placed");
            return;
        }
        std::sort(errors.begin(), errors.end());
        double total = 0;
        for (double e : errors) total += e;
        state.counters["queries"] = double(errors.size());
        state.counters["mean_ms"] = total / double(errors.size());
        state.counters["p99_ms"] = errors[errors.size() * 99 / 100];
        state.counters["worst_ms"] = errors.back();
    }
}

BENCHMARK(BM_HeardRowInProcess)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The program's own choice (its own stream where a server answers), and each SDL driver named.
HEARD_ROW(disk, Output::DiskDriver, "disk", {});
HEARD_ROW(pulseaudio, Output::PulseAudio, "", {});
HEARD_ROW(pulseaudio_60ms, Output::PulseAudio, "", {"PULSE_LATENCY_MSEC=60"});
HEARD_ROW(pulseaudio_sdl, Output::PulseAudio, "pulseaudio", {});
HEARD_ROW(pulseaudio_sdl_60ms, Output::PulseAudio, "pulseaudio", {"PULSE_LATENCY_MSEC=60"});
HEARD_ROW(pulseaudio_alsa, Output::PulseAudio, "alsa", {});
HEARD_ROW(pipewire, Output::PipeWire, "", {});
HEARD_ROW(pipewire_60ms, Output::PipeWire, "", {"PULSE_LATENCY_MSEC=60"});
HEARD_ROW(pipewire_sdl, Output::PipeWire, "pulseaudio", {});
HEARD_ROW(pipewire_sdl_60ms, Output::PipeWire, "pulseaudio", {"PULSE_LATENCY_MSEC=60"});
HEARD_ROW(pipewire_native, Output::PipeWire, "pipewire", {});
HEARD_ROW(pipewire_alsa, Output::PipeWire, "alsa", {});

}  // namespace
