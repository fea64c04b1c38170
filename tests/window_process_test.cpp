// The window on a display of its own (Xvfb): a display server with no graphics card behind it,
// where the window scales the picture itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"
#include "record_test_support.h"

namespace {

namespace fs = std::filesystem;
using process_test::PressInWindow;
using process_test::ReadScreen;
using process_test::Screen;
using process_test::StartDisplay;

// The show in a window on that display, in real time, started in `directory`, its two streams
// read as one; `more` settings after these.
process_test::Launch ShowInWindow(const std::string& displayVariable, const fs::path& directory,
                                  const std::vector<std::string>& more) {
    process_test::Launch show;
    show.directory = directory;
    show.environment = {displayVariable, "QUORVANE_DISPLAY=window", "QUORVANE_CLOCK=real",
                        "QUORVANE_SEED=3"};
    show.environment.insert(show.environment.end(), more.begin(), more.end());
    show.errorsWithOutput = true;
    return show;
}

TEST(WindowProcess, AWindowOnADisplayWithoutAGraphicsCardShowsTheTunnelAndEndsOnRequest) {
    const fs::path xvfb = process_test::FindCommand("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "no Xvfb";
    const process_test::ScratchDirectory scratch("window");
    // The screen is an odd size, so the window is too and the picture is scaled with blends both
    // ways.
    std::string displayVariable;
    const auto display = StartDisplay(xvfb, scratch.Path(), "1023x701x24", displayVariable);
    ASSERT_TRUE(display) << "Xvfb did not start";
    // In real time the main run is on the screen after 14 s; the program is then asked to end.
    process_test::Launch show =
        ShowInWindow(displayVariable, scratch.Path(), {"ULTRASND=220,1,1,5,5"});
    bool shot = false;
    show.drive = [&](process_test::Child& program) {
        if (shot || program.Seconds() < 14.0) return;
        shot = true;
        std::error_code ec;
        fs::copy_file(scratch / "Xvfb_screen0", scratch / "screen.xwd", ec);
        program.Signal(SIGTERM);
    };
    const process_test::Outcome run = process_test::RunToEnd(show);
    display->Signal(SIGTERM);
    display->Finish();
    Screen screen;
    const bool read = ReadScreen(scratch / "screen.xwd", screen);
    ASSERT_TRUE(shot) << run.output;
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.output;  // ended by the signal, in order

    ASSERT_TRUE(read);
    ASSERT_EQ(screen.width, 1023);
    ASSERT_EQ(screen.height, 701);
    // The window: 4:3 within nine tenths of the screen's height, centred, the picture filling it.
    const int height = 701 * 9 / 10 / 3 * 3, width = height * 4 / 3;
    const int left = (1023 - width) / 2, top = (701 - height) / 2;
    std::set<uint32_t> colours;
    size_t lit = 0, outside = 0;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) {
            const uint32_t v = screen.pixels[size_t(y) * size_t(screen.width) + size_t(x)];
            const bool inWindow =
                x >= left + 8 && x < left + width - 8 && y >= top + 8 && y < top + height - 8;
            const bool clear =
                x < left - 40 || x >= left + width + 40 || y < top - 40 || y >= top + height + 40;
            if (inWindow) {
                colours.insert(v);
                lit += v != 0;
            } else if (clear) {
                outside += v != 0;
            }
        }
    // The tunnel fills most of the picture with its cycled colours; nothing is drawn outside.
    EXPECT_GT(lit, size_t(width - 16) * size_t(height - 16) / 2);
    EXPECT_GT(colours.size(), 100u);
    EXPECT_EQ(outside, 0u);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// F12 saves the picture at 4:3 in square pixels, 1600 x 1200, under the next free name: made
// anew, so a name held by a symbolic link (which could point anywhere) or by a file is passed
// over and neither is written through or over.
TEST(WindowProcess, F12SavesASquarePixelPictureAt4To3UnderANameThatWasFree) {
    const fs::path xvfb = process_test::FindCommand("Xvfb");
    const fs::path xdotool = process_test::FindCommand("xdotool");
    if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "no Xvfb or no xdotool";
    const process_test::ScratchDirectory scratch("screenshot");
    const fs::path frames = scratch / "frames", shots = scratch / "shots";
    fs::create_directories(frames);
    fs::create_directories(shots);
    fs::create_symlink(scratch / "elsewhere.png", shots / "quorvane-001.png");
    std::ofstream(shots / "quorvane-002.png") << "not a screenshot";
    std::string displayVariable;
    const auto display = StartDisplay(xvfb, frames, "1280x960x24", displayVariable);
    ASSERT_TRUE(display) << "Xvfb did not start";

    // Without ULTRASND the sound setup screens wait for keys: F12 on the first of them, Esc to
    // go on with the detected card, and F12 again in the main run.
    process_test::Launch show = ShowInWindow(displayVariable, shots, {});
    show.timeLimit = std::chrono::seconds(90);
    int stage = 0;
    double escaped = 0;
    show.drive = [&](process_test::Child& program) {
        const size_t saved = Count(program.Output(), "Screenshot saved as");
        if (stage == 0 && program.Seconds() > 3 && PressInWindow(xdotool, displayVariable, "F12"))
            stage = 1;
        if (stage == 1 && saved == 1 && PressInWindow(xdotool, displayVariable, "Escape")) {
            stage = 2;
            escaped = program.Seconds();
        }
        if (stage == 2 && program.Seconds() > escaped + 14 &&
            PressInWindow(xdotool, displayVariable, "F12"))
            stage = 3;
        if (stage == 3 && saved == 2) {
            stage = 4;
            program.Signal(SIGTERM);
        }
    };
    const process_test::Outcome run = process_test::RunToEnd(show);
    display->Signal(SIGTERM);
    display->Finish();
    const auto text = record_test::DecodePng(record_test::ReadBytes(shots / "quorvane-003.png"));
    const auto modeX = record_test::DecodePng(record_test::ReadBytes(shots / "quorvane-004.png"));
    std::stringstream kept;
    kept << std::ifstream(shots / "quorvane-002.png").rdbuf();
    const bool linkKept = fs::is_symlink(shots / "quorvane-001.png");
    const bool nothingElsewhere = !fs::exists(scratch / "elsewhere.png");

    ASSERT_EQ(stage, 4) << run.output;
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.output;
    EXPECT_NE(run.output.find("/quorvane-003.png\n"), run.output.npos) << run.output;
    EXPECT_NE(run.output.find("/quorvane-004.png\n"), run.output.npos) << run.output;
    EXPECT_TRUE(linkKept);
    EXPECT_TRUE(nothingElsewhere);
    EXPECT_EQ(kept.str(), "not a screenshot");

    for (const auto* png : {&text, &modeX}) {
        ASSERT_TRUE(png->ok);
        EXPECT_EQ(png->width, 1600u);
        EXPECT_EQ(png->height, 1200u);
        EXPECT_EQ(png->colourType, 2);  // RGB
        EXPECT_FALSE(png->hasPhys);     // square pixels
    }
    // The text screen's 400 lines are three rows each; its menu is on it.
    size_t textLit = 0, textRowsOff = 0;
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x) {
            textLit += text.Rgb(x, y) != 0;
            textRowsOff += text.Rgb(x, y) != text.Rgb(x, y / 3 * 3);
        }
    EXPECT_GT(textLit, 1600u * 1200u / 20);
    EXPECT_EQ(textRowsOff, 0u);
    // Every Mode X pixel is a 5 x 3 block of one colour, and the tunnel's colours are many.
    std::set<uint32_t> colours;
    size_t blocksOff = 0;
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x) {
            colours.insert(modeX.Rgb(x, y));
            blocksOff += modeX.Rgb(x, y) != modeX.Rgb(x / 5 * 5, y / 3 * 3);
        }
    EXPECT_EQ(blocksOff, 0u);
    EXPECT_GT(colours.size(), 50u);
}

// The display server dies under a running window: the show ends by itself, in order, with its
// closing lines, one line saying what happened and status 1.
TEST(WindowProcess, ALostDisplayEndsTheShowInOrderWithALineThatSaysSo) {
    const fs::path xvfb = process_test::FindCommand("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "no Xvfb";
    const process_test::ScratchDirectory scratch("lost-display");
    std::string displayVariable;
    auto display = StartDisplay(xvfb, scratch.Path(), "1024x768x24", displayVariable);
    ASSERT_TRUE(display) << "Xvfb did not start";
    process_test::Launch show =
        ShowInWindow(displayVariable, scratch.Path(), {"ULTRASND=220,1,1,5,5"});
    show.timeLimit = std::chrono::seconds(40);
    double killedAt = 0;
    show.drive = [&](process_test::Child& program) {
        // The start-up's text screen is written out when the picture replaces it.
        if (killedAt > 0 ||
            program.Output().find("Initialiting QX Sound System") == std::string::npos ||
            program.Seconds() < 3)
            return;
        display->Signal(SIGKILL);
        display->Finish();
        killedAt = program.Seconds();
    };
    const process_test::Outcome run = process_test::RunToEnd(show);
    ASSERT_GT(killedAt, 0) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_LT(run.seconds - killedAt, 5.0);
    // The closing lines, then the one that says why (a sanitizer's summary may follow).
    const auto lines = run.Lines();
    const auto closing =
        std::find(lines.begin(), lines.end(), "\u25A0 Closing QX Sound System  2.00 \u25A0");
    ASSERT_NE(closing, lines.end()) << run.output;
    ASSERT_NE(closing + 1, lines.end()) << run.output;
    EXPECT_EQ(closing[1], "quorvane: the display went away; the show was ended") << run.output;
}

// Frames in a video file as ffprobe counts them decoding it, -1 when it complains of anything.
long ProbedFrames(const fs::path& file) {
    process_test::Launch probe;
    probe.program = process_test::FindCommand("ffprobe");
    probe.arguments = {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                       "stream=nb_read_frames", "-of", "csv=p=0", file.string()};
    probe.timeLimit = std::chrono::seconds(120);
    const process_test::Outcome o = process_test::RunToEnd(probe);
    if (o.status != 0 || !o.errors.empty()) return -1;
    return std::stol(o.output);
}

// Another client destroys the show's window (XDestroyWindow, as `xdotool windowclose` does) while
// it records: the show ends in order as for a lost display, within two seconds, status 1 and the
// line that says so, and the recording is whole up to that moment.
TEST(WindowProcess, AWindowDestroyedFromOutsideEndsTheShowInOrderWithTheRecordingWhole) {
    const fs::path xvfb = process_test::FindCommand("Xvfb");
    const fs::path xdotool = process_test::FindCommand("xdotool");
    if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "no Xvfb or no xdotool";
    const bool video = !process_test::FindCommand("ffmpeg").empty() &&
                       !process_test::FindCommand("ffprobe").empty();
    const process_test::ScratchDirectory scratch("destroyed-window");
    std::string displayVariable;
    auto display = StartDisplay(xvfb, scratch.Path(), "1024x768x24", displayVariable);
    ASSERT_TRUE(display) << "Xvfb did not start";
    for (const char* record : {"frames", "show.mp4"}) {
        if (!video && std::string(record) == "show.mp4") continue;
        SCOPED_TRACE(record);
        process_test::Launch show = ShowInWindow(
            displayVariable, scratch.Path(), {"ULTRASND=220,1,1,5,5", std::string("QUORVANE_RECORD=") + record});
        show.timeLimit = std::chrono::seconds(60);
        double destroyedAt = 0;
        show.drive = [&](process_test::Child& program) {
            if (destroyedAt > 0 || program.Seconds() < 4) return;
            process_test::Launch destroy;
            destroy.program = xdotool;
            destroy.arguments = {"search", "--name", "^Quorvane$", "windowclose"};
            destroy.environment = {displayVariable};
            destroy.timeLimit = std::chrono::seconds(20);
            if (process_test::RunToEnd(destroy).status == 0) destroyedAt = program.Seconds();
        };
        const process_test::Outcome run = process_test::RunToEnd(show);
        ASSERT_GT(destroyedAt, 0) << run.output;
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(run.signal, 0);
        EXPECT_LT(run.seconds - destroyedAt, process_test::Sanitized ? 4.0 : 2.0);
        EXPECT_EQ(run.output.find("X Error"), std::string::npos) << run.output;
        const auto lines = run.Lines();
        const auto closing =
            std::find(lines.begin(), lines.end(), "\u25A0 Closing QX Sound System  2.00 \u25A0");
        ASSERT_NE(closing, lines.end()) << run.output;
        ASSERT_GE(lines.end() - closing, 3) << run.output;
        const std::string& recorded = closing[1];
        EXPECT_EQ(closing[2], "quorvane: the display went away; the show was ended") << run.output;
        // Under the sanitizers on a busy machine ffmpeg may not finish a video within the second
        // a quit leaves it: the file is then given up, and nothing of it left.
        const std::string givenUp = "quorvane: the recording to show.mp4 failed: ffmpeg had not ";
        if (process_test::Sanitized && recorded.rfind(givenUp, 0) == 0) {
            EXPECT_FALSE(fs::exists(scratch / "show.mp4"));
            for (const fs::directory_entry& e : fs::directory_iterator(scratch.Path()))
                EXPECT_NE(e.path().extension(), ".part") << e.path();
            continue;
        }
        // "Recorded NAME: M:SS.T (N frames at ...": the frames the recording says it holds.
        ASSERT_EQ(recorded.rfind("Recorded " + std::string(record) + ": ", 0), 0u) << recorded;
        const size_t open = recorded.find(" ("), count = std::stoul(recorded.substr(open + 2));
        EXPECT_GT(count, 200u);  // four seconds and more
        if (std::string(record) == "frames") {
            const fs::path dir = scratch / "frames";
            size_t frames = 0;
            while (fs::exists(dir / record_test::FrameName(int64_t(frames)))) ++frames;
            EXPECT_EQ(frames, count);
            EXPECT_EQ(record_test::ReadFrameLog(dir / "frames.txt").size(), count);
            EXPECT_TRUE(record_test::DecodePng(
                            record_test::ReadBytes(dir / record_test::FrameName(int64_t(count - 1))))
                            .ok);
            const record_test::Wav wav = record_test::ReadWav(dir / "audio.wav");
            ASSERT_TRUE(wav.ok);
            EXPECT_NEAR(double(wav.Frames()) / wav.rate, double(count) * 359'200 / 25'175'000, 0.01);
        } else {
            EXPECT_EQ(ProbedFrames(scratch / "show.mp4"), long(count));
        }
    }
    display->Signal(SIGTERM);
    display->Finish();
}

}  // namespace
