// The recorder in-process: its PNG frames, the place of each mixed sample in audio.wav, frames the
// clock did not publish, and the recordings it refuses.
#include "host/record/record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "host/record/indexed.h"
#include "host/render.h"
#include "kit/kit.h"
#include "kit/output.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "record_test_support.h"
#include "sound_test_support.h"

namespace {

namespace fs = std::filesystem;
using record_test::DecodePng;

// The process id keeps two runs at the same time apart. The path is cleared but not created, so a
// test that needs the directory before recording has to make it.
fs::path Scratch(const char* name) {
    const fs::path dir =
        fs::temp_directory_path() / ("quorvane-record-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    return dir;
}

// The pattern differs between planes, between neighbouring bytes and from row to row, so a swapped
// plane or a shifted row shows as a mismatch. Byte 80 of plane 1, for example, is 80 * 7 + 61 + 1
// = 622, stored as 110. The DAC values are masked to their six bits, 0 to 63.
std::unique_ptr<pc::VisibleFrame> GraphicsFrame(int lineRepeat) {
    auto frame = std::make_unique<pc::VisibleFrame>();
    frame->kind = pc::FrameKind::Graphics;
    frame->lineRepeat = lineRepeat;
    for (size_t p = 0; p < 4; ++p)
        for (size_t i = 0; i < frame->planes[p].size(); ++i)
            frame->planes[p][i] = uint8_t(i * 7 + p * 61 + i / 80);
    for (size_t i = 0; i < 768; ++i) frame->dac[i] = uint8_t((i * 5) & 0x3F);
    return frame;
}

TEST(HostRecord, GraphicsFramesAreIndexedPngsWithTheDacAndTheAspect) {
    for (const int repeat : {1, 2}) {
        SCOPED_TRACE(repeat);
        const auto frame = GraphicsFrame(repeat);
        host::png::IndexedFrame indexed;
        host::png::IndexFrame(*frame, indexed);
        const auto png = DecodePng(host::png::EncodeFrame(indexed));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, 320u);
        EXPECT_EQ(png.height, 400u);
        // A pixel shown at 4:3 is 5 wide for 3 tall: 3 pixels a unit across, 5 down.
        EXPECT_TRUE(png.hasPhys);
        EXPECT_EQ(png.unitsX, 3u);
        EXPECT_EQ(png.unitsY, 5u);
        EXPECT_EQ(png.unit, 0);
        EXPECT_FALSE(png.hasTime);  // equal pictures, equal files
        ASSERT_EQ(png.palette.size(), 768u);
        // Each 6-bit level v as v * 255 / 63.
        for (size_t i = 0; i < 768; ++i) ASSERT_EQ(png.palette[i], frame->dac[i] * 255 / 63) << i;
        EXPECT_EQ(png.palette[32], 129);  // level 32
        EXPECT_EQ(png.palette[51], 255);  // level 63
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 320; ++x)
                ASSERT_EQ(png.At(x, y), frame->PixelIndex(x, y)) << x << "," << y;
    }
}

// A text screen renders 640 pixels wide, but its PNG has 320. Each index packs two neighbouring
// pixels of 16 colours as left * 16 + right, which fills the 256 palette entries. The test unpacks
// nothing: it renders the same frame with RenderFrame and builds the expected index from each
// pair.
TEST(HostRecord, TextFramesKeepBothPixelsOfEachPair) {
    auto frame = std::make_unique<pc::VisibleFrame>();
    frame->kind = pc::FrameKind::Text;
    for (size_t i = 0; i < frame->text.cells.size(); ++i)
        frame->text.cells[i] = pc::TextCell{uint8_t('A' + i % 26), uint8_t(i % 256)};
    host::png::IndexedFrame indexed;
    host::png::IndexFrame(*frame, indexed);
    const auto png = DecodePng(host::png::EncodeFrame(indexed));
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.width, 320u);
    std::vector<uint32_t> argb;
    int width = 0, height = 0;
    host::RenderFrame(*frame, argb, width, height);
    ASSERT_EQ(width, 640);
    // The mask drops the alpha byte, because the colour table is compared by red, green and blue
    // alone.
    const auto colourIndex = [](uint32_t c) {
        for (int i = 0; i < 16; ++i)
            if (host::TextColours[size_t(i)] == (c & 0xFFFFFF)) return i;
        return -1;
    };
    // Every third line is enough: 3 and the cell height of 16 share no factor, so the loop still
    // meets all sixteen scan lines of a character.
    for (int y = 0; y < 400; y += 3)
        for (int x = 0; x < 320; ++x) {
            const int left = colourIndex(argb[size_t(y * 640 + 2 * x)]);
            const int right = colourIndex(argb[size_t(y * 640 + 2 * x + 1)]);
            ASSERT_EQ(png.At(x, y), left * 16 + right) << x << "," << y;
        }
    // Entry 0x0F: black beside white shows as their mean.
    EXPECT_EQ(png.palette[0x0F * 3], 128);
    // White beside white stays at 255. The entry before it is (0 + 255) / 2 = 127.5 and has to
    // come out as 128, so a half goes up.
    EXPECT_EQ(png.palette[0xFF * 3], 255);
}

TEST(HostRecord, FramesTheClockSkippedRepeatTheOneBefore) {
    const fs::path dir = Scratch("gaps");
    pc::ResetMachine(pc::ClockKind::Virtual);
    std::string error;
    ASSERT_TRUE(host::record::Start({dir.string(), false, false}, error)) << error;
    auto frame = GraphicsFrame(1);
    for (const int64_t n : {0, 1, 4}) {
        frame->frameNumber = n;
        frame->planes[0][0] = uint8_t(n);
        host::record::AddFrame(*frame);
    }
    std::string line;
    ASSERT_TRUE(host::record::Finish(line)) << line;
    EXPECT_NE(line.find("5 frames"), std::string::npos) << line;
    using record_test::FrameName;
    using record_test::ReadBytes;
    EXPECT_EQ(ReadBytes(dir / FrameName(2)), ReadBytes(dir / FrameName(1)));
    EXPECT_EQ(ReadBytes(dir / FrameName(3)), ReadBytes(dir / FrameName(1)));
    EXPECT_NE(ReadBytes(dir / FrameName(4)), ReadBytes(dir / FrameName(1)));
    EXPECT_FALSE(fs::exists(dir / FrameName(5)));
    const auto log = record_test::ReadFrameLog(dir / "frames.txt");
    // Each line at its frame's retrace, 14,268,123.1 ns apart from the first at 13,092,353 ns.
    constexpr int64_t Retraces[] = {13'092'353, 27'360'476, 41'628'599, 55'896'722, 70'164'846};
    ASSERT_EQ(log.size(), std::size(Retraces));
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].machineTime, Retraces[i]) << i;
    fs::remove_all(dir);
}

TEST(HostRecord, RefusesWhatCannotBeRecorded) {
    const fs::path dir = Scratch("refused");
    fs::create_directories(dir);
    { std::ofstream(dir / "a-file") << "x"; }
    fs::create_directories(dir / "busy");
    // Another run's lock on a frame directory: held as a run holds it.
    const int other = open((dir / "busy").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    struct Case {
        const char* name;
        host::record::Options options;
        const char* path;  // PATH while starting
        const char* message;
    };
    const Case cases[] = {
        {"video without ffmpeg",
         {(dir / "show.mp4").string(), true, false},
         dir.c_str(),
         "needs the ffmpeg command, which is not installed"},
        {"video with PATH empty",
         {(dir / "show.mp4").string(), true, false},
         "",
         "needs the ffmpeg command, which is not installed"},
        {"a file where the directory goes",
         {(dir / "a-file").string(), false, false},
         nullptr,
         "cannot make the directory"},
        {"a directory another run records into",
         {(dir / "busy").string(), false, false},
         nullptr,
         "quorvane: another run is recording to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path) setenv("PATH", c.path, 1);
        std::string error;
        EXPECT_FALSE(host::record::Start(c.options, error));
        setenv("PATH", savedPath.c_str(), 1);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_FALSE(host::record::Active());
    }
    close(other);
    EXPECT_TRUE(fs::is_empty(dir / "busy"));  // nothing of the refused run is left in it
    fs::remove_all(dir);
}

// Every file of a frame directory goes into the directory the run started with, so that one
// swapped under the run does not split its frames; the end finds it out and fails the recording,
// and its line shows the name as a terminal may be sent it.
TEST(HostRecord, ADirectorySwappedDuringTheRunKeepsItsFramesAndFailsTheRecording) {
    const fs::path base = Scratch("swapped");
    const fs::path dir = base / "frames\x1b[2J", moved = base / "moved";
    pc::ResetMachine(pc::ClockKind::Virtual);
    std::string error, line;
    ASSERT_TRUE(host::record::Start({dir.string(), false, false}, error)) << error;
    auto frame = GraphicsFrame(1);
    for (int64_t n = 0; n < 6; ++n) {
        if (n == 3) {
            fs::rename(dir, moved);
            fs::create_directories(dir);
        }
        frame->frameNumber = n;
        host::record::AddFrame(*frame);
    }
    EXPECT_FALSE(host::record::Finish(line));
    EXPECT_EQ(line, "quorvane: the recording to " + base.string() + "/frames\\x1B[2J failed: " +
                        base.string() +
                        "/frames\\x1B[2J is no longer the directory the recording was started in");
    EXPECT_TRUE(fs::is_empty(dir));
    for (int64_t n = 0; n < 6; ++n) EXPECT_TRUE(fs::exists(moved / record_test::FrameName(n))) << n;
    EXPECT_EQ(record_test::ReadFrameLog(moved / "frames.txt").size(), 6u);
    EXPECT_TRUE(record_test::ReadWav(moved / "audio.wav").ok);
    fs::remove_all(base);
}

// The kit on the virtual clock feeding a recording: silence until the music starts, then exactly
// the samples the kit mixed, each at the machine time it belongs to, silence after the stop, and
// the sound as long as the pictures.
class HostRecordSound : public sound_test::SoundMachine {};

// Lives outside the test so that the Mixed lambda, which captures nothing, can reach it. It holds
// the samples of all calls in order, with the channels interleaved.
std::vector<int16_t> tapped;

// The recorder is started before the publish hook and the observer are set, and both are taken
// away before Finish, so neither the clock nor the kit calls into a recording that is not running.
TEST_F(HostRecordSound, EachMixedSampleLandsAtItsMachineTime) {
    const fs::path out = Scratch("sound");
    std::string error;
    ASSERT_TRUE(host::record::Start({out.string(), false, false}, error)) << error;
    pc::SetPublishHook(host::record::AddFrame);
    tapped.clear();
    // The recorder is the kit's observer; the test looks over its shoulder.
    static const kit::MixObserver tap{
        .OutputOpened = host::record::Observer.OutputOpened,
        .StreamStarted = host::record::Observer.StreamStarted,
        .Mixed =
            [](int64_t start, int64_t first, const int16_t* frames, size_t count, int rate,
               int channels) {
                // The count is in sample frames, not values: with two channels, 64 frames append
                // 128 values.
                tapped.insert(tapped.end(), frames, frames + count * size_t(channels));
                host::record::Observer.Mixed(start, first, frames, count, rate, channels);
            },
        .StreamStopped = host::record::Observer.StreamStopped,
        .PositionReported = host::record::Observer.PositionReported,
    };
    kit::SetMixObserver(&tap);

    // Start-up at a time that falls inside a frame and between two samples.
    pc::WaitUntil(300 * pc::NanosPerMilli + 12'345);
    kit::KitSetDefaults();
    kit::KitSettings.mixingRate = 44'100;
    kit::KitInit();
    kit::Module* module = kit::KitLoadModule("quorvane.dat", kit::ModulePlayerTable[0], nullptr);
    // Read directly before KitPlayModule, since this is the machine time at which the first mixed
    // sample is expected in the file.
    const int64_t musicStart = pc::MachineTime();
    kit::KitPlayModule(module, 0);
    pc::WaitUntil(musicStart + 700 * pc::NanosPerMilli);
    kit::KitStopModule(module);
    pc::WaitUntil(pc::MachineTime() + 200 * pc::NanosPerMilli);
    kit::SetMixObserver(nullptr);
    pc::SetPublishHook(nullptr);
    std::string line;
    ASSERT_TRUE(host::record::Finish(line)) << line;
    kit::KitFreeModule(module);

    const auto wav = record_test::ReadWav(out / "audio.wav");
    ASSERT_TRUE(wav.ok);
    const kit::MixFormat format = kit::CurrentMixFormat();
    ASSERT_EQ(format.rate, 44'100);
    ASSERT_EQ(wav.rate, format.rate);
    ASSERT_EQ(wav.channels, format.channels);
    ASSERT_EQ(wav.bits, 16);
    const auto log = record_test::ReadFrameLog(out / "frames.txt");
    ASSERT_FALSE(log.empty());
    const int64_t origin = log.front().machineTime;
    // Gives the sample nearest to a machine time, counted from the first frame; the added half
    // second makes the division round. One millisecond at 44,100 Hz is 44.1 samples and gives 44.
    // The product fits 64 bits for more than two days of recording.
    const auto sampleAt = [&](int64_t t) {
        return ((t - origin) * wav.rate + pc::NanosPerSecond / 2) / pc::NanosPerSecond;
    };
    // As long as the pictures: up to the end of the last frame.
    const int64_t end = pc::FrameStartTime(log.back().frame + 1);
    EXPECT_EQ(int64_t(wav.Frames()), sampleAt(end));

    const int64_t first = sampleAt(musicStart);
    // Guards against comparing next to nothing. 700 ms of two-channel sound is about 0.7 * 44,100
    // * 2 = 61,740 values, above the 44,100 asked for. The factor 2 here and below is the channel
    // count, so the test needs stereo output.
    ASSERT_GT(tapped.size(), size_t(wav.rate));
    ASSERT_LE(size_t(first) * 2 + tapped.size(), wav.samples.size());
    for (int64_t i = 0; i < first * 2; ++i) ASSERT_EQ(wav.samples[size_t(i)], 0) << i;
    // Counts values, two to a sample frame, so the limit below is 64 frames or about 1.5 ms.
    size_t firstSound = 0;
    while (firstSound < tapped.size() && tapped[firstSound] == 0) ++firstSound;
    ASSERT_LT(firstSound, size_t(2 * 64));  // the song's first note sounds at once
    for (size_t i = 0; i < tapped.size(); ++i)
        ASSERT_EQ(wav.samples[size_t(first) * 2 + i], tapped[i]) << "sample frame " << i / 2;
    for (size_t i = size_t(first) * 2 + tapped.size(); i < wav.samples.size(); ++i)
        ASSERT_EQ(wav.samples[i], 0) << i;
    fs::remove_all(out);
}

}  // namespace

namespace {

// The line may use one column less than the terminal has. In 80 columns that leaves 79: 10 for the
// opening word and its space, 17 for the shortened name and 52 for the rest. In 40 columns the
// name shrinks to 12 characters and the end of the line is cut off at 39. A name that is short
// enough stays whole, and a line feed in it becomes a question mark.
TEST(HostRecord, TheProgressLineFitsTheTerminalWithTheNameShortenedFromItsMiddle) {
    const std::string path =
        "/home/viewer/recordings/of/the/whole/show/from/the/first/tick/quorvane-final-take.mp4";
    struct Case {
        int columns;
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {200, path, "Recording " + path + ": 0:12.3 machine time, position 1 row 20, 862 frames"},
        {80, path,
         "Recording /hom...l-take.mp4: 0:12.3 machine time, position 1 row 20, 862 frames"},
        {40, path, "Recording /ho...ke.mp4: 0:12.3 machine "},
        {40, "show.mp4", "Recording show.mp4: 0:12.3 machine time"},
        {80, "two\nlines.mp4",
         "Recording two?lines.mp4: 0:12.3 machine time, position 1 row 20, 862 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::string line =
            host::record::ProgressLine(c.path, 12'300'000'000, 1, 20, 862, c.columns);
        EXPECT_EQ(line, c.line);
        EXPECT_LT(line.size(), size_t(c.columns));  // the cursor never reaches the last column
    }
    // Position and row of -1 stand for music that has not begun, and the line says so instead of
    // printing them.
    EXPECT_EQ(host::record::ProgressLine("frames", 0, -1, -1, 0, 80),
              "Recording frames: 0:00.0 machine time, music not started, 0 frames");
}

}  // namespace
