// What the show is told against what is heard, through a real sound server: PulseAudio with a
// null sink, started by the test itself, its monitor recorded as the program plays.
#include <gtest/gtest.h>

#include "sync_support.h"

namespace {

using namespace sync_test;

fs::path Scratch(const std::string& name) {
    return fs::temp_directory_path() / ("quorvane-sync-" + std::to_string(getpid()) + "-" + name);
}

void MeasureThrough(Output output, const std::string& name, std::vector<std::string> environment) {
    if (!ServerAround(output == Output::PulseAudio ? Server::PulseAudio : Server::PipeWire))
        GTEST_SKIP() << "no sound server to start";
    const fs::path scratch = Scratch(name);
    Measurement m;
    m.output = output;
    m.programEnvironment = std::move(environment);
    m.keyAt = 20;
    const Result r = Measure(m, QUORVANE_BUILD_DIR, scratch);
    ASSERT_EQ(r.error, "");
    std::printf("%s: server buffer %.1f ms, sink %.1f ms\n  %s\n", name.c_str(), r.server.bufferMs,
                r.server.sinkMs, Describe(r.figures).c_str());
    EXPECT_GE(r.figures.rows, 100);
    EXPECT_LE(r.figures.p99, 15.0);
    EXPECT_LE(r.figures.ahead, 5.0);
    if (!::testing::Test::HasFailure()) fs::remove_all(scratch);
}

TEST(SyncProcess, PulseAudioAtItsDefaultLatency) {
    MeasureThrough(Output::PulseAudio, "default", {});
}

TEST(SyncProcess, PulseAudioWithALargeClientBuffer) {
    MeasureThrough(Output::PulseAudio, "latency60", {"PULSE_LATENCY_MSEC=60"});
}
}  // namespace
