// The window on a display of its own (Xvfb): a display server with no graphics card behind it,
// where the window scales the picture itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool XvfbAround() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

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
    if (!XvfbAround()) GTEST_SKIP() << "no Xvfb";
    const fs::path program = fs::path(QUORVANE_BUILD_DIR) / "quorvane";
    const fs::path scratch =
        fs::temp_directory_path() / ("quorvane-window-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // Xvfb picks a free display and says which. The screen is an odd size, so the window is too
    // and the picture is scaled with blends both ways. In real time the main run is on the screen
    // after 14 s; the program is then asked to end.
    std::ofstream(scratch / "run.sh") << R"sh(
cd "$1"
Xvfb -displayfd 3 -nolisten tcp -br -screen 0 1023x701x24 -fbdir . 3>display 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s display ] && break; sleep 0.1; done
[ -s display ] || { kill $xvfb; exit 90; }
env -u TYMPA -u QXPLAYER -u SDL_VIDEODRIVER DISPLAY=":$(cat display)" QUORVANE_DISPLAY=window \
    QUORVANE_CLOCK=real ULTRASND=220,1,1,5,5 QUORVANE_SEED=3 timeout 60 "$2" </dev/null >out.txt 2>&1 &
show=$!
sleep 14
cp Xvfb_screen0 screen.xwd
kill -TERM $show
wait $show
status=$?
kill $xvfb
wait $xvfb 2>/dev/null
exit $status
)sh";
    const std::string command = "bash '" + (scratch / "run.sh").string() + "' '" +
                                scratch.string() + "' '" + program.string() + "'";
    const int raw = std::system(command.c_str());
    std::stringstream out;
    out << std::ifstream(scratch / "out.txt").rdbuf();
    Screen screen;
    const bool read = ReadScreen(scratch / "screen.xwd", screen);
    fs::remove_all(scratch);
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_NE(WEXITSTATUS(raw), 90) << "Xvfb did not start";
    EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGTERM) << out.str();  // ended by the signal, in order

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
