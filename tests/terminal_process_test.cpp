// The show in a terminal: in tmux at the terminal's size (what the cells show, read back with
// capture-pane), as sixel images that decode to the frame, and the terminal given back in the
// mode it had on every way out: signals, a stop and a continue, a terminal that stops reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using process_test::Child;
using process_test::Launch;
using process_test::Outcome;

constexpr char EnterScreen[] = "\x1b[?1049h";
constexpr char LeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[0 q\x1b[?7h\x1b[?1049l";

// The show on the real clock from its start, with no setup screens, in a UTF-8 locale.
const std::vector<std::string> RealClock = {"QUORVANE_CLOCK=real",
                                            "ULTRASND=220,1,1,5,5",
                                            "QUORVANE_SEED=7",
                                            "LANG=C.UTF-8",
                                            "LC_ALL=",
                                            "LC_CTYPE="};

// That show in a terminal of its own (80 x 25, TERM=xterm), reading its keys there, with `more`.
Launch InTerminal(const std::vector<std::string>& more = {}) {
    Launch launch;
    launch.environment = RealClock;
    launch.environment.push_back("QUORVANE_DISPLAY=terminal");
    launch.environment.insert(launch.environment.end(), more.begin(), more.end());
    launch.input = process_test::Input::Terminal;
    launch.outputOnTerminal = true;
    return launch;
}

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// ---- Reading back what a terminal shows ----

struct ScreenCell {
    char32_t character = U' ';
    uint32_t foreground = 0xAAAAAA, background = 0;  // 0xRRGGBB
};
using Screen = std::vector<std::vector<ScreenCell>>;

uint32_t Xterm256(int n) {
    static constexpr uint32_t basic[16] = {
        0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
        0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    if (n < 16) return basic[n];
    if (n >= 232) {
        const uint32_t v = uint32_t(8 + 10 * (n - 232));
        return v << 16 | v << 8 | v;
    }
    static constexpr uint32_t level[6] = {0, 95, 135, 175, 215, 255};
    n -= 16;
    return level[n / 36] << 16 | level[n / 6 % 6] << 8 | level[n % 6];
}

// tmux's capture-pane -e: text with the SGR sequences that give each cell its colours.
Screen ParseCapture(const std::string& text) {
    Screen screen(1);
    ScreenCell pen;
    size_t i = 0;
    while (i < text.size()) {
        const auto c = uint8_t(text[i]);
        if (c == '\n') {
            screen.emplace_back();
            ++i;
            continue;
        }
        if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
            if (end < text.size() && text[end] == 'm') {
                std::vector<int> p;
                std::string n;
                for (size_t k = i + 2; k <= end; ++k) {
                    if (text[k] == ';' || text[k] == 'm') {
                        p.push_back(n.empty() ? 0 : std::stoi(n));
                        n.clear();
                    } else {
                        n += text[k];
                    }
                }
                for (size_t k = 0; k < p.size(); ++k) {
                    const int v = p[k];
                    if (v == 0) pen = ScreenCell{};
                    if (v == 39) pen.foreground = ScreenCell{}.foreground;
                    if (v == 49) pen.background = 0;
                    if (v >= 30 && v <= 37) pen.foreground = Xterm256(v - 30);
                    if (v >= 90 && v <= 97) pen.foreground = Xterm256(v - 90 + 8);
                    if (v >= 40 && v <= 47) pen.background = Xterm256(v - 40);
                    if (v >= 100 && v <= 107) pen.background = Xterm256(v - 100 + 8);
                    if ((v == 38 || v == 48) && k + 1 < p.size()) {
                        uint32_t colour = 0;
                        if (p[k + 1] == 5 && k + 2 < p.size()) {
                            colour = Xterm256(p[k + 2]);
                            k += 2;
                        } else if (p[k + 1] == 2 && k + 4 < p.size()) {
                            colour = uint32_t(p[k + 2]) << 16 | uint32_t(p[k + 3]) << 8 |
                                     uint32_t(p[k + 4]);
                            k += 4;
                        }
                        (v == 38 ? pen.foreground : pen.background) = colour;
                    }
                }
            }
            i = end + 1;
            continue;
        }
        // One UTF-8 character.
        char32_t ch = c;
        size_t length = 1;
        if (c >= 0xF0) {
            ch = c & 0x07;
            length = 4;
        } else if (c >= 0xE0) {
            ch = c & 0x0F;
            length = 3;
        } else if (c >= 0xC0) {
            ch = c & 0x1F;
            length = 2;
        }
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            ch = ch << 6 | (uint8_t(text[i + k]) & 0x3F);
        ScreenCell cell = pen;
        cell.character = ch;
        screen.back().push_back(cell);
        i += length;
    }
    return screen;
}

// A cell is lit when the colour it shows is not near black (a channel at an eighth of full or
// more): its background, or its foreground where the character draws something.
bool Lit(const ScreenCell& cell) {
    const auto bright = [](uint32_t c) {
        return std::max({c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF}) >= 32;
    };
    return bright(cell.background) || (cell.character != U' ' && bright(cell.foreground));
}

int LitCells(const Screen& screen, int firstRow, int lastRow) {
    int n = 0;
    for (int row = firstRow; row <= lastRow && row < int(screen.size()); ++row)
        n += int(std::count_if(screen[size_t(row)].begin(), screen[size_t(row)].end(), Lit));
    return n;
}

// Where `text` stands on a row: its first column, or -1.
int Find(const std::vector<ScreenCell>& row, std::u32string_view text) {
    std::u32string line;
    for (const ScreenCell& cell : row) line += cell.character;
    const size_t at = line.find(text);
    return at == std::u32string::npos ? -1 : int(at);
}

// ---- tmux, a server of the test's own ----

class Tmux {
  public:
    explicit Tmux(const std::string& name)
        : socket_("quorvane-" + std::to_string(getpid()) + "-" + name) {}
    ~Tmux() { Run({"kill-server"}); }

    static bool Installed() { return !process_test::FindCommand("tmux").empty(); }

    Outcome Run(const std::vector<std::string>& arguments) const {
        Launch launch;
        launch.program = process_test::FindCommand("tmux");
        launch.arguments = {"-L", socket_, "-f", "/dev/null"};
        launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
        launch.timeLimit = std::chrono::seconds(20);
        return process_test::RunToEnd(launch);
    }

    // A detached session of `columns` x `rows` running `command` (a shell command line) with
    // `environment` set, in `directory`.
    void Start(const std::string& session, int columns, int rows,
               const std::vector<std::string>& environment, const fs::path& directory,
               const std::string& command) const {
        std::vector<std::string> arguments = {"new-session", "-d",
                                              "-s",          session,
                                              "-x",          std::to_string(columns),
                                              "-y",          std::to_string(rows),
                                              "-c",          directory.string()};
        for (const std::string& e : environment) {
            arguments.push_back("-e");
            arguments.push_back(e);
        }
        arguments.push_back(command);
        const Outcome o = Run(arguments);
        ASSERT_EQ(o.status, 0) << o.output << o.errors;
    }

    std::string Capture(const std::string& session) const {
        return Run({"capture-pane", "-p", "-e", "-t", session}).output;
    }
    Screen Cells(const std::string& session) const { return ParseCapture(Capture(session)); }

    std::string Format(const std::string& session, const std::string& format) const {
        std::string out = Run({"display-message", "-p", "-t", session, format}).output;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

  private:
    std::string socket_;
};

// The program's own pid in a pane: the pane's process, or its child where a shell runs it.
pid_t ProgramIn(const Tmux& tmux, const std::string& session, bool underShell) {
    const std::string pane = tmux.Format(session, "#{pane_pid}");
    if (pane.empty()) return -1;
    if (!underShell) return pid_t(std::stoi(pane));
    std::ifstream children("/proc/" + pane + "/task/" + pane + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

bool TerminalMode(const std::string& tty, termios& mode) {
    const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = tcgetattr(fd, &mode) == 0;
    close(fd);
    return ok;
}

// ---- The show in tmux ----

// About 17 s in, the main run's first captions are up in their final colours: "CHANGE :" in
// grey (43, 43, 43) and "WORM SPEED AND COLORS" in red (53, 0, 0), until about 24 s.
TEST(TerminalProcess, TheShowFillsTheTerminalWithItsStarsAndItsCaptionsInTheirColours) {
    if (!Tmux::Installed()) GTEST_SKIP() << "no tmux";
    Tmux tmux("show");
    const process_test::ScratchDirectory scratch("terminal-show");
    const fs::path& dir = scratch.Path();
    std::vector<std::string> env = RealClock;
    env.push_back("COLORTERM=truecolor");
    env.push_back("QUORVANE_DISPLAY=terminal");
    const std::string program = process_test::Program().string();
    ASSERT_NO_FATAL_FAILURE(tmux.Start("wide", 120, 40, env, dir, program));
    ASSERT_NO_FATAL_FAILURE(tmux.Start("small", 80, 25, env, dir, program));
    const auto started = Clock::now();
    const auto since = [&] {
        return std::chrono::duration<double>(Clock::now() - started).count();
    };

    Pause(16);
    Screen wide, small;
    int captionRow = -1;
    while (since() < 24 && captionRow < 0) {
        wide = tmux.Cells("wide");
        small = tmux.Cells("small");
        for (size_t row = 0; row < 6 && row < wide.size(); ++row)
            if (Find(wide[row], U"WORM SPEED AND COLORS") >= 0) captionRow = int(row);
        if (captionRow < 0) Pause(0.5);
    }
    ASSERT_GE(captionRow, 1) << "no caption by 24 s:\n" << tmux.Capture("wide");
    ASSERT_EQ(wide.size() >= 40, true);

    // The picture: 106 columns of the 120 at 4:3 on cells of 1:2; the tunnel in its lower half
    // lights it from edge to edge.
    int left = 120, right = -1;
    for (int row = 24; row < 38; ++row)
        for (int column = 0; column < int(wide[size_t(row)].size()); ++column)
            if (Lit(wide[size_t(row)][size_t(column)])) {
                left = std::min(left, column);
                right = std::max(right, column);
            }
    EXPECT_GT(right - left + 1, 100) << "the picture spans columns " << left << " to " << right;

    // The caption's letters in the caption's colours.
    const std::vector<ScreenCell>& red = wide[size_t(captionRow)];
    const int redAt = Find(red, U"WORM SPEED AND COLORS");
    for (int i = 0; i < 21; ++i) {
        if (red[size_t(redAt + i)].character != U' ') {
            EXPECT_EQ(red[size_t(redAt + i)].foreground, 0xD60000u) << i;
        }
    }
    const std::vector<ScreenCell>& grey = wide[size_t(captionRow - 1)];
    const int greyAt = Find(grey, U"CHANGE :");
    ASSERT_GE(greyAt, 0) << tmux.Capture("wide");
    EXPECT_EQ(greyAt, redAt);
    EXPECT_EQ(grey[size_t(greyAt)].foreground, 0xAEAEAEu);

    // The stars: the picture's upper half, below the captions.
    const int wideStars = LitCells(wide, captionRow + 1, 19);
    const int smallStars = LitCells(small, 2, 11);
    EXPECT_GE(wideStars, 150);
    EXPECT_GE(smallStars, 60);
    std::printf("lit star cells: %d at 120 x 40, %d at 80 x 25\n", wideStars, smallStars);

    // Made larger, the terminal gets the picture at its new size: 80 columns of 100 x 30.
    tmux.Run({"resize-window", "-t", "small", "-x", "100", "-y", "30"});
    int span = 0;
    for (int attempt = 0; attempt < 30 && span < 78; ++attempt) {
        Pause(0.2);
        const Screen resized = tmux.Cells("small");
        if (resized.size() < 30) continue;
        int first = 100, last = -1;
        for (const auto& row :
             std::vector<std::vector<ScreenCell>>(resized.begin() + 16, resized.begin() + 29))
            for (int column = 0; column < int(row.size()); ++column)
                if (Lit(row[size_t(column)])) {
                    first = std::min(first, column);
                    last = std::max(last, column);
                }
        span = last - first + 1;
    }
    EXPECT_GE(span, 78) << tmux.Capture("small");
}

// ---- Sixels ----

TEST(TerminalProcess, SixelImagesDecodeToThePictureAtTheSizeOfItsCells) {
    const fs::path decoder = process_test::FindCommand("sixel2png");
    const fs::path ffmpeg = process_test::FindCommand("ffmpeg");
    if (decoder.empty() || ffmpeg.empty()) GTEST_SKIP() << "no sixel2png or ffmpeg";
    const process_test::ScratchDirectory scratch("terminal-sixel");
    const fs::path& dir = scratch.Path();
    Launch launch = InTerminal({"QUORVANE_TERMINAL=sixel"});
    // Cells of 10 x 20 pixels: the picture is 64 x 24 cells (a row is kept free below it), an
    // image of 640 x 480.
    launch.terminalPixelWidth = 800;
    launch.terminalPixelHeight = 500;
    Child show(launch);
    // The intro: the tunnel in the upper half, captions on black below.
    const auto images = [](const std::string& out) {
        size_t n = 0;
        for (size_t at = out.find("\x1bP"); at != std::string::npos; at = out.find("\x1bP", at + 2))
            n += out.find("\x1b\\", at) != std::string::npos;
        return n;
    };
    ASSERT_TRUE(show.WaitFor([&](const std::string& out) { return images(out) >= 3; }));
    show.Signal(SIGTERM);
    const Outcome o = show.Finish();
    EXPECT_EQ(o.status, 143);
    EXPECT_TRUE(o.terminalRestored);

    const size_t begin = o.output.rfind("\x1bP", o.output.rfind("\x1b\\"));
    ASSERT_NE(begin, std::string::npos);
    const size_t end = o.output.find("\x1b\\", begin) + 2;
    {
        std::ofstream six(dir / "frame.six", std::ios::binary);
        six << o.output.substr(begin, end - begin);
    }
    Launch decode;
    decode.program = decoder;
    decode.arguments = {"-i", (dir / "frame.six").string(), "-o", (dir / "frame.png").string()};
    ASSERT_EQ(process_test::RunToEnd(decode).status, 0);
    Launch raw;
    raw.program = ffmpeg;
    raw.arguments = {"-loglevel", "error",    "-i",    (dir / "frame.png").string(), "-f",
                     "rawvideo",  "-pix_fmt", "rgb24", (dir / "frame.rgb").string()};
    ASSERT_EQ(process_test::RunToEnd(raw).status, 0);
    std::ifstream png(dir / "frame.png", std::ios::binary);
    const std::vector<uint8_t> header{std::istreambuf_iterator<char>(png), {}};
    ASSERT_GT(header.size(), 24u);
    const auto be32 = [&](size_t at) {
        return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 |
               uint32_t(header[at + 2]) << 8 | header[at + 3];
    };
    EXPECT_EQ(be32(16), 640u);
    EXPECT_EQ(be32(20), 480u);

    std::ifstream in(dir / "frame.rgb", std::ios::binary);
    const std::vector<uint8_t> rgb{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(rgb.size(), size_t(640 * 480 * 3));
    std::set<uint32_t> upperColours;
    size_t upperLit = 0, lowerLit = 0;
    for (size_t y = 0; y < 480; ++y)
        for (size_t x = 0; x < 640; ++x) {
            const uint8_t* p = &rgb[(y * 640 + x) * 3];
            const bool lit = std::max({p[0], p[1], p[2]}) >= 32;
            if (y < 240) {
                upperLit += lit;
                upperColours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            } else {
                lowerLit += lit;
            }
        }
    EXPECT_GT(upperLit, size_t(640 * 240 / 2)) << "the tunnel";
    EXPECT_GT(upperColours.size(), 40u) << "the tunnel's colours";
    EXPECT_LT(lowerLit, size_t(640 * 240 / 10)) << "black below, but for the captions";
}

// ---- Kitty images ----

// A terminal that takes the kitty graphics protocol strictly: every escape sequence must end where
// its kind says, graphics commands carry base64 payloads of at most 4096 bytes, a chunked
// transmission goes on with nothing else between its chunks, and no bytes are printed as text
// while an image is up (a payload cut loose would be). It keeps the images it holds, by id.
class KittyTerminal {
  public:
    void Take(const std::string& out) {
        size_t i = 0;
        while (i < out.size()) {
            if (out[i] != '\x1b') {
                if (!held.empty() || chunking_)
                    Fault("text while an image is up: " + Quote(out.substr(i, 24)));
                ++i;
                continue;
            }
            if (i + 1 >= out.size()) return Fault("ESC at the end");
            const char kind = out[i + 1];
            if (kind == '[') {
                size_t end = i + 2;
                while (end < out.size() && uint8_t(out[end]) >= 0x20 && uint8_t(out[end]) <= 0x3F)
                    ++end;
                if (end >= out.size() || uint8_t(out[end]) < 0x40 || uint8_t(out[end]) > 0x7E)
                    return Fault("a control sequence that does not end: " +
                                 Quote(out.substr(i, 24)));
                const std::string sequence = out.substr(i, end + 1 - i);
                if (chunking_) Fault("a control sequence between chunks: " + Quote(sequence));
                if (sequence == "\x1b[?2026h") updateBegun_ = i;
                if (sequence == "\x1b[?2026l") {
                    largestUpdate = std::max(largestUpdate, i - updateBegun_);
                    updateBegun_ = std::string::npos;
                }
                i = end + 1;
                continue;
            }
            if (kind == '_') {
                const size_t end = out.find("\x1b\\", i + 2);
                if (end == std::string::npos) return Fault("a graphics command that does not end");
                const std::string body = out.substr(i + 2, end - i - 2);
                if (body.find('\x1b') != std::string::npos) Fault("ESC inside a command");
                Command(body);
                i = end + 2;
                continue;
            }
            return Fault("an escape sequence of a kind not expected: " + Quote(out.substr(i, 8)));
        }
    }

    std::vector<std::string> faults;
    int images = 0;                                    // transmissions taken whole
    std::set<int> held;                                // the ids of the images it keeps
    size_t mostHeld = 0;                               // at once
    size_t largestChunk = 0, largestUpdate = 0;        // bytes
    int width = 0, height = 0, columns = 0, rows = 0;  // of the last image
    std::vector<uint8_t> pixels;                       // its RGB

  private:
    static std::string Quote(const std::string& text) {
        std::string q;
        for (const char c : text) q += uint8_t(c) < 0x20 ? '^' : c;
        return "\"" + q + "\"";
    }
    void Fault(const std::string& what) {
        if (faults.size() < 10) faults.push_back(what);
    }

    void Command(const std::string& body) {
        if (body.empty() || body[0] != 'G') return Fault("not a graphics command: " + Quote(body));
        const size_t semicolon = body.find(';');
        const std::string controls = body.substr(1, semicolon - 1);
        const std::string payload =
            semicolon == std::string::npos ? "" : body.substr(semicolon + 1);
        std::map<std::string, std::string> keys;
        std::istringstream list(controls);
        for (std::string pair; std::getline(list, pair, ',');) {
            const size_t eq = pair.find('=');
            if (eq == std::string::npos || eq == 0) return Fault("a control without a value");
            keys[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        largestChunk = std::max(largestChunk, payload.size());
        if (payload.size() > 4096) Fault("a chunk of " + std::to_string(payload.size()) + " bytes");
        if (payload.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789+/=") != std::string::npos)
            Fault("a payload that is not base64");
        const auto number = [&](const char* key) {
            return keys.count(key) ? std::atoi(keys[key].c_str()) : 0;
        };
        if (!chunking_) {
            const std::string action = keys.count("a") ? keys["a"] : "t";
            if (action == "d") {
                if (keys["d"] == "I")
                    held.erase(number("i"));
                else if (keys["d"] == "A")
                    held.clear();
                else
                    Fault("a delete that keeps the data: d=" + keys["d"]);
                return;
            }
            if (action != "T") return Fault("an action not expected: a=" + action);
            if (keys["f"] != "24" || keys["o"] != "z") Fault("not compressed 24-bit pixels");
            if (updateBegun_ != std::string::npos)
                Fault("an image inside a synchronized update begun at byte " +
                      std::to_string(updateBegun_));
            header_ = keys;
            data_.clear();
        } else if (keys.size() != 2 || !keys.count("m") || !keys.count("q")) {
            Fault("a later chunk with more than m and q: " + controls);
        }
        data_ += payload;
        chunking_ = keys["m"] == "1";
        if (!chunking_) Finish();
    }

    void Finish() {
        const int w = std::atoi(header_["s"].c_str()), h = std::atoi(header_["v"].c_str());
        std::vector<uint8_t> packed;
        for (size_t i = 0; i + 4 <= data_.size(); i += 4) {
            uint32_t v = 0;
            int pad = 0;
            for (size_t k = 0; k < 4; ++k) {
                const char c = data_[i + k];
                const int d = c >= 'A' && c <= 'Z'   ? c - 'A'
                              : c >= 'a' && c <= 'z' ? c - 'a' + 26
                              : c >= '0' && c <= '9' ? c - '0' + 52
                              : c == '+'             ? 62
                              : c == '/'             ? 63
                                                     : (++pad, 0);
                v = v << 6 | uint32_t(d);
            }
            packed.push_back(uint8_t(v >> 16));
            if (pad < 2) packed.push_back(uint8_t(v >> 8));
            if (pad < 1) packed.push_back(uint8_t(v));
        }
        uLongf size = uLongf(w) * uLongf(h) * 3;
        std::vector<uint8_t> rgb(size);
        if (w <= 0 || h <= 0 || data_.size() % 4 != 0 ||
            uncompress(rgb.data(), &size, packed.data(), uLong(packed.size())) != Z_OK ||
            size != rgb.size())
            return Fault("an image whose data does not decode to its size");
        ++images;
        width = w;
        height = h;
        columns = std::atoi(header_["c"].c_str());
        rows = std::atoi(header_["r"].c_str());
        pixels = std::move(rgb);
        held.insert(std::atoi(header_["i"].c_str()));
        mostHeld = std::max(mostHeld, held.size());
    }

    bool chunking_ = false;
    size_t updateBegun_ = std::string::npos;
    std::map<std::string, std::string> header_;
    std::string data_;
};

TEST(TerminalProcess, KittyImagesComeInWholeChunksAndReplaceEachOther) {
    Launch launch = InTerminal({"QUORVANE_TERMINAL=kitty", "COLORTERM=truecolor"});
    // Cells of 10 x 20 pixels: the picture is 64 x 24 cells, an image of 640 x 480.
    launch.terminalPixelWidth = 800;
    launch.terminalPixelHeight = 500;
    Child show(launch);
    // Into the main run: pictures of the intro, then of the stars over the tunnel.
    ASSERT_TRUE(show.WaitFor([&](const std::string&) { return show.Seconds() >= 12; }));
    show.Signal(SIGTERM);
    const Outcome o = show.Finish();
    EXPECT_EQ(o.status, 143);
    EXPECT_TRUE(o.terminalRestored);

    KittyTerminal terminal;
    terminal.Take(o.output);
    for (const std::string& fault : terminal.faults) ADD_FAILURE() << fault;
    EXPECT_GE(terminal.images, 20);
    EXPECT_EQ(terminal.mostHeld, 1u) << "old pictures left in the terminal's memory";
    EXPECT_TRUE(terminal.held.empty()) << "the picture left behind";
    EXPECT_LE(terminal.largestChunk, 4096u);
    EXPECT_LE(terminal.largestUpdate, size_t(256 * 1024));
    EXPECT_EQ(terminal.width, 640);
    EXPECT_EQ(terminal.height, 480);
    EXPECT_EQ(terminal.columns, 64);
    EXPECT_EQ(terminal.rows, 24);
    // The main run: stars on black above, the tunnel in its colours below.
    size_t upperLit = 0, lowerLit = 0;
    for (size_t y = 0; y < 480; ++y)
        for (size_t x = 0; x < 640; ++x) {
            const uint8_t* p = &terminal.pixels[(y * 640 + x) * 3];
            (y < 200 ? upperLit : lowerLit) += std::max({p[0], p[1], p[2]}) >= 32;
        }
    EXPECT_LT(upperLit, size_t(640 * 200 / 10)) << "the sky";
    EXPECT_GT(lowerLit, size_t(640 * 240 / 2)) << "the tunnel";
}

// ---- Every way out gives the terminal back ----

struct SignalCase {
    const char* name;
    int signal;
    bool fault;  // the signal takes its course; otherwise the program ends in order with 128 + n
};

// Each in a terminal of its own, all at once: two seconds in (the picture is up) the signal.
TEST(TerminalProcess, EverySignalThatWouldEndTheProgramGivesTheTerminalBack) {
    const SignalCase cases[] = {
        {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false},       {"SIGUSR1", SIGUSR1, false},
        {"SIGUSR2", SIGUSR2, false}, {"SIGALRM", SIGALRM, false},     {"SIGXCPU", SIGXCPU, false},
        {"SIGXFSZ", SIGXFSZ, false}, {"SIGVTALRM", SIGVTALRM, false}, {"SIGPROF", SIGPROF, false},
        {"SIGPWR", SIGPWR, false},   {"SIGRTMIN", SIGRTMIN, false},   {"SIGQUIT", SIGQUIT, true},
        {"SIGABRT", SIGABRT, true},  {"SIGTRAP", SIGTRAP, true},      {"SIGSYS", SIGSYS, true},
    };
    // Each on a thread of its own, so that every terminal is read all along: one left unread
    // would be a terminal that stopped reading, whose last words are dropped.
    struct Run {
        Outcome outcome;
        bool pictured = false;
        double signalledAt = 0;
    };
    std::vector<Run> runs(std::size(cases));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(cases); ++i) {
        threads.emplace_back([&, i] {
            Child show(InTerminal());
            // The picture's cells are in 240 colours here (TERM=xterm).
            runs[i].pictured = show.WaitFor(
                [](const std::string& out) { return out.find("\x1b[38;5;") != std::string::npos; });
            runs[i].signalledAt = show.Seconds();
            show.Signal(cases[i].signal);
            runs[i].outcome = show.Finish();
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < runs.size(); ++i) {
        const SignalCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const Outcome& o = runs[i].outcome;
        const double before = runs[i].signalledAt;
        EXPECT_TRUE(runs[i].pictured);
        EXPECT_LT(o.seconds - before, 5.0) << "it did not end in time";
        if (c.fault) {
            EXPECT_EQ(o.signal, c.signal);
        } else {
            EXPECT_EQ(o.signal, 0);
            EXPECT_EQ(o.status, 128 + c.signal);
        }
        // ICANON, ECHO and the rest as they were.
        EXPECT_TRUE(o.terminalRestored);
        // The screen given back after it was last taken; after that only the closing lines.
        const size_t entered = o.output.rfind(EnterScreen);
        const size_t left = o.output.rfind(LeaveScreen);
        ASSERT_NE(left, std::string::npos);
        EXPECT_GT(left, entered);
        const std::string after = o.output.substr(left + sizeof LeaveScreen - 1);
        EXPECT_EQ(after.find('\x1b'), std::string::npos);
        if (c.fault) {
            EXPECT_EQ(after, "");
        } else {
            EXPECT_NE(after.find("Closing QX Sound System"), std::string::npos) << after;
        }
    }
}

// Stopped (SIGTSTP) under a shell with job control, the show gives the terminal back as the shell
// had it; continued with fg, it takes it again: raw keys and the picture on the alternate screen.
TEST(TerminalProcess, StoppedItGivesTheShellItsTerminalAndOnFgTakesItBack) {
    if (!Tmux::Installed()) GTEST_SKIP() << "no tmux";
    Tmux tmux("stop");
    const process_test::ScratchDirectory scratch("terminal-stop");
    const fs::path& dir = scratch.Path();
    ASSERT_NO_FATAL_FAILURE(tmux.Start("shell", 80, 25, {}, dir, "sh -i"));
    std::string command;
    for (const std::string& e : RealClock) command += e + " ";
    command += "QUORVANE_DISPLAY=terminal " + process_test::Program().string();
    tmux.Run({"send-keys", "-t", "shell", "-l", command});
    tmux.Run({"send-keys", "-t", "shell", "Enter"});
    const std::string tty = tmux.Format("shell", "#{pane_tty}");
    const auto waitUntil = [](double seconds, const std::function<bool()>& done) {
        const auto limit = Clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (Clock::now() > limit) return false;
            Pause(0.1);
        }
        return true;
    };
    pid_t pid = -1;
    ASSERT_TRUE(waitUntil(10, [&] {
        pid = ProgramIn(tmux, "shell", true);
        return pid > 0 && tmux.Format("shell", "#{alternate_on}") == "1";
    }));
    Pause(2);  // the picture is up

    kill(pid, SIGTSTP);
    ASSERT_TRUE(waitUntil(5, [&] { return ProcessState(pid) == 'T'; })) << "it did not stop";
    termios mode{};
    ASSERT_TRUE(waitUntil(5, [&] { return tmux.Format("shell", "#{alternate_on}") == "0"; }));
    ASSERT_TRUE(TerminalMode(tty, mode));
    EXPECT_TRUE(mode.c_lflag & ICANON);
    EXPECT_TRUE(mode.c_lflag & ECHO);
    EXPECT_NE(tmux.Capture("shell").find("Stopped"), std::string::npos) << tmux.Capture("shell");

    tmux.Run({"send-keys", "-t", "shell", "fg", "Enter"});
    ASSERT_TRUE(waitUntil(5, [&] {
        return ProcessState(pid) != 'T' && tmux.Format("shell", "#{alternate_on}") == "1";
    }));
    ASSERT_TRUE(waitUntil(5, [&] { return TerminalMode(tty, mode) && !(mode.c_lflag & ICANON); }))
        << "the keys would wait for Enter";
    EXPECT_FALSE(mode.c_lflag & ECHO);
    // Drawn again whole: in the intro, the tunnel over most of the picture's upper half.
    EXPECT_TRUE(waitUntil(5, [&] { return LitCells(tmux.Cells("shell"), 0, 11) > 500; }))
        << tmux.Capture("shell");

    kill(pid, SIGTERM);
    EXPECT_TRUE(waitUntil(10, [&] {
        return tmux.Capture("shell").find("Closing QX Sound System") != std::string::npos;
    })) << tmux.Capture("shell");
}

// A terminal that takes nothing more (a frozen emulator, a stalled connection), blocking or not:
// the show waits for it in poll() rather than spinning, and a SIGTERM still ends it at once.
TEST(TerminalProcess, ATerminalThatStopsReadingHoldsUpNeitherTheQuitNorACore) {
    std::vector<std::unique_ptr<Child>> shows;
    for (const bool nonBlocking : {false, true}) {
        Launch launch = InTerminal({"COLORTERM=truecolor"});
        launch.terminalUnread = true;
        launch.terminalNonBlocking = nonBlocking;
        launch.terminalColumns = 200;
        shows.push_back(std::make_unique<Child>(launch));
    }
    // By then the speed meter has counted (it spins on purpose) and the pictures have filled what
    // the terminal holds.
    Pause(3);
    std::vector<double> cpu;
    for (auto& show : shows) cpu.push_back(CpuSeconds(show->Pid()));
    Pause(2);
    for (size_t i = 0; i < shows.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "blocking" : "non-blocking");
        const double share = (CpuSeconds(shows[i]->Pid()) - cpu[i]) / 2;
        EXPECT_LT(share, 0.3) << "the show spins on the full terminal";
        shows[i]->Signal(SIGTERM);
    }
    for (size_t i = 0; i < shows.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "blocking" : "non-blocking");
        const double before = shows[i]->Seconds();
        const Outcome o = shows[i]->Finish();
        EXPECT_LT(o.seconds - before, 3.0);
        EXPECT_EQ(o.status, 143);
        EXPECT_TRUE(o.terminalRestored);
    }
}

// ---- Terminals smaller than the text screen ----

// The background behind `text` where it stands on the screen, or -1.
int64_t BackgroundOf(const Screen& screen, std::u32string_view text) {
    for (const auto& row : screen) {
        const int at = Find(row, text);
        if (at >= 0) return row[size_t(at)].background;
    }
    return -1;
}

bool Shows(const Screen& screen, std::u32string_view text) {
    return BackgroundOf(screen, text) >= 0;
}

// The card menu in a terminal of 40 x 12 and one of 60 x 20: the highlighted item (light on
// black among the black-on-grey items) and the line of keys below are on the screen, and the
// keys drive the menus to the show.
TEST(TerminalProcess, TheSetupScreensCanBeUsedInASmallTerminal) {
    if (!Tmux::Installed()) GTEST_SKIP() << "no tmux";
    Tmux tmux("small");
    const process_test::ScratchDirectory scratch("terminal-small");
    // No ULTRASND: the setup screens. With an audio output the Sound Blaster 16 is detected, and
    // the card menu opens on it.
    const std::vector<std::string> env = {"QUORVANE_DISPLAY=terminal",
                                          "QUORVANE_CLOCK=real",
                                          "QUORVANE_SEED=7",
                                          "SDL_AUDIODRIVER=dummy",
                                          "LANG=C.UTF-8",
                                          "LC_ALL=",
                                          "LC_CTYPE="};
    const std::string program = process_test::Program().string();
    ASSERT_NO_FATAL_FAILURE(tmux.Start("tiny", 40, 12, env, scratch.Path(), program));
    ASSERT_NO_FATAL_FAILURE(tmux.Start("small", 60, 20, env, scratch.Path(), program));
    const auto waitFor = [&](const std::string& session,
                             const std::function<bool(const Screen&)>& done) {
        const auto limit = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < limit) {
            if (done(tmux.Cells(session))) return true;
            Pause(0.1);
        }
        return false;
    };
    const uint32_t black = 0, grey = 0xE5E5E5;
    const auto highlighted = [&](std::u32string_view item) {
        return [=](const Screen& screen) { return BackgroundOf(screen, item) == black; };
    };
    for (const std::string session : {"tiny", "small"}) {
        SCOPED_TRACE(session);
        ASSERT_TRUE(waitFor(session, highlighted(U"Sound Blaster 16"))) << tmux.Capture(session);
        const Screen menu = tmux.Cells(session);
        EXPECT_EQ(BackgroundOf(menu, U"No Sound"), grey);
        EXPECT_TRUE(Shows(menu, U"Use arrows to select, Enter to confirm"));
        EXPECT_TRUE(Shows(menu, session == "tiny"
                                    ? U"Terminal smaller than 80 x 25"
                                    : U"The terminal is smaller than the 80 x 25 screen"));
        EXPECT_EQ(Find(menu.back(), U"smaller"), -1) << "a line more than the terminal has";
    }

    // Down to No Sound, and Enter: the show.
    tmux.Run({"send-keys", "-t", "tiny", "Down"});
    ASSERT_TRUE(waitFor("tiny", highlighted(U"No Sound"))) << tmux.Capture("tiny");
    EXPECT_EQ(BackgroundOf(tmux.Cells("tiny"), U"Sound Blaster 16"), grey);
    tmux.Run({"send-keys", "-t", "tiny", "Enter"});
    // Enter on the Sound Blaster: its port, the one it was found at highlighted; Esc: the show.
    tmux.Run({"send-keys", "-t", "small", "Enter"});
    ASSERT_TRUE(waitFor("small", highlighted(U"220h"))) << tmux.Capture("small");
    EXPECT_TRUE(Shows(tmux.Cells("small"), U"Use arrows to select, Enter to confirm"));
    tmux.Run({"send-keys", "-t", "small", "Escape"});
    // The intro: the tunnel in the picture's upper half, the menus gone.
    for (const std::string session : {"tiny", "small"}) {
        SCOPED_TRACE(session);
        EXPECT_TRUE(waitFor(session, [&](const Screen& screen) {
            return !Shows(screen, U"Use arrows") && LitCells(screen, 0, 4) > 60;
        })) << tmux.Capture(session);
    }
}

// ---- The terminal's characters and colours ----

// Each in a terminal of its own, all at once, into the intro's pictures and ended by SIGTERM: the
// output as a whole, closing lines included, in the locale's characters and the terminal's
// colours.
TEST(TerminalProcess, OutputFollowsTheLocaleAndTheKindOfTerminal) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        bool ascii;    // no byte above 7Fh
        bool colours;  // any SGR colour at all
        bool direct;   // 24-bit colours
    };
    const Case cases[] = {
        {"LANG=C", {"LANG=C", "TERM=xterm-256color"}, true, true, false},
        {"LC_ALL=C over a UTF-8 LANG",
         {"LANG=C.UTF-8", "LC_ALL=C", "TERM=xterm"},
         true,
         true,
         false},
        {"a VT100", {"LANG=C.UTF-8", "TERM=vt100"}, false, false, false},
        {"a VT100 under LANG=C", {"LANG=C", "TERM=vt100"}, true, false, false},
        {"24-bit",
         {"LANG=C.UTF-8", "TERM=xterm-256color", "COLORTERM=truecolor"},
         false,
         true,
         true},
        {"a dumb terminal under LANG=C", {"LANG=C", "TERM=dumb"}, true, false, false},
    };
    std::vector<Outcome> outcomes(std::size(cases));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(cases); ++i) {
        threads.emplace_back([&, i] {
            Child show(InTerminal(cases[i].environment));
            show.WaitFor([&](const std::string&) { return show.Seconds() >= 5; });
            show.Signal(SIGTERM);
            outcomes[i] = show.Finish();
        });
    }
    for (std::thread& t : threads) t.join();
    const std::regex colour("\x1b\\[[0-9;]*?(^|;)(3[0-8]|4[0-8]|9[0-7]|10[0-7])[;m]");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.status, 143);
        EXPECT_TRUE(o.terminalRestored);
        EXPECT_NE(o.output.find("Closing QX Sound System"), std::string::npos);
        const size_t high = size_t(std::count_if(o.output.begin(), o.output.end(),
                                                 [](char b) { return uint8_t(b) > 0x7F; }));
        if (c.ascii) {
            EXPECT_EQ(high, 0u);
        } else {
            EXPECT_GT(high, 0u);
        }
        EXPECT_EQ(std::regex_search(o.output, colour), c.colours);
        EXPECT_EQ(o.output.find("\x1b[38;2;") != std::string::npos, c.direct);
    }
}

// TERM=dumb: the screens as plain lines, no escape sequences, and the keys still come from the
// terminal: the setup screens wait for one, Esc on the card screen.
TEST(TerminalProcess, ADumbTerminalGetsPlainLinesAndItsKeysStillCount) {
    Launch launch;
    launch.environment = {"TERM=dumb",       "QUORVANE_CLOCK=virtual",
                          "QUORVANE_SEED=7", "LANG=C.UTF-8",
                          "LC_ALL=",         "LC_CTYPE="};
    launch.input = process_test::Input::Terminal;
    launch.outputOnTerminal = true;
    bool typed = false;
    launch.drive = [&](Child& show) {
        if (typed || show.Seconds() < 1.5) return;
        typed = true;
        show.Type("\x1b");
    };
    const Outcome o = process_test::RunToEnd(launch);
    EXPECT_TRUE(typed);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.terminalRestored);
    EXPECT_EQ(o.output.find('\x1b'), std::string::npos) << o.output.substr(0, 400);
    // The card screen was written out once it was left.
    EXPECT_NE(o.output.find("TYMPA Sound System v1.20b configuration"), std::string::npos);
    EXPECT_NE(o.output.find("Select Sound Card"), std::string::npos);
    const std::vector<std::string> lines = o.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "\u25A0 Closing QX Sound System  2.00 \u25A0");
}

// ---- ./run ----

// The script as it stands, with the build it would make already made: its own copy beside a
// build/ that is this build, and a cmake that has nothing to do.
class RunScript : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch = std::make_unique<process_test::ScratchDirectory>(
            std::string("run-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        root = scratch->Path();
        const fs::path source = QUORVANE_SOURCE_DIR;
        fs::create_directories(root / "tools");
        fs::copy_file(source / "run", root / "run");
        fs::copy_file(source / "tools" / "deps.sh", root / "tools" / "deps.sh");
        fs::create_directory_symlink(fs::path(QUORVANE_BUILD_DIR), root / "build");
        fs::create_directories(root / "bin");
        {
            std::ofstream stub(root / "bin" / "cmake");
            stub << "#!/bin/sh\nexit 0\n";
        }
        fs::permissions(root / "bin" / "cmake", fs::perms::owner_all);
        fs::create_directories(root / "here");
        const char* path = std::getenv("PATH");
        pathSetting = "PATH=" + (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
    }
    void TearDown() override { scratch.reset(); }

    std::unique_ptr<process_test::ScratchDirectory> scratch;
    fs::path root;
    std::string pathSetting;
};

TEST_F(RunScript, WithoutADisplayItPlaysInTheTerminalAndWritesNoFile) {
    if (!Tmux::Installed()) GTEST_SKIP() << "no tmux";
    Tmux tmux("run");
    // PATH on the command line: a shell's start-up files may set their own over the session's.
    ASSERT_NO_FATAL_FAILURE(
        tmux.Start("run", 80, 25, {"ULTRASND=220,1,1,5,5", "COLORTERM=truecolor"}, root / "here",
                   "exec env " + pathSetting + " " + (root / "run").string()));
    // The intro: the tunnel in the picture's upper half.
    const auto limit = Clock::now() + std::chrono::seconds(15);
    int lit = 0;
    while (Clock::now() < limit && (lit = LitCells(tmux.Cells("run"), 0, 11)) < 300) Pause(0.3);
    EXPECT_GE(lit, 300) << tmux.Capture("run");
    const pid_t pid = ProgramIn(tmux, "run", false);
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    Pause(1);
    EXPECT_FALSE(fs::exists(root / "here" / "quorvane.mp4"));
    EXPECT_TRUE(fs::is_empty(root / "here"));
}

TEST_F(RunScript, WithItsOutputInAPipeItRecordsAndSaysSo) {
    if (process_test::FindCommand("ffmpeg").empty()) GTEST_SKIP() << "no ffmpeg";
    Launch launch;
    launch.program = root / "run";
    launch.directory = root / "here";
    // The main run ended by a key as soon as it starts: a short show.
    launch.environment = {pathSetting, "ULTRASND=220,1,1,5,5", "QUORVANE_KEYS=1:x"};
    launch.timeLimit = std::chrono::seconds(120);
    const Outcome o = process_test::RunToEnd(launch);
    EXPECT_EQ(o.status, 0) << o.errors;
    const fs::path video = root / "here" / "quorvane.mp4";
    EXPECT_EQ(process_test::SplitLines(o.errors).front(),
              "No display and no terminal: recording the show to " + video.string());
    ASSERT_TRUE(fs::exists(video));
    EXPECT_GT(fs::file_size(video), 100'000u);
}

}  // namespace
