// Where the music is: the reported song position and row follow the module's own pace on the
// virtual clock (the same for the S3M, MOD and MTM renderings of a song), on the timer thread
// without an audio output, and through the audio callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "host/sdl/audio.h"
#include "kit/kit.h"
#include "kit/output.h"
#include "pc/clock.h"
#include "sound_test_support.h"

namespace {

using sound_test::LastLine;

struct Heard {
    uint16_t position, row;
    bool operator==(const Heard&) const = default;
};

class KitTiming : public sound_test::SoundMachine {
  protected:
    // Plays the module on No Sound and reads the position every `step` from the start for
    // `length` of machine time.
    std::vector<Heard> Trace(const std::vector<uint8_t>& bytes, int64_t length, int64_t step) {
        WriteModule(bytes);
        Environment({"TYMPA=-s5"});
        std::vector<Heard> trace;
        const auto o = Start();
        EXPECT_FALSE(o.exited) << LastLine(o);
        if (o.exited) return trace;
        const int64_t start = pc::MachineTime();
        for (int64_t t = 0; t < length; t += step) {
            pc::WaitUntil(start + t);
            EXPECT_EQ(sound::currentPlayer->GetInformation(&sound::musicInfo), 0);
            trace.push_back({sound::musicInfo->songPosition, sound::musicInfo->row});
        }
        sound::CloseSoundSystem();
        return trace;
    }
    static std::vector<uint8_t> ReadFixture(const char* name) {
        std::ifstream in(std::string(QUORVANE_FIXTURES) + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

constexpr int64_t Milli = pc::NanosPerMilli;

TEST_F(KitTiming, RowsAtTheModulesPace) {
    // Speed 6 at tempo 125: a tick is 20 ms, a row 120 ms; pattern 1 turns to speed 3 at row 16
    // and breaks after row 32.
    WriteModule(kit_fixtures::WriteS3m(kit_fixtures::DemoSong()));
    Environment({"TYMPA=-s5"});
    ASSERT_FALSE(Start().exited);
    const int64_t start = pc::MachineTime();
    struct Case {
        int64_t at;
        Heard heard;
    };
    const int64_t pattern0 = 64 * 120 * Milli;
    const int64_t speed3 = pattern0 + 16 * 120 * Milli;
    const Case cases[] = {
        {0, {0, 0}},
        {119 * Milli, {0, 0}},
        {121 * Milli, {0, 1}},
        {63 * 120 * Milli + Milli, {0, 63}},
        {pattern0 - Milli, {0, 63}},
        {pattern0 + Milli, {1, 0}},
        {speed3 + Milli, {1, 16}},
        {speed3 + 59 * Milli, {1, 16}},
        {speed3 + 61 * Milli, {1, 17}},
        {speed3 + 16 * 60 * Milli + 61 * Milli, {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        pc::WaitUntil(start + c.at);
        ASSERT_EQ(sound::currentPlayer->GetInformation(&sound::musicInfo), 0);
        EXPECT_EQ((Heard{sound::musicInfo->songPosition, sound::musicInfo->row}), c.heard);
    }
    EXPECT_EQ(sound::musicInfo->speed, 6);
    EXPECT_EQ(sound::musicInfo->tempo, 125);
    EXPECT_EQ(sound::musicInfo->pattern, 2);
}

TEST_F(KitTiming, NewRowFlagIsResetByTheCall) {
    ASSERT_FALSE(Start().exited);
    const int64_t start = pc::MachineTime();
    pc::WaitUntil(start + 130 * Milli);
    sound::currentPlayer->GetInformation(&sound::musicInfo);
    EXPECT_EQ(sound::musicInfo->newRow, 1);
    sound::currentPlayer->GetInformation(&sound::musicInfo);
    EXPECT_EQ(sound::musicInfo->newRow, 0);
    pc::WaitUntil(start + 200 * Milli);
    sound::currentPlayer->GetInformation(&sound::musicInfo);
    EXPECT_EQ(sound::musicInfo->newRow, 0);
    pc::WaitUntil(start + 250 * Milli);
    sound::currentPlayer->GetInformation(&sound::musicInfo);
    EXPECT_EQ(sound::musicInfo->newRow, 1);
    EXPECT_EQ(sound::musicInfo->row, 2);
}

TEST_F(KitTiming, ThreeFormatsOneTimeline) {
    const kit_fixtures::Song song = kit_fixtures::DemoSong();
    // Past the end of the song, so the restart is compared too.
    const int64_t length = 40 * pc::NanosPerSecond, step = 7 * Milli;
    const auto s3m = Trace(kit_fixtures::WriteS3m(song), length, step);
    const auto mod = Trace(kit_fixtures::WriteMod(song), length, step);
    const auto mtm = Trace(kit_fixtures::WriteMtm(song), length, step);
    ASSERT_EQ(s3m.size(), size_t((length + step - 1) / step));
    EXPECT_EQ(s3m, mod);
    EXPECT_EQ(s3m, mtm);
    EXPECT_EQ(s3m.back().position, 0);  // the song has run past its end
}

TEST_F(KitTiming, ComposedSongRenderingsAgree) {
    const auto s3m = ReadFixture("quorvane.s3m"), mod = ReadFixture("quorvane.mod"),
               mtm = ReadFixture("quorvane.mtm");
    if (s3m.empty() || mod.empty() || mtm.empty()) GTEST_SKIP() << "no composed fixtures";
    const int64_t length = 60 * pc::NanosPerSecond, step = 14 * Milli;
    const auto a = Trace(s3m, length, step);
    const auto b = Trace(mod, length, step);
    const auto c = Trace(mtm, length, step);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // The show needs positions 0 to 6.
    uint16_t last = 0;
    for (const Heard& h : a) last = std::max(last, h.position);
    EXPECT_GE(last, 6);
}

// A MOD's speed command Fxx: up to 32 the ticks a row, above it the beats per minute, unless
// the t option makes every value ticks a row. At 125 beats a minute a tick is 20 ms; at b beats
// 2500 / b ms. The first row carries the command, so it already lasts as the command says.
TEST_F(KitTiming, ModSpeedCommandsSetTicksUpToThirtyTwoAndTempoAbove) {
    struct Case {
        int param;
        const char* tympa;
        uint16_t speed, tempo;
        double rowMs;  // how long row 0 is heard
    };
    constexpr Case cases[] = {
        {3, "-s5", 3, 125, 60},       {31, "-s5", 31, 125, 620},
        {32, "-s5", 32, 125, 640},    {33, "-s5", 6, 33, 6 * 2500.0 / 33},
        {150, "-s5", 6, 150, 100},    {255, "-s5", 6, 255, 6 * 2500.0 / 255},
        {33, "-s5 -t", 33, 125, 660}, {150, "-s5 -t", 150, 125, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "F" << c.param << " " << c.tympa);
        kit_fixtures::Song song = kit_fixtures::DemoSong();
        song.orders = {0};
        kit_fixtures::At(song, 0, 0, 1) = {.effect = kit_fixtures::Effect::Speed,
                                           .param = uint8_t(c.param)};
        TearDown();
        SetUp();
        WriteModule(kit_fixtures::WriteMod(song));
        Environment({std::string("TYMPA=") + c.tympa});
        ASSERT_FALSE(Start().exited);
        const int64_t start = pc::MachineTime();
        int64_t rowOneAt = -1;
        for (int64_t t = 0; t <= 3100 * Milli && rowOneAt < 0; t += Milli / 4) {
            pc::WaitUntil(start + t);
            ASSERT_EQ(sound::currentPlayer->GetInformation(&sound::musicInfo), 0);
            if (t == 10 * Milli) {
                EXPECT_EQ(sound::musicInfo->speed, c.speed);
                EXPECT_EQ(sound::musicInfo->tempo, c.tempo);
            }
            if (sound::musicInfo->row == 1) rowOneAt = t;
        }
        EXPECT_NEAR(double(rowOneAt) / double(Milli), c.rowMs, 0.5);
        EXPECT_EQ(sound::musicInfo->speed, c.speed);
        EXPECT_EQ(sound::musicInfo->tempo, c.tempo);
        sound::CloseSoundSystem();
    }
}

TEST_F(KitTiming, VirtualClockFeedsTheObserverInLockStep) {
    static int64_t frames = 0;
    static const kit::MixObserver counter{.Mixed = [](int64_t, int64_t, const int16_t*,
                                                      size_t count, int,
                                                      int) { frames += int64_t(count); }};
    kit::SetMixObserver(&counter);
    frames = 0;
    ASSERT_FALSE(Start().exited);
    const kit::MixFormat format = kit::CurrentMixFormat();
    EXPECT_EQ(format.rate, 44100);
    EXPECT_EQ(format.channels, 2);
    EXPECT_FALSE(format.audible);
    const int64_t start = pc::MachineTime();
    pc::WaitUntil(start + 3 * pc::NanosPerSecond);
    // The clock's own timer keeps the mix within a buffer of machine time, unasked.
    EXPECT_GE(frames, 3 * 44100 - 512);
    EXPECT_LE(frames, 3 * 44100 + 1);
    sound::CloseSoundSystem();
    kit::SetMixObserver(nullptr);
}

TEST_F(KitTiming, TheClockMovesTheMusicWithoutOutput) {
    pc::ResetMachine(pc::ClockKind::Real);
    Environment({"TYMPA=-s5"});
    ASSERT_FALSE(Start().exited);
    EXPECT_FALSE(kit::CurrentMixFormat().audible);
    pc::DelayMilliseconds(400);
    sound::currentPlayer->GetInformation(&sound::musicInfo);
    // 400 ms is three rows and a third; allow for a slow machine.
    EXPECT_GE(sound::musicInfo->row, 1);
    EXPECT_LE(sound::musicInfo->row, 6);
}

TEST_F(KitTiming, AudioCallbackPlaysAndReports) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    pc::ResetMachine(pc::ClockKind::Real);
    kit::SetAudioOutput(&host::audio::Output);
    Environment({"TYMPA=-s4 -m22050 -o8m"});
    ASSERT_FALSE(Start().exited);
    const kit::MixFormat format = kit::CurrentMixFormat();
    if (!format.audible) GTEST_SKIP() << "no audio output";
    EXPECT_EQ(format.rate, 22050);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.bits, 8);
    pc::DelayMilliseconds(400);
    sound::currentPlayer->GetInformation(&sound::musicInfo);
    EXPECT_GE(sound::musicInfo->row, 1);
    EXPECT_LE(sound::musicInfo->row, 6);
}

// A device the test itself drives: it asks for buffers when the test says, as a sound card's
// driver would ask for the next one while it plays the one before.
bool DrivenOpen(const kit::OutputFormat& wanted, int, int, kit::OutputFormat& obtained,
                std::string&) {
    obtained = wanted;
    obtained.bufferFrames = 8192;
    return true;
}
const kit::AudioOutput DrivenOutput{
    .Available = [] { return true; },
    .Open = DrivenOpen,
    .Close = [] {},
};

TEST_F(KitTiming, TheHeardRowLagsTheMixByWhatTheDeviceHolds) {
    // Two buffers of 8192 frames asked for at once: the second plays after the first, so at that
    // moment the first sample of the first is being heard (row 0), though the mix has reached
    // 16384 frames, 371 ms, row 3. 120 ms a row leaves the test that much time to query.
    pc::ResetMachine(pc::ClockKind::Real);
    kit::SetAudioOutput(&DrivenOutput);
    Environment({"TYMPA=-s4"});
    ASSERT_FALSE(Start().exited);
    ASSERT_TRUE(kit::CurrentMixFormat().audible);
    ASSERT_EQ(kit::CurrentMixFormat().rate, 44100);
    std::vector<int16_t> buffer(8192 * 2);
    kit::FillOutput(buffer.data(), 8192);
    kit::FillOutput(buffer.data(), 8192);
    sound::currentPlayer->GetInformation(&sound::musicInfo);
    EXPECT_EQ(sound::musicInfo->songPosition, 0);
    EXPECT_EQ(sound::musicInfo->row, 0);
    // As the first buffer plays on, its rows are heard: 250 ms in, row 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    sound::currentPlayer->GetInformation(&sound::musicInfo);
    EXPECT_GE(sound::musicInfo->row, 2);
    EXPECT_LE(sound::musicInfo->row, 3);
    sound::CloseSoundSystem();
    kit::SetAudioOutput(nullptr);
}

// A device that takes what it is first given and then no more, as one whose sound server stopped.
int givenUp = 0;
const kit::AudioOutput StallingOutput{
    .Available = [] { return true; },
    .Open = DrivenOpen,
    .Close = [] {},
    .GivenUp = [] { ++givenUp; },
};

// The same, but it still says a frame early in what it took is heard, and says so ever after.
const kit::AudioOutput FrozenOutput{
    .Available = [] { return true; },
    .Open = DrivenOpen,
    .Close = [] {},
    .HeardFrame = [](int64_t, int64_t) { return int64_t(5000); },
    .GivenUp = [] { ++givenUp; },
};

class KitStall : public KitTiming {
  protected:
    virtual const kit::AudioOutput& Device() const { return StallingOutput; }
    void SetUp() override {
        KitTiming::SetUp();
        givenUp = 0;
        pc::ResetMachine(pc::ClockKind::Real);
        kit::SetAudioOutput(&Device());
        Environment({"TYMPA=-s4"});
        ASSERT_FALSE(Start().exited);
        ASSERT_TRUE(kit::CurrentMixFormat().audible);
        // Two buffers, 371 ms of the demo song, and then nothing.
        kit::FillOutput(buffer.data(), 8192);
        kit::FillOutput(buffer.data(), 8192);
        taken = std::chrono::steady_clock::now();
    }
    void TearDown() override {
        sound::CloseSoundSystem();
        kit::SetAudioOutput(nullptr);
        KitTiming::TearDown();
    }
    // Asks where the music is every `step` until `until` after the output took its last.
    void QueryUntil(std::chrono::milliseconds until, std::chrono::milliseconds step) {
        while (std::chrono::steady_clock::now() < taken + until) {
            sound::currentPlayer->GetInformation(&sound::musicInfo);
            std::this_thread::sleep_for(step);
        }
    }
    std::vector<int16_t> buffer = std::vector<int16_t>(8192 * 2);
    std::chrono::steady_clock::time_point taken;
};

TEST_F(KitStall, AnOutputThatTakesNoSoundForASecondIsGivenUpAndTheMusicKeepsItsPace) {
    using std::chrono::milliseconds;
    QueryUntil(milliseconds(900), milliseconds(10));
    EXPECT_EQ(givenUp, 0);
    EXPECT_TRUE(kit::CurrentMixFormat().audible);
    QueryUntil(milliseconds(1200), milliseconds(10));
    EXPECT_EQ(givenUp, 1);
    EXPECT_FALSE(kit::CurrentMixFormat().audible);
    // The music goes on from where it was heard as if it had been heard all along: 2 s in, row
    // 16 of the demo song (120 ms a row).
    QueryUntil(milliseconds(2000), milliseconds(10));
    EXPECT_EQ(givenUp, 1);
    EXPECT_EQ(sound::musicInfo->songPosition, 0);
    EXPECT_GE(sound::musicInfo->row, 15);
    EXPECT_LE(sound::musicInfo->row, 17);
    // The device, should it come back, only gets silence: the kit mixes on the clock now.
    std::fill(buffer.begin(), buffer.end(), int16_t(0x5555));
    kit::FillOutput(buffer.data(), 8192);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int16_t s) { return s == 0; }));
}

class KitStallFrozen : public KitStall {
    const kit::AudioOutput& Device() const override { return FrozenOutput; }
};

TEST_F(KitStallFrozen, AHeardFrameThatStopsMovingIsNotWhereTheMusicGoesOnFrom) {
    // Frame 5000 was heard when it was first said, at the start: 2 s on, row 17 (it would be
    // row 0 again had the kit gone on from the frame as of when it was last said).
    QueryUntil(std::chrono::milliseconds(2000), std::chrono::milliseconds(10));
    EXPECT_EQ(givenUp, 1);
    EXPECT_GE(sound::musicInfo->row, 15);
    EXPECT_LE(sound::musicInfo->row, 18);
}

TEST_F(KitStall, TimeTheProgramItselfWasAwayDoesNotCount) {
    // Looked in at only every 400 ms (a program stopped, or starved): never a second of watching.
    QueryUntil(std::chrono::milliseconds(2500), std::chrono::milliseconds(400));
    EXPECT_EQ(givenUp, 0);
    EXPECT_TRUE(kit::CurrentMixFormat().audible);
}

}  // namespace
