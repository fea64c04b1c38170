// The window on a display of its own (Xvfb): a display server with no graphics card behind it,
// where the window scales the picture itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;

// The screen as Xvfb keeps it in its frame buffer file (the X window dump layout).
struct Screen {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB
};

bool ReadScreen(const fs::path& file, Screen& screen) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto field = [&](size_t i) {
        const uint8_t* p = bytes.data() + 4 * i;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    if (bytes.size() < 100) return false;
    const uint32_t headerSize = field(0), byteOrder = field(7), bitsPerPixel = field(11);
    const uint32_t bytesPerLine = field(12), colours = field(19);
    screen.width = int(field(4));
    screen.height = int(field(5));
    const size_t start = headerSize + size_t(colours) * 12;
    if (bitsPerPixel != 32 || bytes.size() < start + size_t(bytesPerLine) * size_t(screen.height))
        return false;
    screen.pixels.resize(size_t(screen.width) * size_t(screen.height));
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) {
            const uint8_t* p = bytes.data() + start + size_t(y) * bytesPerLine + size_t(x) * 4;
            const uint32_t v = byteOrder == 0
                                   ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                   : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16;
            screen.pixels[size_t(y) * size_t(screen.width) + size_t(x)] = v;
        }
    return true;
}

TEST(WindowProcess, AWindowOnADisplayWithoutAGraphicsCardShowsTheTunnelAndEndsOnRequest) {
    const fs::path xvfb = process_test::FindCommand("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "no Xvfb";
    const fs::path scratch =
        fs::temp_directory_path() / ("quorvane-window-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // Xvfb picks a free display and says which on its standard output. The screen is an odd
    // size, so the window is too and the picture is scaled with blends both ways.
    process_test::Launch server;
    server.program = xvfb;
    server.arguments = {"-displayfd", "1", "-nolisten",   "tcp",    "-br",
                        "-screen",    "0", "1023x701x24", "-fbdir", scratch.string()};
    server.timeLimit = std::chrono::seconds(120);
    process_test::Child display(server);
    ASSERT_TRUE(display.WaitFor([](const std::string& out) { return out.find('\n') != out.npos; }))
        << "Xvfb did not start";
    // In real time the main run is on the screen after 14 s; the program is then asked to end.
    process_test::Launch show;
    show.directory = scratch;
    show.environment = {"DISPLAY=:" + process_test::SplitLines(display.Output()).front(),
                        "QUORVANE_DISPLAY=window", "QUORVANE_CLOCK=real", "ULTRASND=220,1,1,5,5",
                        "QUORVANE_SEED=3"};
    show.errorsWithOutput = true;
    bool shot = false;
    show.drive = [&](process_test::Child& program) {
        if (shot || program.Seconds() < 14.0) return;
        shot = true;
        std::error_code ec;
        fs::copy_file(scratch / "Xvfb_screen0", scratch / "screen.xwd", ec);
        program.Signal(SIGTERM);
    };
    const process_test::Outcome run = process_test::RunToEnd(show);
    display.Signal(SIGTERM);
    display.Finish();
    Screen screen;
    const bool read = ReadScreen(scratch / "screen.xwd", screen);
    fs::remove_all(scratch);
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

}  // namespace
