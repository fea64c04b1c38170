// A pause under the show playing through PulseAudio on the real clock, the program's own stream:
// P typed at the program's terminal in the main run and again three seconds later. Over the
// whole show the reported row keeps to its sound as it does without a pause (within 15 ms at the
// 99th percentile, never more than 2 ms ahead), the rows after the pause counted as well as those
// before; only the rows heard while the machine clock stood still are left out. What was heard
// is checked too: silence from the moment the music the output held had played out until the
// second P, and then the music on from the very sample after the last one heard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "process_support.h"
#include "show/timeline.h"
#include "sync_support.h"

namespace {

using namespace sync_test;

// The first P, seconds from the program's start (the main run plays from about 11 s to 48 s),
// and how long the pause lasts.
constexpr double PauseAt = 25, PauseFor = 3;
// What the stream asks the server to hold is 40 ms: after a key, what was given to the output
// before plays out, and a block of the sink on top.
constexpr double OutputHolds = 60;  // ms

TEST(SyncProcessPause, TheReportedRowFollowsItsSoundAcrossAPause) {
    if (process_test::Sanitized) GTEST_SKIP() << "timing is measured in the main build";
    if (!ServerAround(Server::PulseAudio))
        GTEST_SKIP() << "no PulseAudio and its clients (Debian's pulseaudio, pulseaudio-utils)";
    const fs::path scratch =
        fs::temp_directory_path() / ("quorvane-sync-" + std::to_string(getpid()) + "-pause");
    Measurement m;
    m.output = Output::PulseAudio;
    m.pauseAt = PauseAt;
    m.pauseFor = PauseFor;
    // A machine so busy that the output ran dry is measured again, as on the other paths.
    Result r;
    for (int run = 1; run <= 3; ++run) {
        r = Measure(m, QUORVANE_BUILD_DIR, scratch);
        ASSERT_EQ(r.error, "");
        std::printf("Paused, run %d: server buffer %.1f ms, sink %.1f ms\n  %s\n  %s\n", run,
                    r.server.bufferMs, r.server.sinkMs, Describe(r.pause).c_str(),
                    Describe(r.figures).c_str());
        if (r.figures.gaps < 50) break;
    }
    EXPECT_NE(r.said.find("sound through PulseAudio 1"), std::string::npos) << r.said;

    const HeardPause& p = r.pause;
    ASSERT_TRUE(p.found) << "no step of lag in what was played back";
    EXPECT_GE(p.position, 1);
    EXPECT_LT(p.position, show::EndPosition) << "not paused in the main run";
    // Heard: the music stops after the first P once what the output held has played out, and
    // goes on after the second from the very next sample; nothing sounds between.
    EXPECT_EQ(p.skipped, 0) << "frames of the music lost (negative: heard twice)";
    EXPECT_EQ(p.sounding, 0) << "frames of sound in the pause";
    EXPECT_GE(p.stoppedMs, 0) << "the music stopped before the key";
    EXPECT_LE(p.stoppedMs, OutputHolds);
    EXPECT_GE(p.resumedMs, 0);
    EXPECT_LE(p.resumedMs, OutputHolds);
    EXPECT_NEAR(p.lengthMs, double(p.released - p.pressed) / 1e6, OutputHolds);

    // Seen against heard, across the pause.
    EXPECT_GE(r.figures.rows, 200);
    EXPECT_GE(r.figures.afterPause, 100);
    EXPECT_LE(r.figures.paused, 2) << "only the rows heard while the clock stood still";
    EXPECT_LE(r.figures.p99, 15.0);
    EXPECT_LE(r.figures.ahead, 2.0);
    if (!::testing::Test::HasFailure()) fs::remove_all(scratch);
}

}  // namespace
