// Recordings made by the program itself on the virtual clock: the same seed gives the same files,
// the triggers' captions appear on the first frame after the music reached their rows, a video
// file's sound lasts as long as its pictures and its colours are the palette's, and a missing
// ffmpeg refuses the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pc/font.h"
#include "process_support.h"
#include "record_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace record_test;

// The program with an UltraSound (no setup screens), no display, and `settings` added; its
// standard output and error together.
process_test::Outcome Record(const fs::path& where, const std::vector<std::string>& settings) {
    process_test::Launch launch;
    launch.directory = where;
    launch.environment = {"QUORVANE_DISPLAY=none", "ULTRASND=220,1,1,5,5"};
    launch.environment.insert(launch.environment.end(), settings.begin(), settings.end());
    launch.errorsWithOutput = true;
    launch.timeLimit = std::chrono::seconds(300);
    return process_test::RunToEnd(launch);
}

size_t CountFrames(const fs::path& dir) {
    size_t n = 0;
    while (fs::exists(dir / FrameName(int64_t(n)))) ++n;
    return n;
}

bool FfmpegAround() {
    return !process_test::FindCommand("ffmpeg").empty() &&
           !process_test::FindCommand("ffprobe").empty();
}

// A key at one second: the main run ends after its first frame and the finale plays.
const std::string ShortRun = "QUORVANE_KEYS=1:x";

TEST(RecordProcess, TheSameSeedRecordsTheSameFilesAndAnotherOnlyOtherStars) {
    const process_test::ScratchDirectory scratch("recording-seeds");
    const fs::path& base = scratch.Path();
    const fs::path a = base / "a", b = base / "b", c = base / "c";
    for (const auto& [dir, seed] : {std::pair{a, "5"}, std::pair{b, "5"}, std::pair{c, "6"}}) {
        const process_test::Outcome run = Record(
            base,
            {ShortRun, "QUORVANE_SEED=" + std::string(seed), "QUORVANE_RECORD=" + dir.string()});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("Recorded " + dir.string() + ": "), std::string::npos)
            << run.output;
    }
    const size_t frames = CountFrames(a);
    ASSERT_GT(frames, 500u);  // the intro's pattern alone lasts 7.68 s
    ASSERT_EQ(CountFrames(b), frames);
    ASSERT_EQ(CountFrames(c), frames);
    for (const char* file : {"audio.wav", "frames.txt"}) {
        EXPECT_EQ(ReadBytes(a / file), ReadBytes(b / file)) << file;
        EXPECT_EQ(ReadBytes(a / file), ReadBytes(c / file)) << file;  // the stars make no sound
    }
    size_t starFramesDiffering = 0;
    for (size_t i = 0; i < frames; ++i) {
        const std::string name = FrameName(int64_t(i));
        const auto bytesA = ReadBytes(a / name);
        ASSERT_EQ(bytesA, ReadBytes(b / name)) << name;
        const auto bytesC = ReadBytes(c / name);
        if (bytesA == bytesC) continue;
        ++starFramesDiffering;
        // Another seed moves the stars, nothing else: the same palette, and every pixel that
        // differs is a star or the black around one, never a colour of the tunnel (32 and up).
        const Png pa = DecodePng(bytesA), pc = DecodePng(bytesC);
        ASSERT_TRUE(pa.ok && pc.ok) << name;
        ASSERT_EQ(pa.palette, pc.palette) << name;
        for (size_t p = 0; p < pa.pixels.size(); ++p)
            if (pa.pixels[p] != pc.pixels[p]) {
                ASSERT_TRUE(pa.pixels[p] < 32 && pc.pixels[p] < 32)
                    << name << " pixel " << p % 320 << "," << p / 320;
            }
    }
    EXPECT_GT(starFramesDiffering, 50u);
}

// Whether the caption's glyphs stand at (x, y) of the frame, in its two colours.
bool CaptionShown(const Png& png, int x, int y, const std::string& text, uint8_t fg, uint8_t bg) {
    for (size_t i = 0; i < text.size(); ++i)
        for (int r = 0; r < 8; ++r) {
            const uint8_t bits =
                pc::font8x8[size_t(uint8_t(text[i])) * pc::FontGlyphBytes + size_t(r)];
            for (int j = 0; j < 8; ++j) {
                const uint8_t want = (bits & (0x80 >> j)) ? fg : bg;
                if (png.At(x + int(i) * 8 + j, y + r) != want) return false;
            }
        }
    return true;
}

// The credits' wording is free; their first line is a 17-character field in colour 4 on 0.
bool CreditsShown(const Png& png) {
    bool lit = false;
    for (int y = 160; y < 168; ++y)
        for (int x = 177; x < 177 + 17 * 8; ++x) {
            const uint8_t v = png.At(x, y);
            if (v != 0 && v != 4) return false;
            lit = lit || v == 4;
        }
    return lit;
}

TEST(RecordProcess, EachCaptionAppearsOnTheFirstFrameAfterTheMusicReachedItsRow) {
    const process_test::ScratchDirectory scratch("recording-triggers");
    const fs::path& base = scratch.Path();
    const fs::path dir = base / "frames";
    const process_test::Outcome run =
        Record(base, {"QUORVANE_SEED=3", "QUORVANE_RECORD=" + dir.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto log = ReadFrameLog(dir / "frames.txt");
    ASSERT_EQ(log.size(), CountFrames(dir));

    struct Trigger {
        const char* name;
        int position, row;
        std::function<bool(const Png&)> shown;
    };
    const auto caption = [](int x, int y, std::string text, uint8_t fg, uint8_t bg) {
        return [=](const Png& png) { return CaptionShown(png, x, y, text, fg, bg); };
    };
    // In the order the music reaches them.
    const std::vector<Trigger> triggers = {
        {"mode x", 1, 20, caption(10, 10, " MODE X  ", 5, 0)},
        {"worm speed", 1, 63, caption(10, 20, "WORM SPEED AND COLORS ", 1, 0)},
        {"polarity", 2, 63, caption(10, 20, "POLARITY AND COLORS   ", 1, 0)},
        {"worm colours", 3, 63, caption(10, 20, "WORM COLORS            ", 1, 0)},
        {"credits", 4, 1, CreditsShown},
        {"colours and speed", 4, 63, caption(10, 20, "COLORS AND SPEED    ", 1, 0)},
    };
    size_t from = 0;
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(t.name);
        // The first frame whose retrace came after the kit reported the trigger's row.
        size_t reached = from;
        while (reached < log.size() &&
               !(log[reached].position == t.position && log[reached].row == t.row))
            ++reached;
        ASSERT_LT(reached, log.size()) << "the music never reported " << t.position << "," << t.row;
        ASSERT_TRUE(t.shown(DecodePng(ReadBytes(dir / FrameName(int64_t(reached))))))
            << "frame " << reached;
        ASSERT_FALSE(t.shown(DecodePng(ReadBytes(dir / FrameName(int64_t(reached) - 1)))))
            << "frame " << reached - 1;
        from = reached;
    }
}

// What ffprobe tells of `entries` (of the streams of `kind`, v or a), one key=value a line.
std::string Probe(const fs::path& file, const std::string& entries, const std::string& kind) {
    process_test::Launch launch;
    launch.program = process_test::FindCommand("ffprobe");
    launch.arguments = {"-v",
                        "error",
                        "-show_entries",
                        entries,
                        "-select_streams",
                        kind,
                        "-of",
                        "default=noprint_wrappers=1",
                        file.string()};
    launch.errorsWithOutput = true;
    const process_test::Outcome probe = process_test::RunToEnd(launch);
    return probe.status == 0 ? probe.output : "";
}

std::map<std::string, std::string> Fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

TEST(RecordProcess, AVideoFileCarriesTheRunAt4To3WithSoundAsLongAsThePictures) {
    if (!FfmpegAround()) GTEST_SKIP() << "no ffmpeg";
    const process_test::ScratchDirectory scratch("recording-video");
    const fs::path& base = scratch.Path();
    const fs::path file = base / "show.mkv";
    const process_test::Outcome run =
        Record(base, {ShortRun, "QUORVANE_SEED=1", "QUORVANE_RECORD=" + file.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(fs::exists(file));
    const auto video = Fields(Probe(file,
                                    "stream=width,height,sample_aspect_ratio,display_aspect_ratio,"
                                    "r_frame_rate",
                                    "v"));
    EXPECT_EQ(video.at("width"), "640");
    EXPECT_EQ(video.at("height"), "800");
    EXPECT_EQ(video.at("display_aspect_ratio"), "4:3");
    // 25175000 / 359200 a second (Matroska keeps time in milliseconds: the rate reads as near).
    const std::string rate = video.at("r_frame_rate");
    const size_t slash = rate.find('/');
    ASSERT_NE(slash, std::string::npos) << rate;
    EXPECT_NEAR(std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1)), 70.086,
                0.001);
    // The pictures' and the sound's lengths agree within a frame.
    const auto videoPackets = Probe(file, "packet=pts_time", "v");
    const auto audio = Fields(Probe(file, "stream=sample_rate", "a"));
    EXPECT_EQ(audio.at("sample_rate"), "44100");
    const size_t frames = size_t(std::count(videoPackets.begin(), videoPackets.end(), '\n'));
    ASSERT_GT(frames, 500u);
    const double pictures = double(frames) * 359200.0 / 25175000.0;
    const auto lastAudio = Probe(file, "packet=pts_time,duration_time", "a");
    double soundEnd = 0;
    {
        std::istringstream lines(lastAudio);
        std::string line;
        double pts = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("pts_time=", 0) == 0) pts = std::stod(line.substr(9));
            if (line.rfind("duration_time=", 0) == 0)
                soundEnd = std::max(soundEnd, pts + std::stod(line.substr(14)));
        }
    }
    EXPECT_NEAR(soundEnd, pictures, 1.0 / 70.086);
    EXPECT_NE(run.output.find("Recorded " + file.string() + ": "), std::string::npos) << run.output;
}

// Picture n of a video file as 8-bit RGB, decoded by ffmpeg (empty if it cannot).
std::vector<uint8_t> DecodeVideoFrame(const fs::path& file, size_t n) {
    const fs::path out = file.parent_path() / "frame.rgb";
    process_test::Launch launch;
    launch.program = process_test::FindCommand("ffmpeg");
    launch.arguments = {"-v",
                        "error",
                        "-y",
                        "-i",
                        file.string(),
                        "-vf",
                        "select=eq(n\\," + std::to_string(n) + ")",
                        "-frames:v",
                        "1",
                        "-f",
                        "rawvideo",
                        "-pix_fmt",
                        "rgb24",
                        out.string()};
    if (process_test::RunToEnd(launch).status != 0) return {};
    return ReadBytes(out);
}

// The pixels of a PNG frame inside an area of one colour (the pixels around them the same), and
// strongly coloured, where the encoding should give the colour back nearly as it was.
std::vector<size_t> FlatColouredPixels(const Png& png) {
    std::vector<size_t> flat;
    for (int y = 1; y + 1 < int(png.height); ++y)
        for (int x = 1; x + 1 < int(png.width); ++x) {
            const uint8_t v = png.At(x, y);
            const uint8_t* c = &png.palette[size_t(v) * 3];
            if (std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) < 80) continue;
            // By colour, not by index: the tunnel's palette repeats colours under other indices.
            bool same = true;
            for (int dy = -1; dy <= 1 && same; ++dy)
                for (int dx = -1; dx <= 1 && same; ++dx)
                    same = std::memcmp(&png.palette[size_t(png.At(x + dx, y + dy)) * 3], c, 3) == 0;
            if (same) flat.push_back(size_t(y) * png.width + size_t(x));
        }
    return flat;
}

// WebM gives the display size in whole pixels: the exact 4:3 is put there after ffmpeg, whose own
// 5:3 of 640 comes out as 1067. Its sound is Opus, which ffmpeg resamples to 48 kHz.
TEST(RecordProcess, AWebmIsTaggedAtExactlyFourToThreeWithOpusAt48kHz) {
    if (!FfmpegAround()) GTEST_SKIP() << "no ffmpeg";
    const process_test::ScratchDirectory scratch("recording-webm");
    const fs::path file = scratch / "show.webm";
    const process_test::Outcome run =
        Record(scratch.Path(), {ShortRun, "QUORVANE_SEED=1", "QUORVANE_RECORD=" + file.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto video = Fields(Probe(file, "stream=sample_aspect_ratio,display_aspect_ratio", "v"));
    EXPECT_EQ(video.at("sample_aspect_ratio"), "5:3");
    EXPECT_EQ(video.at("display_aspect_ratio"), "4:3");
    const auto audio = Fields(Probe(file, "stream=codec_name,sample_rate", "a"));
    EXPECT_EQ(audio.at("codec_name"), "opus");
    EXPECT_EQ(audio.at("sample_rate"), "48000");
}

TEST(RecordProcess, AVideoFileShowsThePaletteColoursTaggedAsTheyAreEncoded) {
    if (!FfmpegAround()) GTEST_SKIP() << "no ffmpeg";
    const process_test::ScratchDirectory scratch("recording-colour");
    const fs::path& base = scratch.Path();
    const fs::path dir = base / "frames", file = base / "show.mp4";
    for (const fs::path& where : {dir, file}) {
        const process_test::Outcome run =
            Record(base, {ShortRun, "QUORVANE_SEED=1", "QUORVANE_RECORD=" + where.string()});
        ASSERT_EQ(run.status, 0) << run.output;
    }
    const auto video =
        Fields(Probe(file, "stream=pix_fmt,color_range,color_space,sample_aspect_ratio", "v"));
    EXPECT_EQ(video.at("pix_fmt"), "yuv420p");
    EXPECT_EQ(video.at("color_range"), "tv");
    EXPECT_EQ(video.at("color_space"), "smpte170m");
    EXPECT_EQ(video.at("sample_aspect_ratio"), "5:3");

    // The first and the last frame with a good area of strong colour: the start-up's text and
    // the tunnel. A wrong matrix or range is ten levels or more off, swapped chroma planes far
    // more.
    std::vector<size_t> chosen;
    const size_t frames = CountFrames(dir);
    for (size_t i = 0; i < frames; i += 10)
        if (FlatColouredPixels(DecodePng(ReadBytes(dir / FrameName(int64_t(i))))).size() >= 1000) {
            if (chosen.size() == 2) chosen.pop_back();
            chosen.push_back(i);
        }
    ASSERT_EQ(chosen.size(), 2u);
    for (const size_t n : chosen) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const Png png = DecodePng(ReadBytes(dir / FrameName(int64_t(n))));
        const std::vector<uint8_t> rgb = DecodeVideoFrame(file, n);
        ASSERT_EQ(rgb.size(), size_t(640 * 800 * 3));
        std::array<double, 3> total{};
        size_t near = 0, samples = 0;
        for (const size_t p : FlatColouredPixels(png)) {
            const uint8_t* want = &png.palette[size_t(png.pixels[p]) * 3];
            const size_t x = p % png.width, y = p / png.width;
            // Each pixel of the frame is 2 x 2 in the video.
            for (size_t dy = 0; dy < 2; ++dy)
                for (size_t dx = 0; dx < 2; ++dx) {
                    const uint8_t* got = &rgb[((2 * y + dy) * 640 + 2 * x + dx) * 3];
                    int worst = 0;
                    for (size_t c = 0; c < 3; ++c) {
                        const int d = std::abs(int(got[c]) - int(want[c]));
                        total[c] += d;
                        worst = std::max(worst, d);
                    }
                    near += worst <= 8;
                    ++samples;
                }
        }
        for (size_t c = 0; c < 3; ++c)
            EXPECT_LE(total[c] / double(samples), 3.0) << "channel " << c;
        EXPECT_GE(double(near) / double(samples), 0.95);
    }
}

TEST(RecordProcess, WithoutFfmpegAVideoRecordingRefusesToStart) {
    const process_test::ScratchDirectory scratch("recording-no-ffmpeg");
    const fs::path& base = scratch.Path();
    const process_test::Outcome run =
        Record(base, {"PATH=" + base.string(), "QUORVANE_RECORD=show.mp4"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "quorvane: recording to show.mp4 needs the ffmpeg command, which is not installed\n");
    EXPECT_FALSE(fs::exists(base / "show.mp4"));
}

}  // namespace
