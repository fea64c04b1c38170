// The pieces of the sync measurement and of the heard frame: the clock kept from a sound
// server's answers, the kit taking an output's word for the heard frame, and, on made-up
// recordings, how the measurement finds the stream, when it was heard and how far each report
// was from it.
#include <gtest/gtest.h>

#include <random>

#include "kit/output.h"
#include "pc/clock.h"

#include "host/sdl/pulse.h"
#include "sound_test_support.h"
#include "sync_support.h"

namespace {

using namespace sync_test;

constexpr int64_t Second = pc::NanosPerSecond, Milli = pc::NanosPerMilli;

TEST(PlayedClock, KeepsTheLeastPlayedOfTheRecentAnswers) {
    host::pulse::PlayedClock clock;
    host::pulse::ResetClock(clock, 44'100);
    EXPECT_EQ(host::pulse::ClockPlayed(clock, Second), kit::HeardUnknown);
    struct Step {
        const char* what;
        int64_t given, latency, at;  // the answer
        int64_t now, played;         // then
    };
    const Step steps[] = {
        {"half a second unheard of a second given", 44'100, Second / 2, Second, Second, 22'050},
        {"it plays on between answers", 44'100, Second / 2, Second, 2 * Second, 66'150},
        {"an answer that missed a write is not taken", 88'200 + 512, Second / 2, 2 * Second,
         2 * Second, 66'150},
        {"an underrun is taken at once", 88'200, Second / 2 + 10 * Milli, 2 * Second, 2 * Second,
         66'150 - 441},
        {"a part of a frame still unheard counts as a frame", 88'200, Second / 2 + 10 * Milli + 1,
         2 * Second, 2 * Second, 66'150 - 442},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        host::pulse::AddAnswer(clock, s.given, s.latency, s.at);
        EXPECT_EQ(host::pulse::ClockPlayed(clock, s.now), s.played);
    }
    // A smaller latency is believed once the answers that said more have gone by.
    for (int i = 0; i < host::pulse::PlayedClock::Window; ++i)
        host::pulse::AddAnswer(clock, 88'200, Second / 4, 2 * Second);
    EXPECT_EQ(host::pulse::ClockPlayed(clock, 2 * Second), 88'200 - 11'025);
    host::pulse::ResetClock(clock, 22'050);
    EXPECT_EQ(host::pulse::ClockPlayed(clock, Second), kit::HeardUnknown);
}

// An output that says which frame is heard, or that it cannot say.
int64_t answer = kit::HeardUnknown;
bool AnsweringOpen(const kit::OutputFormat& wanted, int, int, kit::OutputFormat& obtained,
                   std::string&) {
    obtained = wanted;
    obtained.bufferFrames = 8192;
    return true;
}
const kit::AudioOutput AnsweringOutput{
    .Available = [] { return true; },
    .Open = AnsweringOpen,
    .Close = [] {},
    .HeardFrame = [](int64_t, int64_t) { return answer; },
};

class HeardByTheOutput : public sound_test::SoundMachine {};

TEST_F(HeardByTheOutput, TheKitTakesItsWordWhereItCanSay) {
    // The demo song: 120 ms, 5292 frames, a row. Two buffers of 8192 frames asked for at once;
    // the kit's own estimate has the first of them being heard.
    struct Case {
        int64_t heard;
        uint16_t row;
    };
    const Case cases[] = {{kit::HeardUnknown, 0}, {-1, 0}, {3 * 5292 + 100, 3}, {5291, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heard);
        pc::ResetMachine(pc::ClockKind::Real);
        kit::SetAudioOutput(&AnsweringOutput);
        Environment({"TYMPA=-s4"});
        answer = c.heard;
        ASSERT_FALSE(Start().exited);
        std::vector<int16_t> buffer(8192 * 2);
        kit::FillOutput(buffer.data(), 8192);
        kit::FillOutput(buffer.data(), 8192);
        sound::currentPlayer->GetInformation(&sound::musicInfo);
        EXPECT_EQ(sound::musicInfo->songPosition, 0);
        EXPECT_EQ(sound::musicInfo->row, c.row);
        sound::CloseSoundSystem();
        kit::SetAudioOutput(nullptr);
    }
}

// Noise that never repeats, but for one stretch played twice.
std::vector<int16_t> Noise(int64_t frames) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-12'000, 12'000);
    std::vector<int16_t> v(size_t(frames) * 2);
    for (int16_t& s : v) s = int16_t(sample(random));
    return v;
}

TEST(SyncMeasure, FindsTheStreamAcrossSilencePutInAndRepeats) {
    Replay replay;
    replay.rate = 44'100;
    replay.channels = 2;
    replay.samples = Noise(40 * AlignBlock);
    // Blocks 20 to 23 come again as blocks 24 to 27.
    std::copy(replay.samples.begin() + 40 * AlignBlock, replay.samples.begin() + 48 * AlignBlock,
              replay.samples.begin() + 48 * AlignBlock);
    // Played back after 1000 frames of silence, with 3000 more put in within block 10.
    Tap tap;
    const int64_t cut = 10 * AlignBlock + 700;
    tap.samples.assign(2000, 0);
    tap.samples.insert(tap.samples.end(), replay.samples.begin(), replay.samples.begin() + 2 * cut);
    tap.samples.insert(tap.samples.end(), 6000, 0);
    tap.samples.insert(tap.samples.end(), replay.samples.begin() + 2 * cut, replay.samples.end());
    const std::vector<Lag> lags = Align(replay, tap);
    ASSERT_EQ(lags.size(), 39u);  // all but the block across the gap
    for (const Lag& l : lags) {
        SCOPED_TRACE(l.streamFrame);
        EXPECT_EQ(l.lag, l.streamFrame < cut ? 1000 : 4000);
    }
}

TEST(SyncMeasure, TheHeardClockLiesUnderTheEarliestBlocks) {
    // A sink a little fast (44,110 frames a second) hands on 96 frames at a time as it plays
    // them, each block in two reads; most come late, by up to 3 ms.
    const double perFrame = 1e9 / 44'110, origin = 5e12;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> late(0, 3e6);
    Tap tap;
    for (int64_t first = 0; first < 44'100 * 20; first += 96) {
        const double at = origin + double(first) * perFrame + (first % 7 ? late(random) : 2e4);
        tap.arrivals.push_back({int64_t(at), first, 48});
        tap.arrivals.push_back({int64_t(at) + 50'000, first + 48, 48});
    }
    const HeardClock clock = MakeHeardClock(tap, Playing::Steady, 44'100);
    for (int64_t frame : {int64_t(0), int64_t(44'100 * 10), int64_t(44'100 * 20)})
        EXPECT_NEAR(clock.At(frame), origin + double(frame) * perFrame, 0.05e6) << frame;
}

TEST(SyncMeasure, TellsHowFarEachReportWasFromTheSound) {
    // The stream plays back 100 frames late, and frame f is heard at f ms: row n begins at
    // frame 1000 n, heard at 1000 n + 100 ms.
    Replay replay;
    replay.rate = 1000;
    for (uint16_t row = 0; row < 6; ++row) replay.rows.push_back({1000 * row, 0, row});
    const std::vector<Lag> lags = {{0, 100}, {2048, 100}, {4096, 100}};
    Tap tap;
    HeardClock heard{Playing::Steady, 1000, 0, 1e6, &tap};
    const auto ms = [](double t) { return int64_t(t * 1e6); };
    RowLog log;
    log.reports = {
        {ms(1090), 0, 0}, {ms(1110), 0, 1},  // heard between the two reports: 0
        {ms(2070), 0, 1}, {ms(2097), 0, 2},  // reported 3 ms before it was heard
        {ms(3102), 0, 2}, {ms(3120), 0, 3},  // the report 2 ms after it had been heard
        {ms(4000), 0, 3}, {ms(4200), 0, 4},  // too far apart to tell anything
        {ms(5095), 0, 4}, {ms(5099), 0, 5},
    };
    const Figures f = Compare(log, replay, lags, heard);
    EXPECT_EQ(f.rows, 4);
    EXPECT_DOUBLE_EQ(f.ahead, 3);
    EXPECT_DOUBLE_EQ(f.behind, 2);
    EXPECT_DOUBLE_EQ(f.worst, 3);
    EXPECT_DOUBLE_EQ(f.median, 2);  // of 0, 3, 2 and 1
}

// A pause in a made-up recording: 1000 frames of silence, the stream up to `cut`, the pause's
// silence, and the stream again from `goesOn`; frame f heard at f ms. The first P came while the
// output still held 30 frames of the music, the second 20 frames before the silence ended.
struct PausedRecording {
    static constexpr int64_t Lead = 1000, Cut = 10 * AlignBlock + 700, Silence = 3000;
    Replay replay;
    Tap tap;
    HeardClock heard{Playing::Steady, 1000, 0, 1e6, &tap};
    RowLog log;
    int64_t pressed = 0, released = 0;

    PausedRecording(int64_t goesOn, int64_t quietFrom = 0, int64_t quietTo = 0) {
        replay.rate = 1000;
        replay.channels = 2;
        replay.samples = Noise(40 * AlignBlock);
        std::fill(replay.samples.begin() + 2 * quietFrom, replay.samples.begin() + 2 * quietTo, 0);
        const auto& s = replay.samples;
        tap.samples.assign(2 * Lead, 0);
        tap.samples.insert(tap.samples.end(), s.begin(), s.begin() + 2 * Cut);
        tap.samples.insert(tap.samples.end(), 2 * Silence, 0);
        tap.samples.insert(tap.samples.end(), s.begin() + 2 * goesOn, s.end());
        pressed = (Lead + Cut - 30) * Milli;
        released = (Lead + Cut + Silence - 20) * Milli;
        // The machine asked every 10 ms but while its clock stood still.
        for (int64_t t = Lead * Milli; t < int64_t(tap.Frames()) * Milli; t += 10 * Milli)
            if (t < pressed || t > released) log.reports.push_back({t, 2, 0});
    }
};

TEST(SyncMeasure, FindsWhereThePausedMusicStoppedAndWentOn) {
    using R = PausedRecording;
    struct Case {
        const char* what;
        int64_t goesOn, quietFrom, quietTo;
        bool click;  // a sample sounds in the pause
        int64_t skipped, sounding;
    };
    const Case cases[] = {
        {"on from the next sample", R::Cut, 0, 0, false, 0, 0},
        {"a stretch of the music lost", R::Cut + 500, 0, 0, false, 500, 0},
        {"a stretch heard twice", R::Cut - 300, 0, 0, false, -300, 0},
        {"the music went on unheard in the pause", R::Cut + R::Silence, 0, 0, false, R::Silence, 0},
        {"a click in the pause", R::Cut, 0, 0, true, 0, 1},
        {"the music silent itself where it stopped", R::Cut, R::Cut - 50, R::Cut + 70, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        R recording(c.goesOn, c.quietFrom, c.quietTo);
        if (c.click) recording.tap.samples[2 * (R::Lead + R::Cut + 1234)] = 1;
        const std::vector<Lag> lags = Align(recording.replay, recording.tap);
        const HeardPause p = FindPause(recording.log, recording.replay, recording.tap, lags,
                                       recording.heard, recording.pressed, recording.released);
        ASSERT_TRUE(p.found);
        EXPECT_EQ(p.position, 2);
        EXPECT_EQ(p.skipped, c.skipped);
        EXPECT_EQ(p.sounding, c.sounding);
        if (c.skipped != 0 || c.quietTo > 0) continue;
        EXPECT_EQ(p.stoppedAt, R::Cut);
        EXPECT_EQ(p.wentOnFrom, R::Cut);
        EXPECT_EQ(p.silenceFrames, R::Silence);
        EXPECT_DOUBLE_EQ(p.stoppedMs, 30);
        EXPECT_DOUBLE_EQ(p.resumedMs, 20);
        EXPECT_DOUBLE_EQ(p.lengthMs, double(R::Silence));
    }
}

TEST(SyncMeasure, LeavesOutOnlyTheRowsHeardWhileTheClockStoodStill) {
    using R = PausedRecording;
    R recording(R::Cut);
    // Rows begin 100 frames before the first P, in the music the output still held when it came
    // (reported at the second look after the pause, while the output still played its silence),
    // and 100 frames after the music went on.
    struct Row {
        int64_t start, reportedFrom;  // stream frame, ms
    };
    const Row rows[] = {
        {R::Cut - 130, R::Lead + R::Cut - 130},
        {R::Cut - 10, recording.released / Milli + 15},
        {R::Cut + 100, R::Lead + R::Cut + R::Silence + 100},
    };
    uint16_t row = 0;
    for (const Row& r : rows) {
        recording.replay.rows.push_back({r.start, 2, ++row});
        for (Report& report : recording.log.reports)
            if (report.at >= r.reportedFrom * Milli) report.row = row;
    }
    const std::vector<Lag> lags = Align(recording.replay, recording.tap);
    const HeardPause p = FindPause(recording.log, recording.replay, recording.tap, lags,
                                   recording.heard, recording.pressed, recording.released);
    const Figures f =
        Compare(recording.log, recording.replay, lags, recording.heard, nullptr, 60, &p);
    EXPECT_EQ(f.paused, 1);
    EXPECT_EQ(f.rows, 2);
    EXPECT_EQ(f.afterPause, 1);
    EXPECT_DOUBLE_EQ(f.worst, 0);
    EXPECT_DOUBLE_EQ(f.gaps, 0);  // the pause's silence is not the output running dry
}

}  // namespace
