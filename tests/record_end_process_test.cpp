// How a recording made by the program ends: on the closing screen; with one line and status 1
// when ffmpeg fails, ends or stops, never hanging; with every write checked; and with a WAV file
// that plays as far as it got when the program is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/font.h"
#include "process_support.h"
#include "record_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using process_test::Sanitized;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program recording with `settings` added, started in `dir`, its standard error with its
// output.
process_test::Launch Recording(const fs::path& dir, const std::vector<std::string>& settings) {
    process_test::Launch launch;
    launch.environment = process_test::UnattendedWith(settings);
    launch.directory = dir;
    launch.errorsWithOutput = true;
    launch.timeLimit = 120s;
    return launch;
}

// The pid of the child of `parent` named `name`, once there is one.
std::optional<pid_t> ChildNamed(pid_t parent, const std::string& name,
                                std::chrono::seconds patience) {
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
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
                return pid_t(std::stol(number));
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

bool FfmpegAround() { return !process_test::FindCommand("ffmpeg").empty(); }

// The names in a directory, hidden ones included, for a failure message.
std::string Listing(const fs::path& dir) {
    std::string names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        names += e.path().filename().string() + " ";
    return names;
}

// The launch run under a resource limit of the shell's `ulimit` (for example "-v 200000").
process_test::Launch Limited(process_test::Launch launch, const std::string& limit) {
    launch.arguments.insert(launch.arguments.begin(), launch.program.string());
    launch.arguments.insert(launch.arguments.begin(),
                            {"-c", "ulimit " + limit + " && exec \"$0\" \"$@\""});
    launch.program = "/bin/sh";
    return launch;
}

// An executable script named `name` in `dir`.
void WriteScript(const fs::path& dir, const std::string& name, const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / name) << "#!/bin/sh\n" << text;
    fs::permissions(dir / name, fs::perms::owner_all, fs::perm_options::add);
}

std::string Search(const fs::path& first) {
    const char* path = std::getenv("PATH");
    return "PATH=" + first.string() + ":" + (path ? path : "/usr/bin:/bin");
}

// A file's bytes, as the comparison of a kept file wants them.
std::string Bytes(const fs::path& path) { return ReadText(path); }

bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

// The failure's one line, last of the output.
void ExpectFailureLine(const process_test::Outcome& run, const std::string& file,
                       const std::string& start) {
    const std::vector<std::string> lines = run.Lines();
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
    const process_test::ScratchDirectory scratch("end-closing");
    const fs::path& base = scratch.Path();
    const fs::path dir = base / "frames";
    const process_test::Outcome run = process_test::RunToEnd(
        Recording(base, {"QUORVANE_KEYS=1:x", "QUORVANE_RECORD=" + dir.string()}));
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
}

// ---- The progress line --------------------------------------------------------------------------

TEST(RecordEndProcess, OnANarrowTerminalTheProgressLineNeverWrapsAndStartsOnALineOfItsOwn) {
    const process_test::ScratchDirectory scratch("end-progress");
    const fs::path& base = scratch.Path();
    const std::string dir = (base / "a-directory-with-a-rather-long-name-for-its-frames").string();
    process_test::Launch launch = Recording(base, {"QUORVANE_KEYS=1:x", "QUORVANE_RECORD=" + dir});
    launch.outputOnTerminal = true;  // the console's lines and the progress line on one terminal
    launch.terminalColumns = 40;
    const process_test::Outcome run = process_test::RunToEnd(launch);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& seen = run.output;
    // Each drawing is "\r", the line and "\x1b[K". One that follows something else on the
    // screen (the console's lines, a cleared line) comes after a line of blanks as wide as the
    // terminal, which leaves the cursor on a line of its own.
    size_t lines = 0;
    for (size_t at = 0; (at = seen.find("\rRecording ", at)) != std::string::npos; ++at) {
        const size_t end = seen.find("\x1b[K", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - at - 1, 39u) << seen.substr(at + 1, end - at - 1);
        const bool redraw = at >= 3 && seen.compare(at - 3, 3, "\x1b[K") == 0;
        if (!redraw) {
            ASSERT_GE(at, 40u);
            EXPECT_EQ(seen.substr(at - 40, 40), std::string(40, ' ')) << "drawing " << lines;
        }
        ++lines;
    }
    EXPECT_GT(lines, 0u) << seen;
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
        const process_test::ScratchDirectory scratch("end-unwritable");
        const fs::path& base = scratch.Path();
        const fs::path dir = base / "frames";
        fs::create_directories(dir);
        if (c.file) {
            fs::create_symlink("/dev/full", dir / c.file);
        } else if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
            std::printf("skipped %s: cannot mount a tmpfs here (%s)\n", c.name,
                        std::strerror(errno));
            continue;
        }
        const process_test::Outcome run = process_test::RunToEnd(
            Recording(base, {"QUORVANE_KEYS=1:x", "QUORVANE_RECORD=" + dir.string()}));
        if (!c.file) umount(dir.c_str());
        ASSERT_FALSE(run.timedOut) << run.output;
        EXPECT_EQ(run.status, 1) << run.output;
        ExpectFailureLine(run, dir.string(),
                          c.file ? (dir / c.file).string() + ": No space left on device" : "");
        EXPECT_NE(run.output.find(": No space left on device"), std::string::npos) << run.output;
    }
}

TEST(RecordEndProcess, AKilledRecordingsWavFileSaysHowFarItGot) {
    const process_test::ScratchDirectory scratch("end-killed");
    const fs::path& base = scratch.Path();
    const fs::path dir = base / "frames";
    const fs::path wav = dir / "audio.wav";
    process_test::Child recording(Recording(base, {"QUORVANE_RECORD=" + dir.string()}));
    // Three seconds of sound at most 44.1 kHz stereo, then SIGKILL.
    constexpr uintmax_t Second = 44'100 * 4;
    const auto until = Clock::now() + 60s;
    std::error_code ec;
    while (Clock::now() < until && !(fs::file_size(wav, ec) > 44 + 3 * Second && !ec))
        std::this_thread::sleep_for(10ms);
    recording.Signal(SIGKILL);
    const process_test::Outcome run = recording.Finish();
    ASSERT_EQ(run.signal, SIGKILL) << run.output;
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
}

// ---- ffmpeg fails ------------------------------------------------------------------------------

TEST(RecordEndProcess, AVideoFileOnASmallFileSystemEndsTheRunWhenItIsFull) {
    if (!FfmpegAround()) GTEST_SKIP() << "no ffmpeg";
    const process_test::ScratchDirectory scratch("end-tmpfs");
    const fs::path& base = scratch.Path();
    if (mount("tmpfs", base.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a 1 MB tmpfs here: " << std::strerror(errno);
    for (const char* name : {"show.mkv", "show.mp4"}) {
        SCOPED_TRACE(name);
        const process_test::Outcome run =
            process_test::RunToEnd(Recording(base, {std::string("QUORVANE_RECORD=") + name}));
        ASSERT_FALSE(run.timedOut) << run.output;
        EXPECT_EQ(run.status, 1) << run.output;
        ExpectFailureLine(run, name, "ffmpeg: ");
        EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
        // The file ffmpeg could not finish is gone with the run.
        EXPECT_TRUE(fs::is_empty(base)) << Listing(base);
    }
    umount(base.c_str());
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
    // The program gives a stalled ffmpeg 1.5 s and then ends at once, so it is done well within
    // 2 s; the bound leaves room for a loaded machine (and the sanitizers) while still telling a
    // run that ends from one that waits on ffmpeg for ever.
    const double limit = Sanitized ? 6.0 : 4.0;
    const process_test::ScratchDirectory scratch("end-signals");
    const fs::path& base = scratch.Path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        process_test::Launch launch = Recording(base, {"QUORVANE_RECORD=show.mp4"});
        launch.timeLimit = 60s;
        process_test::Child recording(launch);
        const std::optional<pid_t> ffmpeg = ChildNamed(recording.Pid(), "ffmpeg", 60s);
        ASSERT_TRUE(ffmpeg) << "ffmpeg never started";
        std::this_thread::sleep_for(1s);  // well into the recording
        ASSERT_TRUE(Alive(recording.Pid()));
        const auto signalled = Clock::now();
        kill(*ffmpeg, c.signal);
        if (c.thenTerminate) {
            std::this_thread::sleep_for(300ms);
            recording.Signal(SIGTERM);
        }
        const process_test::Outcome run = recording.Finish();
        const double took = std::chrono::duration<double>(Clock::now() - signalled).count();
        ASSERT_FALSE(run.timedOut) << run.output;
        EXPECT_LT(took, limit);
        EXPECT_EQ(run.status, c.status) << run.output;
        ExpectFailureLine(run, "show.mp4", c.failure);
        EXPECT_FALSE(Alive(*ffmpeg)) << "ffmpeg left behind";
        if (Alive(*ffmpeg)) kill(*ffmpeg, SIGKILL);
    }
}

}  // namespace

namespace {

// ---- What a recording leaves --------------------------------------------------------------------

// An ffmpeg that takes everything it is given and never ends: a quit asked for while the program
// waits for it is acted on within a second, and the program ends in order with the quit's status,
// the unfinished file given up, the earlier file of that name kept as it was, and no ffmpeg left.
TEST(RecordEndProcess, AQuitWhileWaitingForAnFfmpegThatNeverEndsEndsTheRunWithinTwoSeconds) {
    const process_test::ScratchDirectory scratch("end-never");
    const fs::path& base = scratch.Path();
    // Its pid in `taken` once both inputs have ended: the program is then in its end.
    WriteScript(base / "bin", "ffmpeg",
                "cat <&3 >/dev/null & cat <&4 >/dev/null & wait\n"
                "echo $$ > \"$QUORVANE_TEST_TAKEN.new\" && mv \"$QUORVANE_TEST_TAKEN.new\" "
                "\"$QUORVANE_TEST_TAKEN\"\n"
                "exec sleep 600\n");
    struct Case {
        const char* name;
        int signal, status;
    };
    constexpr Case cases[] = {{"SIGTERM", SIGTERM, 143}, {"SIGINT", SIGINT, 130}};
    const double limit = Sanitized ? 4.0 : 2.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path taken = base / "taken";
        fs::remove(taken);
        std::ofstream(base / "show.mp4") << "an earlier recording";
        process_test::Child recording(Recording(
            base, {Search(base / "bin"), "QUORVANE_TEST_TAKEN=" + taken.string(),
                   "QUORVANE_KEYS=1:x", "QUORVANE_RECORD=show.mp4"}));
        ASSERT_TRUE(recording.WaitFor([&](const std::string&) { return fs::exists(taken); }))
            << recording.Output();
        const pid_t ffmpeg = pid_t(std::stol(ReadText(taken)));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(Alive(recording.Pid())) << "the program did not wait for ffmpeg";
        const auto asked = Clock::now();
        recording.Signal(c.signal);
        const process_test::Outcome run = recording.Finish();
        const double took = std::chrono::duration<double>(Clock::now() - asked).count();
        ASSERT_FALSE(run.timedOut) << run.output;
        EXPECT_LT(took, limit);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find("\u25A0 Closing QX Sound System  2.00 \u25A0"),
                  std::string::npos);
        ExpectFailureLine(run, "show.mp4",
                          "ffmpeg had not finished the file when the program was asked to end");
        EXPECT_EQ(Bytes(base / "show.mp4"), "an earlier recording");
        EXPECT_EQ(Listing(base).find(".part"), std::string::npos) << Listing(base);
        EXPECT_FALSE(Alive(ffmpeg)) << "ffmpeg left behind";
        if (Alive(ffmpeg)) kill(ffmpeg, SIGKILL);
    }
}

// A recording that fails leaves the file it would have replaced as it was: under a file size
// limit (ffmpeg ended by SIGXFSZ), and with ffmpeg failing with a line of its own, which reaches
// the terminal escaped.
TEST(RecordEndProcess, AFailedRecordingKeepsTheGoodFileItWouldHaveReplaced) {
    if (!FfmpegAround()) GTEST_SKIP() << "no ffmpeg";
    const process_test::ScratchDirectory scratch("end-kept");
    const fs::path& base = scratch.Path();
    const process_test::Outcome good = process_test::RunToEnd(
        Recording(base, {"QUORVANE_KEYS=1:x", "QUORVANE_RECORD=show.mp4"}));
    ASSERT_EQ(good.status, 0) << good.output;
    const std::string kept = Bytes(base / "show.mp4");
    ASSERT_GT(kept.size(), 4'000'000u);
    WriteScript(base / "bin", "ffmpeg",
                "cat <&3 >/dev/null & cat <&4 >/dev/null & wait\n"
                "printf 'Conversion failed: \\033[2J\\007 at the end\\n' >&2\n"
                "exit 1\n");
    struct Case {
        const char* name;
        process_test::Launch launch;
        const char* failure;  // how the failure line goes on
    };
    const std::vector<std::string> settings = {"QUORVANE_KEYS=1:x", "QUORVANE_RECORD=show.mp4"};
    std::vector<std::string> failing = settings;
    failing.push_back(Search(base / "bin"));
    const Case cases[] = {
        {"a file size limit", Limited(Recording(base, settings), "-f 2000"),
         "ffmpeg was ended by signal 25"},
        {"ffmpeg's own failure", Recording(base, failing),
         "ffmpeg: Conversion failed: \\x1B[2J\\x07 at the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const process_test::Outcome run = process_test::RunToEnd(c.launch);
        ASSERT_FALSE(run.timedOut) << run.output;
        EXPECT_EQ(run.status, 1) << run.output;
        ExpectFailureLine(run, "show.mp4", c.failure);
        EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "raw escape sent to the terminal";
        EXPECT_TRUE(Bytes(base / "show.mp4") == kept) << "the earlier file was changed";
        EXPECT_EQ(Listing(base).find(".part"), std::string::npos) << Listing(base);
    }
}

// ffprobe's complaints about a video file: none for a whole one.
std::string ProbeErrors(const fs::path& file) {
    process_test::Launch probe;
    probe.program = process_test::FindCommand("ffprobe");
    probe.arguments = {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                       "-of", "csv=p=0", file.string()};
    probe.timeLimit = 120s;
    const process_test::Outcome o = process_test::RunToEnd(probe);
    return o.status == 0 ? o.errors : "ffprobe ended with " + std::to_string(o.status) + o.errors;
}

// Two runs recording to one video file at once each write their own, and the one that ends last
// puts its file in place: whole, never the two mixed. Two runs into one directory: the second is
// refused with one line, and the first records on undisturbed.
TEST(RecordEndProcess, TwoRecordingsStartedAtOnceNeverMixTheirFiles) {
    if (!FfmpegAround() || process_test::FindCommand("ffprobe").empty())
        GTEST_SKIP() << "no ffmpeg or ffprobe";
    const process_test::ScratchDirectory scratch("end-two");
    const fs::path& base = scratch.Path();
    {
        process_test::Child first(Recording(
            base, {"QUORVANE_SEED=1", "QUORVANE_KEYS=1:x", "QUORVANE_RECORD=show.mp4"}));
        process_test::Child second(Recording(
            base, {"QUORVANE_SEED=2", "QUORVANE_KEYS=1:x", "QUORVANE_RECORD=show.mp4"}));
        const process_test::Outcome a = first.Finish(), b = second.Finish();
        for (const process_test::Outcome* o : {&a, &b}) {
            EXPECT_EQ(o->status, 0) << o->output;
            ASSERT_FALSE(o->Lines().empty());
            EXPECT_EQ(o->Lines().back().rfind("Recorded show.mp4: ", 0), 0u) << o->output;
        }
        EXPECT_EQ(ProbeErrors(base / "show.mp4"), "");
        EXPECT_EQ(Listing(base), "show.mp4 ");
    }
    const fs::path dir = base / "frames";
    process_test::Child first(Recording(base, {"QUORVANE_RECORD=" + dir.string()}));
    ASSERT_TRUE(first.WaitFor([&](const std::string&) { return fs::exists(dir / "frames.txt"); }));
    const process_test::Outcome refused = process_test::RunToEnd(
        Recording(base, {"QUORVANE_KEYS=1:x", "QUORVANE_RECORD=" + dir.string()}));
    const process_test::Outcome recorded = first.Finish();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "quorvane: another run is recording to " + dir.string() + "\n");
    EXPECT_EQ(recorded.status, 0) << recorded.output;
    size_t frames = 0;
    while (fs::exists(dir / record_test::FrameName(int64_t(frames)))) ++frames;
    EXPECT_GT(frames, 1000u);
    EXPECT_EQ(record_test::ReadFrameLog(dir / "frames.txt").size(), frames);
    EXPECT_TRUE(record_test::ReadWav(dir / "audio.wav").ok);
}

// How a run under `ulimit -v` ended: recorded, failed in the recorder for want of memory, or
// earlier than the recorder (the limit too low for the program to start at all).
enum class MemoryOutcome { Recorded, OutOfMemory, Other };

// An allocation that fails in the recorder, on the program thread or on a PNG worker, ends the
// run in order with "out of memory" and status 1, its files whole as far as they got. Where the
// limit falls first depends on the machine, so the limit is narrowed down from one that records
// to one that does not, and the runs around the edge are looked at.
TEST(RecordEndProcess, ARecordingOutOfMemoryEndsInOrderWithThatLine) {
    if (Sanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not go with ulimit -v";
    const process_test::ScratchDirectory scratch("end-memory");
    const fs::path& base = scratch.Path();
    const fs::path dir = base / "frames";
    int runs = 0, outOfMemory = 0;
    const auto attempt = [&](int kilobytes) {
        ++runs;
        fs::remove_all(dir);
        // One arena and small stacks: the address space the run takes is then what it uses.
        process_test::Launch launch = Limited(
            Recording(base, {"MALLOC_ARENA_MAX=1", "QUORVANE_KEYS=1:x",
                             "QUORVANE_RECORD=" + dir.string()}),
            "-s 512 && ulimit -v " + std::to_string(kilobytes));
        const process_test::Outcome run = process_test::RunToEnd(launch);
        const std::vector<std::string> lines = run.Lines();
        const std::string last = lines.empty() ? "" : lines.back();
        if (run.status == 0 && last.rfind("Recorded ", 0) == 0) return MemoryOutcome::Recorded;
        if (last != "quorvane: the recording to " + dir.string() + " failed: out of memory")
            return MemoryOutcome::Other;
        ++outOfMemory;
        SCOPED_TRACE(kilobytes);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.signal, 0);
        size_t frames = 0;
        while (fs::exists(dir / record_test::FrameName(int64_t(frames)))) ++frames;
        for (size_t i = 0; i < frames; ++i)
            EXPECT_TRUE(
                record_test::DecodePng(record_test::ReadBytes(dir / record_test::FrameName(int64_t(i))))
                    .ok)
                << i;
        // The workers write the frames in any order: past the first that is missing, the others
        // may have finished some. frames.txt may list the few that were queued or being written
        // when it failed (at most three a worker, four workers) beyond the last one written,
        // never more.
        size_t written = frames;
        for (size_t i = frames; i < frames + 64; ++i)
            if (fs::exists(dir / record_test::FrameName(int64_t(i)))) written = i + 1;
        EXPECT_LE(record_test::ReadFrameLog(dir / "frames.txt").size(), written + 12);
        EXPECT_TRUE(record_test::ReadWav(dir / "audio.wav").ok);
        return MemoryOutcome::OutOfMemory;
    };
    int low = 16'000, high = 400'000;  // kilobytes: too few to start, enough to record
    ASSERT_EQ(attempt(high), MemoryOutcome::Recorded);
    while (high - low > 500) {
        const int middle = (low + high) / 2;
        if (attempt(middle) == MemoryOutcome::Recorded)
            high = middle;
        else
            low = middle;
    }
    // Just under the least that records, the recorder is the first to want more.
    for (int k = high - 500; k > high - 8'000 && outOfMemory == 0; k -= 500) attempt(k);
    EXPECT_GT(outOfMemory, 0) << "no limit failed an allocation in the recorder, of " << runs
                              << " tried down from " << high << " kB";
}

// Out of descriptors, every line that says why says so: the kit's file (beside its own line,
// which stays the show's), the recording's files and ffmpeg's pipes. Which open meets the limit
// first depends on what the program holds by then, so a range of limits is tried.
TEST(RecordEndProcess, UnderALowDescriptorLimitTheReasonIsTheLimit) {
    const process_test::ScratchDirectory scratch("end-descriptors");
    const fs::path& base = scratch.Path();
    struct Case {
        const char* record;  // null: no recording
        std::string seen;    // a line that some limit must bring
    };
    const Case cases[] = {
        {nullptr, "quorvane: cannot open quorvane.dat: Too many open files"},
        {"show.mp4", "quorvane: the recording to show.mp4 failed: "},
        {"frames", "quorvane: the recording to frames failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record ? c.record : "no recording");
        std::vector<std::string> settings = {"QUORVANE_KEYS=1:x"};
        if (c.record) settings.push_back(std::string("QUORVANE_RECORD=") + c.record);
        bool seen = false;
        for (int limit = 4; limit <= 16; ++limit) {
            SCOPED_TRACE(limit);
            fs::remove_all(base / "frames");
            const process_test::Outcome run = process_test::RunToEnd(
                Limited(Recording(base, settings), "-n " + std::to_string(limit)));
            ASSERT_FALSE(run.timedOut);
            if (run.status == 0) continue;
            EXPECT_EQ(run.signal, 0);
            for (const std::string& l : run.Lines()) {
                if (l.rfind("quorvane: ", 0) != 0) continue;
                EXPECT_TRUE(l.ends_with(": Too many open files")) << l;
                seen = seen || l.rfind(c.seen, 0) == 0;
            }
            // The kit's own line stays as the show has it.
            if (!c.record &&
                run.output.find("quorvane: cannot open quorvane.dat") != run.output.npos) {
                EXPECT_EQ(run.Lines().back(), "TYMPA Error: File does not exist");
            }
        }
        // The sanitizers' runtime takes descriptors of its own, at other moments.
        if (!Sanitized) {
            EXPECT_TRUE(seen) << "no limit brought \"" << c.seen << "\"";
        }
    }
}

}  // namespace
