// How a recording made by the program ends: on the closing screen; with one line and status 1
// when ffmpeg fails, ends or stops, never hanging; with every write checked; and with a WAV file
// that plays as far as it got when the program is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/font.h"
#include "record_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path program = fs::path(QUORVANE_BUILD_DIR) / "quorvane";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
constexpr bool Sanitized = __has_feature(address_sanitizer);
#else
constexpr bool Sanitized = false;
#endif

fs::path Scratch(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("quorvane-end-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int status = -1;  // the exit code, or 128 + the signal that ended it
    bool timedOut = false;
    std::string output;  // standard output and error
};

// The program started in `dir` with no display, an UltraSound (no setup screens), none of the
// settings of whoever runs the tests, and `settings` (NAME=VALUE) added; standard input
// /dev/null, standard output and error to one file. No shell in between, so that its pid is the
// program's.
class Launch {
  public:
    // `errorFd`: standard error goes there instead (a terminal).
    Launch(const fs::path& dir, const std::vector<std::string>& settings, int errorFd = -1)
        : output(dir / "run.txt"), started(Clock::now()) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "TYMPA" ||
                name == "QXPLAYER" || name == "ULTRASND" || name == "BLASTER" ||
                name.rfind("QUORVANE_", 0) == 0)
                continue;
            env.push_back(entry);
        }
        env.emplace_back("QUORVANE_DISPLAY=none");
        env.emplace_back("ULTRASND=220,1,1,5,5");
        for (const std::string& s : settings) {
            const std::string name = s.substr(0, s.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(s);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (errorFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
        else
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Launch() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid; }

    // The pid of the program's child named `name`, once there is one.
    std::optional<pid_t> Child(const std::string& name, std::chrono::seconds patience) const {
        const auto until = Clock::now() + patience;
        while (Clock::now() < until) {
            std::error_code ec;
            for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
                const std::string number = e.path().filename().string();
                if (number.find_first_not_of("0123456789") != std::string::npos) continue;
                const std::string stat = ReadText(e.path() / "stat");
                const size_t open = stat.find('('), close = stat.rfind(')');
                if (open == std::string::npos || close == std::string::npos) continue;
                std::istringstream rest(stat.substr(close + 2));
                std::string state;
                pid_t parent = 0;
                rest >> state >> parent;
                if (parent == pid && stat.substr(open + 1, close - open - 1) == name)
                    return pid_t(std::stol(number));
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // Waits for the end, at most `limit` (then the program is killed and the outcome says so).
    Outcome Wait(std::chrono::seconds limit = 120s) {
        Outcome run;
        const auto until = Clock::now() + limit;
        int raw = 0;
        for (;;) {
            if (pid <= 0) return run;
            const pid_t done = waitpid(pid, &raw, WNOHANG);
            if (done == pid) break;
            if (Clock::now() > until) {
                run.timedOut = true;
                kill(pid, SIGKILL);
                waitpid(pid, &raw, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        pid = -1;
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        run.output = ReadText(output);
        return run;
    }

    double Seconds() const { return std::chrono::duration<double>(Clock::now() - started).count(); }

  private:
    fs::path output;
    Clock::time_point started;
    pid_t pid = -1;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool FfmpegAround() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (access((std::string(dir) + "/ffmpeg").c_str(), X_OK) == 0) return true;
    return false;
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

// The failure's one line, last of the output.
void ExpectFailureLine(const Outcome& run, const std::string& file, const std::string& start) {
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_FALSE(lines.empty());
    const std::string head = "quorvane: the recording to " + file + " failed: ";
    EXPECT_EQ(lines.back().rfind(head + start, 0), 0u) << run.output;
    size_t failures = 0;
    for (const std::string& l : lines) failures += l.find(" failed: ") != std::string::npos;
    EXPECT_EQ(failures, 1u) << run.output;
}

// ---- The closing screen ------------------------------------------------------------------------

// The text row (0-based) whose cells from `column` on read `text` in light grey on black, or -1.
// A text frame's PNG pixel is a pair of text pixels: left colour * 16 + right colour.
int RowShowing(const record_test::Png& png, int column, const std::string& text) {
    for (int row = 0; row < 25; ++row) {
        bool all = true;
        for (size_t i = 0; i < text.size() && all; ++i)
            for (int r = 0; r < 8 && all; ++r) {
                const uint8_t bits =
                    pc::font8x8[size_t(uint8_t(text[i])) * pc::FontGlyphBytes + size_t(r)];
                for (int k = 0; k < 4 && all; ++k) {
                    const int left = (bits & (0x80 >> (2 * k))) ? 7 : 0;
                    const int right = (bits & (0x40 >> (2 * k))) ? 7 : 0;
                    const int x = 4 * (column + int(i)) + k, y = 16 * row + 2 * r;
                    all =
                        png.At(x, y) == left * 16 + right && png.At(x, y + 1) == left * 16 + right;
                }
            }
        if (all) return row;
    }
    return -1;
}

TEST(RecordEndProcess, ARecordingEndsOnTheClosingScreenForASecondOfSilence) {
    using namespace record_test;
    const fs::path base = Scratch("closing");
    const fs::path dir = base / "frames";
    Launch launch(base, {"QUORVANE_KEYS=1:x", "QUORVANE_RECORD=" + dir.string()});
    const Outcome run = launch.Wait();
    ASSERT_EQ(run.status, 0) << run.output;
    size_t frames = 0;
    while (fs::exists(dir / FrameName(int64_t(frames)))) ++frames;
    constexpr size_t Closing = 70;  // about a second
    ASSERT_GT(frames, 500u);
    int row = -1;
    for (size_t i = frames - Closing; i < frames; ++i) {
        const Png png = DecodePng(ReadBytes(dir / FrameName(int64_t(i))));
        ASSERT_TRUE(png.ok) << i;
        const int shown = RowShowing(png, 2, "Closing QX Sound System  2.00");
        ASSERT_GE(shown, 0) << "frame " << i << " is not the closing screen";
        if (row < 0) row = shown;
        EXPECT_EQ(shown, row) << i;
    }
    // Before them, the wipe's last frame.
    const Png before = DecodePng(ReadBytes(dir / FrameName(int64_t(frames - Closing - 1))));
    ASSERT_TRUE(before.ok);
    EXPECT_EQ(RowShowing(before, 2, "Closing QX Sound System  2.00"), -1);

    const std::vector<FrameLine> log = ReadFrameLog(dir / "frames.txt");
    ASSERT_EQ(log.size(), frames);
    for (size_t i = 1; i < frames; ++i)
        ASSERT_EQ(log[i].frame, log[i - 1].frame + 1) << "frames.txt line " << i;
    const Wav wav = ReadWav(dir / "audio.wav");
    ASSERT_TRUE(wav.ok);
    const auto sampleAt = [&](int64_t t) {
        return size_t((t - log.front().machineTime) * wav.rate / 1'000'000'000);
    };
    const size_t silentFrom = sampleAt(log[frames - Closing].machineTime);
    const size_t end = sampleAt(log.back().machineTime + (log[1].machineTime - log[0].machineTime));
    EXPECT_NEAR(double(wav.Frames()), double(end), 2.0);
    bool heard = false;
    for (size_t i = 0; i < wav.samples.size(); ++i) {
        if (i / size_t(wav.channels) >= silentFrom) {
            ASSERT_EQ(wav.samples[i], 0) << i;
        }
        heard = heard || wav.samples[i] != 0;
    }
    EXPECT_TRUE(heard);
    fs::remove_all(base);
}

// ---- The progress line --------------------------------------------------------------------------

TEST(RecordEndProcess, OnANarrowTerminalTheProgressLineNeverWraps) {
    const fs::path base = Scratch("progress");
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 40;
    size.ws_row = 25;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    const std::string dir = (base / "a-directory-with-a-rather-long-name-for-its-frames").string();
    std::string seen;
    Outcome run;
    {
        Launch launch(base, {"QUORVANE_KEYS=1:x", "QUORVANE_RECORD=" + dir}, slave);
        close(slave);
        // Read the terminal until the program has gone and closed it.
        char buffer[4096];
        for (;;) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 60'000) <= 0) break;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, size_t(n));
        }
        run = launch.Wait();
    }
    close(master);
    ASSERT_EQ(run.status, 0) << run.output;
    // Each redraw is "\r", the line and "\x1b[K"; the first one comes after a full line of
    // blanks, which leaves the cursor on a line of its own.
    const size_t first = seen.find("\rRecording ");
    ASSERT_NE(first, std::string::npos) << seen;
    EXPECT_EQ(seen.substr(0, first), std::string(40, ' '));
    size_t lines = 0;
    for (size_t at = first; (at = seen.find("\rRecording ", at)) != std::string::npos; ++at) {
        const size_t end = seen.find("\x1b[K", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - at - 1, 39u) << seen.substr(at + 1, end - at - 1);
        ++lines;
    }
    EXPECT_GT(lines, 0u);
    fs::remove_all(base);
}

// ---- Every write checked -----------------------------------------------------------------------

TEST(RecordEndProcess, AFileOfTheFrameDirectoryThatCannotBeWrittenFailsTheRecording) {
    struct Case {
        const char* name;
        const char* file;  // made a link to /dev/full (null: the directory on a full tmpfs)
    };
    constexpr Case cases[] = {
        {"frames.txt on /dev/full", "frames.txt"},
        {"audio.wav on /dev/full", "audio.wav"},
        {"the frames on a 1 MB tmpfs", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = Scratch("unwritable");
        const fs::path dir = base / "frames";
        fs::create_directories(dir);
        if (c.file) {
            fs::create_symlink("/dev/full", dir / c.file);
        } else if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
            std::printf("skipped %s: cannot mount a tmpfs here (%s)\n", c.name,
                        std::strerror(errno));
            continue;
        }
        Launch launch(base, {"QUORVANE_KEYS=1:x", "QUORVANE_RECORD=" + dir.string()});
        const Outcome run = launch.Wait();
        if (!c.file) umount(dir.c_str());
        ASSERT_FALSE(run.timedOut) << run.output;
        EXPECT_EQ(run.status, 1) << run.output;
        ExpectFailureLine(run, dir.string(),
                          c.file ? (dir / c.file).string() + ": No space left on device" : "");
        EXPECT_NE(run.output.find(": No space left on device"), std::string::npos) << run.output;
        fs::remove_all(base);
    }
}

TEST(RecordEndProcess, AKilledRecordingsWavFileSaysHowFarItGot) {
    const fs::path base = Scratch("killed");
    const fs::path dir = base / "frames";
    const fs::path wav = dir / "audio.wav";
    Launch launch(base, {"QUORVANE_RECORD=" + dir.string()});
    // Three seconds of sound at most 44.1 kHz stereo, then SIGKILL.
    constexpr uintmax_t Second = 44'100 * 4;
    const auto until = Clock::now() + 60s;
    std::error_code ec;
    while (Clock::now() < until && !(fs::file_size(wav, ec) > 44 + 3 * Second && !ec))
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(kill(launch.Pid(), SIGKILL), 0);
    const Outcome run = launch.Wait();
    ASSERT_EQ(run.status, 128 + SIGKILL);
    const std::vector<uint8_t> bytes = record_test::ReadBytes(wav);
    ASSERT_GT(bytes.size(), 44 + 3 * Second);
    const auto le32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    ASSERT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    const uint32_t data = le32(40), rate = le32(24), blockAlign = bytes[32];
    EXPECT_EQ(le32(4), 36 + data);
    EXPECT_EQ(data % blockAlign, 0u);
    // What the header counts is in the file, and it counts all but the last second or so.
    EXPECT_LE(44 + uintmax_t(data), bytes.size());
    EXPECT_GE(44 + uintmax_t(data) + 2 * uintmax_t(rate) * blockAlign, bytes.size());
    fs::remove_all(base);
}

// ---- ffmpeg fails ------------------------------------------------------------------------------

TEST(RecordEndProcess, AVideoFileOnAFullDeviceEndsTheRunWithFfmpegsReason) {
    if (!FfmpegAround()) GTEST_SKIP() << "no ffmpeg";
    const fs::path base = Scratch("full");
    for (const char* name : {"full.mkv", "full.mp4"}) {
        SCOPED_TRACE(name);
        fs::create_symlink("/dev/full", base / name);
        Launch launch(base, {std::string("QUORVANE_RECORD=") + name});
        const Outcome run = launch.Wait(60s);
        ASSERT_FALSE(run.timedOut) << run.output;
        EXPECT_EQ(run.status, 1) << run.output;
        ExpectFailureLine(run, name, "ffmpeg: ");
        if (std::string(name) == "full.mkv") {
            EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
        }
    }
    fs::remove_all(base);
}

TEST(RecordEndProcess, AVideoFileOnASmallFileSystemEndsTheRunWhenItIsFull) {
    if (!FfmpegAround()) GTEST_SKIP() << "no ffmpeg";
    const fs::path base = Scratch("tmpfs");
    if (mount("tmpfs", base.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a 1 MB tmpfs here: " << std::strerror(errno);
    Launch launch(base, {"QUORVANE_RECORD=show.mp4"});
    const Outcome run = launch.Wait(60s);
    umount(base.c_str());
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    ExpectFailureLine(run, "show.mp4", "ffmpeg: ");
    EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
    fs::remove_all(base);
}

TEST(RecordEndProcess, FfmpegSignalledWhileRecordingEndsTheRunWithinTwoSeconds) {
    if (!FfmpegAround()) GTEST_SKIP() << "no ffmpeg";
    struct Case {
        const char* name;
        int signal;           // sent to ffmpeg
        bool thenTerminate;   // then SIGTERM to the program
        int status;           // the program's
        const char* failure;  // how its failure line goes on
    };
    constexpr Case cases[] = {
        {"SIGTERM", SIGTERM, false, 1, "ffmpeg"},
        {"SIGINT", SIGINT, false, 1, "ffmpeg"},
        {"SIGSTOP", SIGSTOP, false, 1, "ffmpeg took nothing for 1.5 s"},
        {"SIGSTOP, then SIGTERM to the program", SIGSTOP, true, 143, "ffmpeg"},
    };
    // What the program may take beyond the 2 s under the sanitizers.
    const double limit = Sanitized ? 4.0 : 2.0;
    const fs::path base = Scratch("signals");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch(base, {"QUORVANE_RECORD=show.mp4"});
        const std::optional<pid_t> ffmpeg = launch.Child("ffmpeg", 60s);
        ASSERT_TRUE(ffmpeg) << "ffmpeg never started";
        std::this_thread::sleep_for(1s);  // well into the recording
        ASSERT_TRUE(Alive(launch.Pid()));
        const auto signalled = Clock::now();
        kill(*ffmpeg, c.signal);
        if (c.thenTerminate) {
            std::this_thread::sleep_for(300ms);
            kill(launch.Pid(), SIGTERM);
        }
        const Outcome run = launch.Wait(30s);
        const double took = std::chrono::duration<double>(Clock::now() - signalled).count();
        ASSERT_FALSE(run.timedOut) << run.output;
        EXPECT_LT(took, limit);
        EXPECT_EQ(run.status, c.status) << run.output;
        ExpectFailureLine(run, "show.mp4", c.failure);
        EXPECT_FALSE(Alive(*ffmpeg)) << "ffmpeg left behind";
        if (Alive(*ffmpeg)) kill(*ffmpeg, SIGKILL);
    }
    fs::remove_all(base);
}

}  // namespace
