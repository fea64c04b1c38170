// What the show is told against what is heard, through a real sound server: PulseAudio with a
// null sink, started by the test itself, its monitor recorded as the program plays the show on
// the real clock through SDL's pulseaudio driver. The reported row must be within 15 ms of the
// heard one at the 99th percentile and never more than 5 ms ahead of it, both at the server's
// default latency and with a client buffer as large as many desktops give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "process_support.h"
#include "sync_support.h"

namespace {

using namespace sync_test;

void MeasureThroughPulseAudio(const std::string& name, std::vector<std::string> environment) {
    // Under the sanitizers the program mixes several times slower than it does for anyone: the
    // main build's run is the measurement.
    if (process_test::Sanitized) GTEST_SKIP() << "timing is measured in the main build";
    if (!ServerAround(Server::PulseAudio))
        GTEST_SKIP() << "no PulseAudio server and clients (Debian's pulseaudio, pulseaudio-utils)";
    const fs::path scratch =
        fs::temp_directory_path() / ("quorvane-sync-" + std::to_string(getpid()) + "-" + name);
    Measurement m;
    m.output = Output::PulseAudio;
    m.programEnvironment = std::move(environment);
    m.keyAt = 20;  // the intro and the first positions of the main run
    // A machine so busy that the output ran dry measures the machine, not the show (until the
    // server next answers, nothing can know that the sound stopped): such a run is made again,
    // twice at the most.
    Result r;
    for (int run = 1; run <= 3; ++run) {
        r = Measure(m, QUORVANE_BUILD_DIR, scratch);
        ASSERT_EQ(r.error, "");
        std::printf("%s, run %d: server buffer %.1f ms, sink %.1f ms\n  %s\n", name.c_str(), run,
                    r.server.bufferMs, r.server.sinkMs, Describe(r.figures).c_str());
        if (r.figures.gaps < 50) break;
    }
    EXPECT_GE(r.figures.rows, 50);
    EXPECT_LE(r.figures.p99, 15.0);
    EXPECT_LE(r.figures.ahead, 5.0);
    if (!::testing::Test::HasFailure()) fs::remove_all(scratch);
}

TEST(SyncProcess, PulseAudioAtItsDefaultLatency) { MeasureThroughPulseAudio("default", {}); }

TEST(SyncProcess, PulseAudioWithALargeClientBuffer) {
    MeasureThroughPulseAudio("latency60", {"PULSE_LATENCY_MSEC=60"});
}

}  // namespace
