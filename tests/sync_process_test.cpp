// What the show is told against what is heard, through real sound servers started by the test
// itself (PulseAudio, and PipeWire with its PulseAudio service, each with a null sink), whose
// sink's monitor is recorded as the program plays the whole show on the real clock. On each path
// the reported row must be within 15 ms of the heard one at the 99th percentile (a position is
// asked once a frame, so a row's first report may trail its sound by up to a frame), and never
// more than a little ahead of it: a caption a few ms after its note reads as in time, one before
// it does not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>

#include "process_support.h"
#include "sync_support.h"

namespace {

using namespace sync_test;

struct Path {
    const char* name;
    Output server;
    const char* sdlDriver;  // "": the program's own choice
    std::vector<std::string> environment;
    const char* plays;  // what the program says plays
    double mostAhead;   // ms
};

const Path Paths[] = {
    {"PulseAudio", Output::PulseAudio, "", {}, "sound through PulseAudio 1", 2},
    // A client buffer as large as many desktops give.
    {"PulseAudioLargeBuffer",
     Output::PulseAudio,
     "",
     {"PULSE_LATENCY_MSEC=60"},
     "sound through PulseAudio 1",
     2},
    {"PipeWire", Output::PipeWire, "", {}, "sound through PulseAudio (on PipeWire", 5},
    {"PipeWireLargeBuffer",
     Output::PipeWire,
     "",
     {"PULSE_LATENCY_MSEC=60"},
     "sound through PulseAudio (on PipeWire",
     5},
    {"AlsaThroughPulseAudio", Output::PulseAudio, "alsa", {}, "sound through SDL's alsa driver", 5},
};

// Named in the test's listing by its name alone.
void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

class SyncThrough : public ::testing::TestWithParam<Path> {};

TEST_P(SyncThrough, TheReportedRowFollowsItsSound) {
    const Path& path = GetParam();
    // Under the sanitizers the program mixes several times slower than it does for anyone: the
    // main build's run is the measurement.
    if (process_test::Sanitized) GTEST_SKIP() << "timing is measured in the main build";
    const Server server = path.server == Output::PulseAudio ? Server::PulseAudio : Server::PipeWire;
    if (!ServerAround(server))
        GTEST_SKIP() << "no such sound server and its clients (Debian's pulseaudio, or pipewire, "
                        "pipewire-pulse and wireplumber; pulseaudio-utils)";
    const fs::path scratch =
        fs::temp_directory_path() / ("quorvane-sync-" + std::to_string(getpid()) + "-" + path.name);
    Measurement m;
    m.output = path.server;
    m.sdlDriver = path.sdlDriver;
    m.programEnvironment = path.environment;
    // A machine so busy that the output ran dry measures the machine, not the show (until the
    // server next answers, nothing can know that the sound stopped): such a run is made again,
    // twice at the most.
    Result r;
    for (int run = 1; run <= 3; ++run) {
        r = Measure(m, QUORVANE_BUILD_DIR, scratch);
        ASSERT_EQ(r.error, "");
        std::printf("%s, run %d: server buffer %.1f ms, sink %.1f ms\n  %s\n", path.name, run,
                    r.server.bufferMs, r.server.sinkMs, Describe(r.figures).c_str());
        if (r.figures.gaps < 50) break;
    }
    EXPECT_NE(r.said.find(path.plays), std::string::npos) << r.said;
    EXPECT_GE(r.figures.rows, 200);
    EXPECT_LE(r.figures.p99, 15.0);
    EXPECT_LE(r.figures.ahead, path.mostAhead);
    if (!::testing::Test::HasFailure()) fs::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(SyncProcess, SyncThrough, ::testing::ValuesIn(Paths),
                         [](const ::testing::TestParamInfo<Path>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
