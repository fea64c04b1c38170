// The player's controls as a person uses them: in a window on a display of the test's own
// (Xvfb), with keys typed through xdotool and the sound caught by SDL's disk driver, checked
// against PNG-directory recordings of the same seed, frame for frame and sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "process_support.h"
#include "record_test_support.h"

namespace {

namespace fs = std::filesystem;
using process_test::Child;
using process_test::Launch;
using process_test::Outcome;
using process_test::Screen;

// Literal VGA timing: a 25,175,000 Hz dot clock, 800 dots a line, 449 lines a frame, the retrace
// at line 400; frame n begins with its retrace.
constexpr int64_t DotsPerSecond = 25'175'000, DotsPerFrame = 800 * 449, RetraceDot = 400 * 800;
constexpr int64_t Second = 1'000'000'000;

int64_t RetraceNanos(int64_t frame) {
    return (frame * DotsPerFrame + RetraceDot) * Second / DotsPerSecond;
}

// The frame whose interval holds machine time t.
int64_t FrameAt(int64_t t) {
    const int64_t dots = t * DotsPerSecond / Second - RetraceDot;
    return dots < 0 ? -1 : dots / DotsPerFrame;
}

// The sample frame of a recording (made from frame 0 on) at machine time t.
int64_t SampleAt(int64_t t, int rate) {
    return ((t - RetraceNanos(0)) * rate + Second / 2) / Second;
}

constexpr const char* Seed = "QUORVANE_SEED=7";
constexpr const char* UltraSound = "ULTRASND=220,1,1,5,5";
constexpr const char* ClosingLine = "\u25A0 Closing QX Sound System  2.00 \u25A0";

// A 1280 x 960 screen: the window is 960 x 720 in its middle.
constexpr int ScreenWidth = 1280, ScreenHeight = 960;
constexpr int WindowWidth = 960, WindowHeight = 720;

// The display server and the typing tool, or why the test cannot run.
struct Desk {
    fs::path xvfb = process_test::FindCommand("Xvfb");
    fs::path xdotool = process_test::FindCommand("xdotool");
    fs::path screenFile;
    std::string variable;
    std::unique_ptr<Child> server;

    bool Missing() const { return xvfb.empty() || xdotool.empty(); }
    bool Start(const fs::path& frames) {
        server = process_test::StartDisplay(
            xvfb, frames, std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24",
            variable);
        screenFile = frames / "Xvfb_screen0";
        return server != nullptr;
    }
    ~Desk() {
        if (!server) return;
        server->Signal(SIGTERM);
        server->Finish();
    }

    bool Press(const std::string& key) const {
        return process_test::PressInWindow(xdotool, variable, key);
    }
    // A key that ends the show: xdotool fails on its release when the window has gone by then.
    void PressEnding(const std::string& key) const { Press(key); }
    Screen Read() const {
        Screen screen;
        process_test::ReadScreen(screenFile, screen);
        return screen;
    }
};

// The show in a window on that display in real time, started in `directory` (where F12 puts its
// pictures), its sound into `directory`/disk.raw, its two streams read as one.
Launch InWindow(const Desk& desk, const fs::path& directory, const std::vector<std::string>& more) {
    fs::create_directories(directory);
    Launch show;
    show.directory = directory;
    show.environment = {desk.variable,
                        "QUORVANE_DISPLAY=window",
                        "QUORVANE_CLOCK=real",
                        Seed,
                        UltraSound,
                        "SDL_AUDIODRIVER=disk",
                        "SDL_DISKAUDIOFILE=" + (directory / "disk.raw").string()};
    show.environment.insert(show.environment.end(), more.begin(), more.end());
    show.errorsWithOutput = true;
    show.timeLimit = std::chrono::seconds(90);
    return show;
}

// Pumps the show until `done` holds, asked every 50 ms; false when the show ended first or its
// time limit passed.
bool Until(Child& show, const std::function<bool()>& done) {
    auto next = std::chrono::steady_clock::now();
    return show.WaitFor([&](const std::string&) {
        if (std::chrono::steady_clock::now() < next) return false;
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        return done();
    });
}

bool WaitUntil(Child& show, double seconds) {
    return Until(show, [&] { return show.Seconds() >= seconds; });
}

// Waits for the screen to stand still (the same for 0.3 s, longer than a busy machine keeps a
// playing window from presenting) and gives it.
bool StandsStill(Child& show, const Desk& desk, Screen& still) {
    still = {};
    double since = 0;
    return Until(show, [&] {
        Screen now = desk.Read();
        if (now.pixels.empty() || now.pixels != still.pixels) {
            still = std::move(now);
            since = show.Seconds();
            return false;
        }
        return show.Seconds() - since >= 0.3;
    });
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The picture is up: the tunnel lights most of the window (a text screen leaves it dark).
bool PictureUp(const Screen& screen) {
    if (screen.width != ScreenWidth) return false;
    const size_t lit = size_t(std::count_if(screen.pixels.begin(), screen.pixels.end(),
                                            [](uint32_t v) { return v != 0; }));
    return lit > size_t(WindowWidth) * WindowHeight / 3;
}

// The upper half of the screen, where the player's lines never go.
bool SameUpperHalf(const Screen& a, const Screen& b) {
    const size_t half = size_t(ScreenWidth) * ScreenHeight / 2;
    return a.pixels.size() >= half && b.pixels.size() >= half &&
           std::equal(a.pixels.begin(), a.pixels.begin() + ptrdiff_t(half), b.pixels.begin());
}

// ---- Recordings ----

// A PNG-directory recording of the show with the window runs' seed and card.
bool Record(const fs::path& directory, const std::vector<std::string>& more) {
    Launch record;
    record.environment = process_test::UnattendedWith({Seed, UltraSound});
    record.environment.push_back("QUORVANE_RECORD=" + directory.string());
    record.environment.insert(record.environment.end(), more.begin(), more.end());
    record.timeLimit = std::chrono::seconds(process_test::Sanitized ? 300 : 90);
    const Outcome outcome = process_test::RunToEnd(record);
    EXPECT_EQ(outcome.status, 0) << outcome.output << outcome.errors;
    return outcome.status == 0;
}

// The standard 16 text colours.
constexpr uint32_t TextColours[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                      0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                      0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// A frame as the monitor shows it: 320 x 400 colours in Mode X, 640 x 400 in text mode (where
// the recording keeps each pair of neighbouring pixels as one index, its colours in the nibbles).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    bool operator==(const Picture&) const = default;
};

Picture RecordedFrame(const fs::path& recording, int64_t index, bool text = false) {
    const record_test::Png png =
        record_test::DecodePng(record_test::ReadBytes(recording / record_test::FrameName(index)));
    Picture picture;
    if (!png.ok || png.colourType != 3) return picture;
    picture.height = int(png.height);
    picture.width = int(png.width) * (text ? 2 : 1);
    for (uint8_t i : png.pixels) {
        if (text) {
            picture.rgb.push_back(TextColours[i >> 4]);
            picture.rgb.push_back(TextColours[i & 15]);
        } else {
            const uint8_t* p = &png.palette[size_t(i) * 3];
            picture.rgb.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    }
    return picture;
}

// An F12 picture read back at one sample in the middle of each block a frame's pixel became.
Picture Sampled(const record_test::Png& shot, int width, int height) {
    Picture picture;
    if (!shot.ok || shot.colourType != 2) return picture;
    picture.width = width;
    picture.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.rgb.push_back(shot.Rgb(int((2 * x + 1) * int(shot.width) / (2 * width)),
                                           int((2 * y + 1) * int(shot.height) / (2 * height))));
    return picture;
}

Picture Screenshot(const fs::path& png, bool text = false) {
    return Sampled(record_test::DecodePng(record_test::ReadBytes(png)), text ? 640 : 320, 400);
}

// The recording's frame that `shot` is among `candidates`, tried nearest `guess` first; -1: none.
int64_t FindFrame(const fs::path& recording, const Picture& shot,
                  const std::vector<int64_t>& candidates, int64_t guess) {
    std::vector<int64_t> order = candidates;
    std::sort(order.begin(), order.end(),
              [&](int64_t a, int64_t b) { return std::llabs(a - guess) < std::llabs(b - guess); });
    for (int64_t frame : order)
        if (RecordedFrame(recording, frame) == shot) return frame;
    return -1;
}

// The recording's frames of the main run: song positions 1 to 5.
std::vector<int64_t> MainRunFrames(const fs::path& recording) {
    std::vector<int64_t> frames;
    for (const record_test::FrameLine& line : record_test::ReadFrameLog(recording / "frames.txt"))
        if (line.position >= 1 && line.position <= 5) frames.push_back(line.frame);
    return frames;
}

// ---- Sound ----

// What the disk driver wrote: signed samples of `bits` bits, interleaved.
std::vector<int> ReadDisk(const fs::path& file, int bits = 16) {
    const std::vector<uint8_t> bytes = record_test::ReadBytes(file);
    std::vector<int> samples;
    if (bits == 8) {
        for (uint8_t b : bytes) samples.push_back(int8_t(b));
    } else {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            samples.push_back(int16_t(uint16_t(bytes[i] | bytes[i + 1] << 8)));
    }
    return samples;
}

// Sample frames: the first that is not silent at or after `from`, and the count up to the end
// of the last that is not.
int64_t FirstSound(const std::vector<int>& s, int channels, int64_t from = 0) {
    for (int64_t f = from; f < int64_t(s.size()) / channels; ++f)
        for (int c = 0; c < channels; ++c)
            if (s[size_t(f * channels + c)] != 0) return f;
    return int64_t(s.size()) / channels;
}

int64_t SoundEnd(const std::vector<int>& s, int channels) {
    for (int64_t f = int64_t(s.size()) / channels; f > 0; --f)
        for (int c = 0; c < channels; ++c)
            if (s[size_t((f - 1) * channels + c)] != 0) return f;
    return 0;
}

// Whether played[p..p+n) is heard[h..h+n) at `percent` volume (each sample s as
// s * percent / 100, rounded toward zero), in sample frames.
bool SameSound(const std::vector<int>& played, int64_t p, const std::vector<int>& heard, int64_t h,
               int64_t n, int channels, int percent = 100) {
    if (p < 0 || h < 0 || size_t((p + n) * channels) > played.size() ||
        size_t((h + n) * channels) > heard.size())
        return false;
    for (int64_t i = 0; i < n * channels; ++i)
        if (played[size_t(p * channels + i)] != heard[size_t(h * channels + i)] * percent / 100)
            return false;
    return true;
}

// Where in `heard`, between sample frames `low` and `high`, the 4096 frames of `played` from `p`
// begin; -1: nowhere.
int64_t FindSound(const std::vector<int>& played, int64_t p, const std::vector<int>& heard,
                  int64_t low, int64_t high, int channels, int percent = 100) {
    for (int64_t h = std::max<int64_t>(low, 0); h <= high; ++h)
        if (SameSound(played, p, heard, h, 4096, channels, percent)) return h;
    return -1;
}

std::vector<int> RecordedSound(const fs::path& recording, int& rate) {
    const record_test::Wav wav = record_test::ReadWav(recording / "audio.wav");
    rate = wav.rate;
    return {wav.samples.begin(), wav.samples.end()};
}

// P in the main run: the picture stands (both screens have the "Paused" line), the sound output
// stays open and gets silence, and after P again the music goes on from the sample it stood at
// and the show ends as late as the pause was long.
TEST(PlayerProcess, APauseHoldsThePictureAndTheMusicAndLengthensTheRunByItself) {
    Desk desk;
    if (desk.Missing()) GTEST_SKIP() << "no Xvfb or no xdotool";
    const process_test::ScratchDirectory scratch("player-pause");
    ASSERT_TRUE(desk.Start(scratch.Path())) << "Xvfb did not start";
    const std::vector<std::string> run = {"QUORVANE_START=12", "QUORVANE_KEYS=15:x"};

    const Outcome plain = process_test::RunToEnd(InWindow(desk, scratch / "plain", run));
    ASSERT_EQ(plain.status, 0) << plain.output;

    const fs::path disk = scratch / "paused" / "disk.raw";
    Child show(InWindow(desk, scratch / "paused", run));
    ASSERT_TRUE(Until(show, [&] { return PictureUp(desk.Read()); })) << show.Output();
    ASSERT_TRUE(WaitUntil(show, show.Seconds() + 1.0));
    ASSERT_TRUE(desk.Press("p"));
    const double pausedAt = show.Seconds();
    Screen still;
    ASSERT_TRUE(StandsStill(show, desk, still)) << show.Output();
    const uintmax_t silentFrom = fs::file_size(disk);
    ASSERT_TRUE(WaitUntil(show, show.Seconds() + 1.0));
    const Screen later = desk.Read();
    ASSERT_TRUE(WaitUntil(show, pausedAt + 3.0));
    const uintmax_t silentTo = fs::file_size(disk);
    ASSERT_TRUE(desk.Press("p"));
    const double pause = show.Seconds() - pausedAt;
    const Outcome paused = show.Finish();

    ASSERT_EQ(paused.status, 0) << paused.output;
    EXPECT_TRUE(PictureUp(still));
    EXPECT_TRUE(later.pixels == still.pixels);
    // 44,100 frames of 4 bytes a second. What was mixed before the pause may still have been on
    // its way to the file when it was measured: 16 KB later it is silence.
    const std::vector<uint8_t> written = record_test::ReadBytes(disk);
    ASSERT_GE(silentTo, silentFrom + 44'100 * 4) << "the output stopped during the pause";
    ASSERT_GE(written.size(), silentTo);
    EXPECT_TRUE(std::all_of(written.begin() + ptrdiff_t(silentFrom + 16384),
                            written.begin() + ptrdiff_t(silentTo),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_NEAR(paused.seconds - plain.seconds, pause, process_test::Sanitized ? 1.0 : 0.3);

    // The music of the paused run is the plain run's with the silence put in where it stood.
    const std::vector<int> a = ReadDisk(scratch / "plain" / "disk.raw");
    const std::vector<int> b = ReadDisk(disk);
    const int64_t aStart = FirstSound(a, 2), bStart = FirstSound(b, 2);
    int64_t before = 0;  // sample frames the same before the pause
    while (SameSound(b, bStart + before, a, aStart + before, 1, 2)) ++before;
    const int64_t resumed = FirstSound(b, 2, bStart + before);
    ASSERT_GT(before, 44'100 / 2);
    EXPECT_GE(resumed - (bStart + before), 44'100 * 2) << "the silence is shorter than the pause";
    // Where the music stood may be its own silence for a few samples.
    const int64_t goesOn = FindSound(b, resumed, a, aStart + before, aStart + before + 64, 2);
    ASSERT_GE(goesOn, 0) << "the music after the pause is not the music from where it stood";
    const int64_t rest = std::min(SoundEnd(b, 2) - resumed, SoundEnd(a, 2) - goesOn);
    EXPECT_GT(rest, 44'100) << "the show did not go on after the pause";
    EXPECT_TRUE(SameSound(b, resumed, a, goesOn, rest, 2));
}

// Waits for F12's picture number `n` and reads it back.
bool TakeScreenshot(const Desk& desk, Child& show, int n, const fs::path& directory, bool text,
                    Picture& picture) {
    if (!desk.Press("F12")) return false;
    if (!show.WaitFor(
            [&](const std::string& out) { return int(Count(out, "Screenshot saved as")) >= n; }))
        return false;
    char name[32];
    std::snprintf(name, sizeof name, "quorvane-%03d.png", n);
    picture = Screenshot(directory / name, text);
    return !picture.rgb.empty();
}

// P, then L twice: each seek shows the frame of its moment and the show stays paused there, the
// second 5 s on from the retrace the first was handed over at; P plays on with the music from
// that moment's sample, and Q ends the run.
TEST(PlayerProcess, ASeekWhilePausedShowsItsMomentsFrameAndPlaysOnFromItsSample) {
    Desk desk;
    if (desk.Missing()) GTEST_SKIP() << "no Xvfb or no xdotool";
    const process_test::ScratchDirectory scratch("player-seek");
    ASSERT_TRUE(desk.Start(scratch.Path())) << "Xvfb did not start";
    const fs::path recording = scratch / "recording", shown = scratch / "shown";
    ASSERT_TRUE(Record(recording, {}));
    const std::vector<int64_t> mainRun = MainRunFrames(recording);
    ASSERT_FALSE(mainRun.empty());

    Child show(InWindow(desk, shown, {"QUORVANE_START=12"}));
    ASSERT_TRUE(Until(show, [&] { return PictureUp(desk.Read()); })) << show.Output();
    const double upAt = show.Seconds();
    ASSERT_TRUE(desk.Press("p"));
    const double pausedAt = show.Seconds();
    Screen paused;
    ASSERT_TRUE(StandsStill(show, desk, paused)) << show.Output();
    ASSERT_TRUE(desk.Press("l"));
    ASSERT_TRUE(Until(show, [&] { return !SameUpperHalf(desk.Read(), paused); })) << show.Output();
    Picture first;
    ASSERT_TRUE(TakeScreenshot(desk, show, 1, shown, false, first)) << show.Output();

    ASSERT_TRUE(StandsStill(show, desk, paused)) << show.Output();
    ASSERT_TRUE(desk.Press("l"));
    ASSERT_TRUE(Until(show, [&] { return !SameUpperHalf(desk.Read(), paused); })) << show.Output();
    Picture second;
    ASSERT_TRUE(TakeScreenshot(desk, show, 2, shown, false, second)) << show.Output();
    ASSERT_TRUE(desk.Press("p"));
    ASSERT_TRUE(WaitUntil(show, show.Seconds() + 2.0));
    desk.PressEnding("q");
    const Outcome run = show.Finish();

    EXPECT_EQ(run.status, 0) << run.output;
    // The closing lines once, at the end (a sanitizer's summary may follow them).
    EXPECT_EQ(Count(run.output, ClosingLine), 1u) << run.output;
    EXPECT_GT(run.output.find(ClosingLine), run.output.rfind("Screenshot saved as")) << run.output;

    const int64_t guess = FrameAt(12 * Second + int64_t((pausedAt - upAt) * 1e9) + 5 * Second);
    const int64_t f1 = FindFrame(recording, first, mainRun, guess);
    ASSERT_GE(f1, 0) << "the first seek's picture is no frame of the main run";
    const int64_t f2 = FrameAt(RetraceNanos(f1) + 5 * Second);
    EXPECT_TRUE(RecordedFrame(recording, f2) == second)
        << "the second seek is not at frame " << f2 << " (the first was at " << f1 << ")";

    // The output opened anew at the second seek: the pause's silence, then the music from f2's
    // retrace on, to the sample, as long as it played.
    int rate = 0;
    const std::vector<int> recorded = RecordedSound(recording, rate);
    const std::vector<int> played = ReadDisk(shown / "disk.raw");
    ASSERT_EQ(rate, 44'100);
    const int64_t from = FirstSound(played, 2), end = SoundEnd(played, 2);
    const int64_t expected = SampleAt(RetraceNanos(f2), rate);
    const int64_t found = FindSound(played, from, recorded, expected - 4, expected + 64, 2);
    ASSERT_GE(found, 0) << "the music after the seek is not the recording's from frame " << f2;
    // Beyond a sample's rounding, what lies between is the music's own silence.
    EXPECT_TRUE(found <= expected + 4 || FirstSound(recorded, 2, expected + 4) >= found)
        << found - expected;
    EXPECT_GT(end - from, rate) << "it did not play on for two seconds";
    EXPECT_TRUE(SameSound(played, from, recorded, found, end - from, 2));
}

// A recording that starts later is the whole recording from the start's frame on: its frames
// byte for byte, their machine times as the whole run had them, its sound to the sample. A start
// before the first retrace starts with it.
TEST(PlayerProcess, ARecordingThatStartsLaterIsTheWholeRecordingFromThatFrameOn) {
    const process_test::ScratchDirectory scratch("player-start");
    const fs::path whole = scratch / "whole";
    ASSERT_TRUE(Record(whole, {}));
    const std::vector<record_test::FrameLine> wholeLog =
        record_test::ReadFrameLog(whole / "frames.txt");
    int rate = 0;
    const std::vector<int> wholeSound = RecordedSound(whole, rate);
    ASSERT_GT(wholeLog.size(), 3000u);

    struct Case {
        const char* start;
        int64_t nanos;
    };
    constexpr Case cases[] = {{"30", 30 * Second}, {"0.005", 5'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const fs::path part = scratch / (std::string("from-") + c.start);
        ASSERT_TRUE(Record(part, {std::string("QUORVANE_START=") + c.start}));
        const int64_t first = std::max<int64_t>(FrameAt(c.nanos), 0);
        const std::vector<record_test::FrameLine> log =
            record_test::ReadFrameLog(part / "frames.txt");
        ASSERT_EQ(int64_t(log.size()), int64_t(wholeLog.size()) - first);
        size_t framesOff = 0, timesOff = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            const record_test::FrameLine& w = wholeLog[size_t(first) + i];
            timesOff += log[i].machineTime != w.machineTime || log[i].position != w.position ||
                        log[i].row != w.row;
            framesOff += record_test::ReadBytes(part / record_test::FrameName(int64_t(i))) !=
                         record_test::ReadBytes(whole / record_test::FrameName(first + int64_t(i)));
        }
        EXPECT_EQ(timesOff, 0u);
        EXPECT_EQ(framesOff, 0u);

        int partRate = 0;
        const std::vector<int> sound = RecordedSound(part, partRate);
        ASSERT_EQ(partRate, rate);
        const int64_t at = SampleAt(RetraceNanos(first), rate);
        // Each recording rounds its own start to a sample.
        int64_t offset = -1;
        for (int64_t o = at - 1; o <= at + 1 && offset < 0; ++o)
            if (SameSound(sound, 0, wholeSound, o, 4096, 2)) offset = o;
        ASSERT_GE(offset, 0);
        const int64_t length = int64_t(sound.size()) / 2;
        EXPECT_LE(std::llabs(offset + length - int64_t(wholeSound.size()) / 2), 1);
        EXPECT_TRUE(SameSound(sound, 0, wholeSound, offset,
                              std::min(length, int64_t(wholeSound.size()) / 2 - offset), 2));
    }
}

// The show's last seconds in real time with no display, its sound into `disk`.
Launch Unseen(const fs::path& disk, const std::vector<std::string>& more) {
    Launch show;
    show.environment = {"QUORVANE_DISPLAY=none", "QUORVANE_CLOCK=real",
                        "QUORVANE_START=45",     Seed,
                        "SDL_AUDIODRIVER=disk",  "SDL_DISKAUDIOFILE=" + disk.string()};
    show.environment.insert(show.environment.end(), more.begin(), more.end());
    show.timeLimit = std::chrono::seconds(60);
    return show;
}

// QUORVANE_VOLUME=50 halves every sample the output plays, toward zero, in 16 and in 8 bits; what
// is mixed and recorded keeps its level.
TEST(PlayerProcess, TheVolumeIsOfWhatPlaysAndNeverOfWhatIsRecorded) {
    const process_test::ScratchDirectory scratch("player-volume");
    struct Case {
        const char* card;
        const char* ultrasnd;
        int bits, channels, rate;
        std::vector<std::string> arguments;
    };
    // Parameters 1 and 2 are not read; then the card, its mixing rate and its output mode.
    const std::vector<std::string> blaster = {"x", "x", "-s4", "-m22050", "-o8m"};
    const Case cases[] = {
        {"UltraSound, 16-bit stereo", UltraSound, 16, 2, 44'100, {}},
        {"Sound Blaster, 8-bit mono", "ULTRASND=none", 8, 1, 22'050, blaster},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        const fs::path full = scratch / "full.raw", half = scratch / "half.raw";
        Launch loud = Unseen(full, {c.ultrasnd});
        Launch soft = Unseen(half, {c.ultrasnd, "QUORVANE_VOLUME=50"});
        loud.arguments = soft.arguments = c.arguments;
        Child loudRun(loud), softRun(soft);
        ASSERT_EQ(loudRun.Finish().status, 0);
        ASSERT_EQ(softRun.Finish().status, 0);

        const std::vector<int> a = ReadDisk(full, c.bits), b = ReadDisk(half, c.bits);
        const int64_t from = FirstSound(b, c.channels);
        const int64_t at = FindSound(b, from, a, from - c.rate, from + c.rate, c.channels, 50);
        ASSERT_GE(at, 0) << "the soft run's sound is not the loud run's at half its level";
        const int64_t length =
            std::min(SoundEnd(b, c.channels) - from, SoundEnd(a, c.channels) - at);
        EXPECT_GT(length, 3 * c.rate);
        EXPECT_TRUE(SameSound(b, from, a, at, length, c.channels, 50));
    }

    // Recordings: byte for byte the same.
    const fs::path plain = scratch / "plain", soft = scratch / "soft";
    ASSERT_TRUE(Record(plain, {"QUORVANE_START=45"}));
    ASSERT_TRUE(Record(soft, {"QUORVANE_START=45", "QUORVANE_VOLUME=50"}));
    size_t files = 0, differ = 0;
    for (const auto& entry : fs::directory_iterator(plain)) {
        ++files;
        differ += record_test::ReadBytes(entry.path()) !=
                  record_test::ReadBytes(soft / entry.path().filename());
    }
    EXPECT_GT(files, 400u);
    EXPECT_EQ(differ, 0u);
}

// A volume that does not read ends the program before anything starts, with its one line.
TEST(PlayerProcess, AVolumeThatDoesNotReadEndsTheProgramWithItsLine) {
    for (const char* value : {"101", "-1", "loud", "50%"}) {
        SCOPED_TRACE(value);
        Launch show;
        show.environment = process_test::UnattendedWith({std::string("QUORVANE_VOLUME=") + value});
        const Outcome run = process_test::RunToEnd(show);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.output, "");
        const auto lines = process_test::SplitLines(run.errors);
        ASSERT_EQ(lines.size(), 1u) << run.errors;
        EXPECT_EQ(lines[0].rfind("QUORVANE_VOLUME takes a whole number from 0 to 100", 0), 0u)
            << lines[0];
    }
}

// The window's size as the display server has it.
bool WindowSize(const Desk& desk, int& width, int& height) {
    Launch ask;
    ask.program = desk.xdotool;
    ask.arguments = {"search", "--name", "^Quorvane$", "getwindowgeometry", "--shell"};
    ask.environment = {desk.variable};
    ask.timeLimit = std::chrono::seconds(20);
    const Outcome answer = process_test::RunToEnd(ask);
    width = height = 0;
    for (const std::string& line : answer.Lines()) {
        if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    }
    return answer.status == 0 && width > 0;
}

// A window that starts late soon comes to the end of the show, and keeps the closing screen until
// a key; asked for fullscreen, it fills the screen from the start (on this display server with no
// window manager, too).
TEST(PlayerProcess, TheWindowKeepsTheClosingScreenUntilAKeyAndOpensFullscreenWhenAsked) {
    Desk desk;
    if (desk.Missing()) GTEST_SKIP() << "no Xvfb or no xdotool";
    const process_test::ScratchDirectory scratch("player-end");
    ASSERT_TRUE(desk.Start(scratch.Path())) << "Xvfb did not start";
    const fs::path recording = scratch / "recording", shown = scratch / "shown";
    ASSERT_TRUE(Record(recording, {"QUORVANE_START=45"}));
    const int64_t frames = int64_t(record_test::ReadFrameLog(recording / "frames.txt").size());
    ASSERT_GT(frames, 0);

    Child show(InWindow(desk, shown, {"QUORVANE_START=45", "QUORVANE_DISPLAY=fullscreen"}));
    int width = 0, height = 0;
    ASSERT_TRUE(Until(show, [&] { return WindowSize(desk, width, height); })) << show.Output();
    EXPECT_EQ(width, ScreenWidth);
    EXPECT_EQ(height, ScreenHeight);
    // F11 leaves fullscreen for the window a run without it opens.
    ASSERT_TRUE(desk.Press("F11"));
    EXPECT_TRUE(Until(show,
                      [&] {
                          return WindowSize(desk, width, height) && width == WindowWidth &&
                                 height == WindowHeight;
                      }))
        << width << " x " << height;
    ASSERT_TRUE(show.WaitFor([](const std::string& out) {
        return out.find(ClosingLine) != out.npos;
    })) << show.Output();
    Picture closing;
    ASSERT_TRUE(TakeScreenshot(desk, show, 1, shown, true, closing)) << show.Output();
    // Still there a second after the end, until the key.
    ASSERT_TRUE(WaitUntil(show, show.Seconds() + 1.0)) << show.Output();
    desk.PressEnding("space");
    const double pressedAt = show.Seconds();
    const Outcome run = show.Finish();

    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_LT(run.seconds - pressedAt, 5.0);
    // The closing screen's text cells, as the recording's last frame has them; the last two scan
    // lines of each row hold the cursor, which blinks.
    const Picture recorded = RecordedFrame(recording, frames - 1, true);
    ASSERT_EQ(recorded.width, 640);
    ASSERT_EQ(closing.width, 640);
    size_t differ = 0, lit = 0;
    for (int y = 0; y < 400; ++y) {
        if (y % 16 >= 14) continue;
        for (int x = 0; x < 640; ++x) {
            const size_t i = size_t(y) * 640 + size_t(x);
            differ += closing.rgb[i] != recorded.rgb[i];
            lit += closing.rgb[i] != 0;
        }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(lit, 500u) << "the closing screen is blank";
}

// The player's keys in the main run, where any key of the show's ends it: they leave it going,
// and a key of the show's still ends it afterwards.
TEST(PlayerProcess, ThePlayersKeysNeverReachTheShow) {
    Desk desk;
    if (desk.Missing()) GTEST_SKIP() << "no Xvfb or no xdotool";
    const process_test::ScratchDirectory scratch("player-keys");
    ASSERT_TRUE(desk.Start(scratch.Path())) << "Xvfb did not start";
    Child show(InWindow(desk, scratch / "shown", {"QUORVANE_START=12"}));
    ASSERT_TRUE(Until(show, [&] { return PictureUp(desk.Read()); })) << show.Output();
    for (const char* key : {"p", "p", "m", "m", "minus", "plus", "equal", "question", "F1"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(desk.Press(key));
    }
    // A key of the show's ends the main run, and the finale and the closing screen follow in
    // less than five seconds: eight seconds on, the main run still plays.
    const double keysAt = show.Seconds();
    ASSERT_TRUE(WaitUntil(show, keysAt + 8.0)) << show.Output();
    EXPECT_EQ(show.Output().find(ClosingLine), std::string::npos) << show.Output();
    EXPECT_TRUE(PictureUp(desk.Read()));
    ASSERT_TRUE(desk.Press("x"));
    const double pressedAt = show.Seconds();
    ASSERT_TRUE(show.WaitFor([](const std::string& out) {
        return out.find(ClosingLine) != out.npos;
    })) << show.Output();
    EXPECT_LT(show.Seconds() - pressedAt, 10.0);
    desk.PressEnding("space");
    EXPECT_EQ(show.Finish().status, 0);
}

// J less than 5 s into the show goes back to its very start: the show switched on afresh, paused
// at its first retrace, then playing on from there.
TEST(PlayerProcess, ASeekBackPastTheStartGoesToTheShowsFirstFrame) {
    Desk desk;
    if (desk.Missing()) GTEST_SKIP() << "no Xvfb or no xdotool";
    const process_test::ScratchDirectory scratch("player-back");
    ASSERT_TRUE(desk.Start(scratch.Path())) << "Xvfb did not start";
    const fs::path recording = scratch / "recording", shown = scratch / "shown";
    ASSERT_TRUE(Record(recording, {}));

    // Two seconds in, the intro's picture is up.
    Child show(InWindow(desk, shown, {"QUORVANE_START=2"}));
    ASSERT_TRUE(Until(show, [&] { return PictureUp(desk.Read()); })) << show.Output();
    ASSERT_TRUE(desk.Press("p"));
    ASSERT_TRUE(desk.Press("j"));
    ASSERT_TRUE(Until(show, [&] { return !PictureUp(desk.Read()); })) << show.Output();
    Picture start;
    ASSERT_TRUE(TakeScreenshot(desk, show, 1, shown, true, start)) << show.Output();
    EXPECT_TRUE(RecordedFrame(recording, 0, true) == start) << "not the show's first frame";
    ASSERT_TRUE(desk.Press("p"));
    // Played on from the start, the picture is up again within a few seconds.
    ASSERT_TRUE(Until(show, [&] { return PictureUp(desk.Read()); })) << show.Output();
    EXPECT_EQ(show.Output().find(ClosingLine), std::string::npos) << show.Output();
    desk.PressEnding("q");
    const Outcome run = show.Finish();

    EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
