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

}  // namespace
