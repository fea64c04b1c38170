// The Windows program as a person gets it, unpacked from its zip and run under Wine, held against
// the Linux program built from the same tree: the same recordings byte for byte, the same
// answers before anything starts, its data files found beside it, and the show in a window on a
// display of the test's own that answers keys and ends when closed.
//
// tests/windows/check.sh program BUILD runs it: QUORVANE_WINE names Wine, QUORVANE_WINDOWS_PROGRAM
// the unpacked quorvane.exe (its data files beside it), and Wine's prefix is set up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

// The Windows program under Wine, started in `directory` with `settings` over the clean
// environment.
process_test::Launch Windows(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& settings, const fs::path& directory) {
    process_test::Launch launch;
    launch.program = FromEnvironment("QUORVANE_WINE");
    launch.arguments = {FromEnvironment("QUORVANE_WINDOWS_PROGRAM").string()};
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    launch.environment = settings;
    launch.directory = directory;
    launch.timeLimit = 180s;
    return launch;
}

process_test::Launch Linux(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& settings, const fs::path& directory) {
    process_test::Launch launch;
    launch.arguments = arguments;
    launch.environment = settings;
    launch.directory = directory;
    launch.timeLimit = 180s;
    return launch;
}

class WindowsProgram : public testing::Test {
  protected:
    void SetUp() override {
        if (FromEnvironment("QUORVANE_WINE").empty() ||
            FromEnvironment("QUORVANE_WINDOWS_PROGRAM").empty())
            GTEST_SKIP() << "QUORVANE_WINE and QUORVANE_WINDOWS_PROGRAM are not set";
    }
};

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename());
    return names;
}

TEST_F(WindowsProgram, RecordsTheFramesAndSoundTheLinuxProgramRecords) {
    const process_test::ScratchDirectory scratch("windows-record");
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"the default card", {}},
        {"a Sound Blaster at 22,050 Hz, 8-bit mono", {"x", "x", "-s4", "-m22050", "-o8m"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = [&](const char* dir) {
            return std::vector<std::string>{"ULTRASND=none", "QUORVANE_DISPLAY=none",
                                            "QUORVANE_SEED=4242",
                                            "QUORVANE_RECORD=" + std::string(dir)};
        };
        fs::remove_all(scratch / "linux");
        fs::remove_all(scratch / "windows");
        const process_test::Outcome linux =
            process_test::RunToEnd(Linux(c.options, settings("linux"), scratch.Path()));
        const process_test::Outcome windows =
            process_test::RunToEnd(Windows(c.options, settings("windows"), scratch.Path()));
        ASSERT_EQ(linux.status, 0) << linux.errors;
        ASSERT_EQ(windows.status, 0) << windows.errors;
        // The console lines, the closing screen's among them, read the same.
        EXPECT_EQ(windows.output, linux.output);

        const std::set<std::string> names = Names(scratch / "linux");
        ASSERT_GT(names.size(), 3000u);  // the whole show: a frame a retrace for 51 s
        EXPECT_EQ(Names(scratch / "windows"), names);
        size_t differ = 0;
        for (const std::string& name : names) {
            if (Contents(scratch / "windows" / name) == Contents(scratch / "linux" / name)) continue;
            if (++differ <= 3) ADD_FAILURE() << name << " differs";
        }
        EXPECT_EQ(differ, 0u);
    }
}

TEST_F(WindowsProgram, AnswersAndRefusesBeforeAnythingStartsAsOnLinux) {
    const process_test::ScratchDirectory scratch("windows-answers");
    struct Case {
        const char* name;
        std::vector<std::string> arguments, settings;
        int status;
    };
    const Case cases[] = {
        {"--help", {"--help"}, {}, 0},
        {"--version", {"--version"}, {}, 0},
        {"a seed that does not read", {}, {"QUORVANE_SEED=x"}, 64},
        {"a display that is not one", {}, {"QUORVANE_DISPLAY=windows"}, 64},
        {"keys that do not read", {}, {"QUORVANE_KEYS=1:enter,2"}, 64},
        // Wine's own PATH has no ffmpeg.exe, and this one none for Linux.
        {"a video without ffmpeg", {}, {"QUORVANE_RECORD=show.mp4", "PATH=/nonexistent"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const process_test::Outcome linux =
            process_test::RunToEnd(Linux(c.arguments, c.settings, scratch.Path()));
        const process_test::Outcome windows =
            process_test::RunToEnd(Windows(c.arguments, c.settings, scratch.Path()));
        EXPECT_EQ(linux.status, c.status) << linux.errors;
        EXPECT_EQ(windows.status, c.status) << windows.errors;
        EXPECT_EQ(windows.output, linux.output);
        EXPECT_EQ(windows.errors, linux.errors);
        EXPECT_FALSE(c.status == 0 ? windows.output.empty() : windows.errors.empty());
    }
}

TEST_F(WindowsProgram, FindsItsDataBesideItselfAndSaysWhichFileItMissed) {
    const process_test::ScratchDirectory scratch("windows-moved");
    const fs::path unpacked = FromEnvironment("QUORVANE_WINDOWS_PROGRAM").parent_path();
    // The program copied into a folder of its own, with neither, one or both of its data files.
    const fs::path folder = scratch / "moved";
    fs::create_directories(folder);
    fs::copy_file(unpacked / "quorvane.exe", folder / "quorvane.exe");
    struct Case {
        const char* name;
        std::vector<std::string> copied;
        int status;
        const char* showLine;  // the show's own last line
        const char* missed;    // the file the line after it names; null: none
    };
    const Case cases[] = {
        {"no module", {}, 1, "TYMPA Error: File does not exist", "quorvane.dat"},
        {"no picture", {"quorvane.dat"}, 2, "Runtime error 2 at 1B2E:0058.", "Quorvane.tmc"},
        {"both", {"Quorvane.tmc"}, 0, "\xE2\x96\xA0 Closing QX Sound System  2.00 \xE2\x96\xA0",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : c.copied) fs::copy_file(unpacked / name, folder / name);
        process_test::Launch launch =
            Windows({}, {"ULTRASND=none", "QUORVANE_DISPLAY=none", "QUORVANE_CLOCK=virtual"},
                    scratch.Path());
        launch.arguments[0] = (folder / "quorvane.exe").string();
        const process_test::Outcome run = process_test::RunToEnd(launch);
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        const std::vector<std::string> lines = run.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.showLine);
        if (!c.missed) {
            EXPECT_EQ(run.errors, "");
            continue;
        }
        // Where it looked: the current folder, then its own (as Wine names the Linux one).
        const std::string where = std::string("quorvane: ") + c.missed + " was looked for in ., ";
        EXPECT_NE(run.errors.find(where), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("moved without the data files beside it?"), std::string::npos)
            << run.errors;
    }
}

// ---- in the console ---------------------------------------------------------------------------

// Wine makes a console of the terminal it is started on, and draws the console's cells there in
// its own way (which is not what a console of Windows shows): what counts here is the keys. The
// setup screens in the console, recorded on the way: the card the keys chose is the one heard.
TEST_F(WindowsProgram, TheConsoleTakesTheSetupScreensKeysAndCtrlC) {
    const process_test::ScratchDirectory scratch("windows-console");
    struct Case {
        const char* name;
        std::vector<std::string> typed;  // once the card menu is up, half a second apart
        int status;
        int channels;  // of the recording's sound; 0: no recording to look at
    };
    const Case cases[] = {
        // The Sound Blaster 16, its port, IRQ, DMA and rate as offered, and the first output
        // mode, 8-bit mono.
        {"six screens left with Enter", {"\r", "\r", "\r", "\r", "\r", "\r"}, 0, 1},
        // The Ctrl-Break check is on until the picture appears: Ctrl-C ends the program.
        {"Ctrl-C in the first", {"\x03"}, 128 + 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(scratch / "recording");
        process_test::Launch launch =
            Windows({}, {"QUORVANE_DISPLAY=terminal", "QUORVANE_SEED=3", "QUORVANE_RECORD=recording"},
                    scratch.Path());
        launch.input = process_test::Input::Terminal;
        launch.outputOnTerminal = true;
        launch.terminalColumns = 100;
        launch.terminalRows = 30;
        size_t typed = 0;
        double menuAt = -1;
        launch.drive = [&](process_test::Child& program) {
            if (menuAt < 0) {
                if (program.Output().find("Sound Card") != std::string::npos) menuAt = program.Seconds();
                return;
            }
            if (typed < c.typed.size() && program.Seconds() - menuAt > 0.5 * double(typed + 1))
                program.Type(c.typed[typed++]);
        };
        const process_test::Outcome run = process_test::RunToEnd(launch);
        ASSERT_GE(menuAt, 0) << "the card menu never showed";
        EXPECT_EQ(typed, c.typed.size());
        EXPECT_EQ(run.status, c.status);
        if (c.channels == 0) continue;
        const std::string wav = Contents(scratch / "recording" / "audio.wav");
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(uint8_t(wav[22]), c.channels);
        EXPECT_EQ(uint8_t(wav[24]) | uint8_t(wav[25]) << 8, 44100);
    }
}

// The console lines in UTF-8 whatever the console's code page was, each character whole: the
// squares of the closing line are not stand-ins.
TEST_F(WindowsProgram, TheConsoleShowsTheClosingLinesCharacters) {
    const process_test::ScratchDirectory scratch("windows-lines");
    process_test::Launch launch = Windows(
        {}, {"ULTRASND=none", "QUORVANE_DISPLAY=none", "QUORVANE_CLOCK=virtual"}, scratch.Path());
    launch.outputOnTerminal = true;
    launch.terminalColumns = 100;
    const process_test::Outcome run = process_test::RunToEnd(launch);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("\xE2\x96\xA0 Closing QX Sound System  2.00 \xE2\x96\xA0"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("\xEF\xBF\xBD"), std::string::npos) << run.output;
}

// ---- in a window ------------------------------------------------------------------------------

// The screen as Xvfb keeps it in its frame buffer file (the X window dump layout).
struct Screen {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

bool ReadScreen(const fs::path& file, Screen& screen) {
    const std::string text = Contents(file);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto field = [&](size_t i) {
        const uint8_t* p = bytes + 4 * i;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    if (text.size() < 100) return false;
    const uint32_t headerSize = field(0), byteOrder = field(7), bitsPerPixel = field(11);
    const uint32_t bytesPerLine = field(12), colours = field(19);
    screen.width = int(field(4));
    screen.height = int(field(5));
    const size_t start = headerSize + size_t(colours) * 12;
    if (bitsPerPixel != 32 || text.size() < start + size_t(bytesPerLine) * size_t(screen.height))
        return false;
    screen.pixels.resize(size_t(screen.width) * size_t(screen.height));
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) {
            const uint8_t* p = bytes + start + size_t(y) * bytesPerLine + size_t(x) * 4;
            screen.pixels[size_t(y) * size_t(screen.width) + size_t(x)] =
                byteOrder == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                               : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16;
        }
    return true;
}

// The setup screens' blue (the text colour 1) covers much of the screen.
bool SetupScreenShown(const Screen& screen) {
    const size_t blue = size_t(std::count(screen.pixels.begin(), screen.pixels.end(), 0x0000AAu));
    return blue > screen.pixels.size() / 10;
}

bool Press(const fs::path& xdotool, const std::string& displayVariable, const std::string& key) {
    process_test::Launch press;
    press.program = xdotool;
    press.arguments = {"search", "--name", "^Quorvane$", "key", "--window", "%@", key};
    press.environment = {displayVariable};
    press.timeLimit = 20s;
    return process_test::RunToEnd(press).status == 0;
}

TEST_F(WindowsProgram, PlaysInAWindowThatAnswersKeysAndEndsWhenClosed) {
    const fs::path xvfb = process_test::FindCommand("Xvfb");
    const fs::path xdotool = process_test::FindCommand("xdotool");
    if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "no Xvfb or no xdotool";
    const process_test::ScratchDirectory scratch("windows-window");
    process_test::Launch server;
    server.program = xvfb;
    server.arguments = {"-displayfd", "1", "-nolisten", "tcp", "-br", "-screen", "0",
                        "1280x1024x24", "-fbdir", scratch.Path().string()};
    server.timeLimit = 240s;
    process_test::Child display(server);
    ASSERT_TRUE(display.WaitFor([](const std::string& out) { return out.find('\n') != out.npos; }))
        << "Xvfb did not start";
    const std::string displayVariable =
        "DISPLAY=:" + process_test::SplitLines(display.Output()).front();

    // The setup screens open (no ULTRASND); the Sound Blaster 16 chosen, its port, IRQ, DMA and
    // rate as they are offered, then 8-bit stereo: six screens, each left with Enter.
    process_test::Launch show = Windows({}, {displayVariable, "QUORVANE_SEED=3"}, scratch.Path());
    const std::vector<std::string> keys = {"Return", "Return", "Return", "Return",
                                           "Return", "Down",   "Return"};
    size_t pressed = 0;
    double setupSeen = -1, setupDone = -1, shotAt = -1, closedAt = -1;
    const fs::path frameBuffer = scratch / "Xvfb_screen0";
    show.drive = [&](process_test::Child& program) {
        const double now = program.Seconds();
        Screen screen;
        if (setupSeen < 0) {
            if (ReadScreen(frameBuffer, screen) && SetupScreenShown(screen)) setupSeen = now;
            return;
        }
        if (pressed < keys.size()) {
            // A key a little after the one before, once its screen is up.
            if (now - setupSeen > 0.6 * double(pressed + 1) && Press(xdotool, displayVariable, keys[pressed]))
                ++pressed;
            if (pressed == keys.size()) setupDone = now;
            return;
        }
        // In real time the main run is on the screen 14 s after the setup screens.
        if (shotAt < 0 && now - setupDone > 16) {
            std::error_code ec;
            fs::copy_file(frameBuffer, scratch / "screen.xwd", ec);
            shotAt = now;
            return;
        }
        if (shotAt >= 0 && closedAt < 0 && Press(xdotool, displayVariable, "alt+F4")) closedAt = now;
    };
    show.timeLimit = 120s;
    const process_test::Outcome run = process_test::RunToEnd(show);
    ASSERT_GE(setupSeen, 0) << "the setup screens never showed\n" << run.output << run.errors;
    ASSERT_EQ(pressed, keys.size());
    ASSERT_GE(closedAt, 0) << run.output << run.errors;

    // Closing the window ends the show at once and in order.
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_LT(run.seconds - closedAt, 5.0);
    const std::vector<std::string> lines = run.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "\xE2\x96\xA0 Closing QX Sound System  2.00 \xE2\x96\xA0");
    // The last setup screen, as the log has it when the show left it for the picture.
    EXPECT_NE(run.output.find("Select output mode"), std::string::npos) << run.output;

    // The main run: the tunnel fills the lower half of the picture with its colours, edge to edge,
    // and the stars are lit above it; the picture is 4:3.
    Screen screen;
    ASSERT_TRUE(ReadScreen(scratch / "screen.xwd", screen));
    int top = screen.height, bottom = -1, left = screen.width, right = -1;
    for (int y = 0; y < screen.height; ++y) {
        int lit = 0, first = -1, last = -1;
        for (int x = 0; x < screen.width; ++x) {
            if (screen.At(x, y) == 0) continue;
            ++lit;
            if (first < 0) first = x;
            last = x;
        }
        if (lit < screen.width / 3) continue;  // a star row, or none
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, first);
        right = std::max(right, last);
    }
    ASSERT_GT(bottom, top) << "no tunnel on the screen";
    const int width = right - left + 1, tunnelHeight = bottom - top + 1;
    const double aspect = double(width) / double(2 * tunnelHeight);
    EXPECT_NEAR(aspect, 4.0 / 3.0, 0.04) << width << " x " << 2 * tunnelHeight;
    std::set<uint32_t> tunnelColours;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) tunnelColours.insert(screen.At(x, y));
    EXPECT_GT(tunnelColours.size(), 100u);
    size_t stars = 0;
    for (int y = std::max(0, top - tunnelHeight); y < top - 2; ++y)
        for (int x = left; x <= right; ++x) {
            const uint32_t v = screen.At(x, y);
            const int r = int(v >> 16 & 0xFF), g = int(v >> 8 & 0xFF), b = int(v & 0xFF);
            stars += std::min({r, g, b}) > 60 && std::max({r, g, b}) - std::min({r, g, b}) < 40;
        }
    EXPECT_GT(stars, 100u);

    display.Signal(SIGTERM);
    display.Finish();
}

}  // namespace
