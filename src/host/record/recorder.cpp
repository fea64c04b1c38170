#include "host/record/record.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "host/files.h"
#include "host/platform.h"
#include "host/record/ffmpeg.h"
#include "host/record/indexed.h"
#include "host/record/png_pool.h"
#include "host/record/soundtrack.h"
#include "host/record/yuv.h"
#include "host/settings.h"
#include "pc/clock.h"
#include "pc/dos.h"

namespace host::record {

namespace {

namespace fs = std::filesystem;

// About a second of the closing screen.
constexpr int64_t ClosingFrames = 70;
// The progress line is redrawn at most this often (host time).
constexpr auto ProgressInterval = std::chrono::milliseconds(200);

// A frame kept until ffmpeg can start. Text frames, the usual ones before the sound starts, are
// kept small.
struct HeldFrame {
    std::unique_ptr<pc::VisibleFrame> whole;  // graphics and blank
    pc::FrameKind kind = pc::FrameKind::Text;
    int64_t frameNumber = 0;
    pc::VisibleText text;
};

struct Recorder {
    Options options;
    bool active = false;
    bool failed = false;
    std::string failure;

    int64_t firstFrame = -1;  // machine frame number of the recording's frame 0
    int64_t framesWritten = 0;
    std::unique_ptr<pc::VisibleFrame> scratch = std::make_unique<pc::VisibleFrame>();
    std::vector<HeldFrame> held;
    std::vector<uint8_t> lastPicture;  // video: the last frame's picture (yuv420p)
    png::IndexedFrame indexed;
    std::FILE* frameLog = nullptr;  // directory: frames.txt
    soundtrack::WavFile wav;        // directory: audio.wav
    int position = -1, row = -1;    // the music as last reported

    std::chrono::steady_clock::time_point lastProgress{};
    bool progressShown = false;

    // The frame directory, or the video file's: held open for the run, so that every file goes
    // into the one it was when the run started (a frame directory also locked, so that no other
    // run writes into it meanwhile), and seen at the end to be still the one its path names.
    files::Directory directory;
    // Video: the file's name in its directory, and the name ffmpeg writes it under until it has
    // finished it.
    std::string fileName, partName;
};

Recorder rec;
PngPool pool;

std::string FormatLength(double seconds) {
    const int64_t tenths = int64_t(seconds * 10 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

// The recording's path as the terminal may show it.
std::string Shown() { return ShownText(rec.options.path); }

constexpr const char* OutOfMemory = "out of memory";

void Fail(const std::string& why) {
    if (rec.failed) return;
    rec.failed = true;
    rec.failure = why;
    // The show has nothing left to do for anyone: it ends as if asked to (unless it was asked
    // already, whose exit status stands).
    if (!pc::QuitRequested()) pc::RequestQuit(1);
}

void WriteSound(const std::vector<int16_t>& samples) {
    if (samples.empty() || rec.failed) return;
    std::string error;
    const bool ok =
        rec.options.video ? ffmpeg::SendSound(samples, error) : rec.wav.Append(samples, error);
    if (!ok) Fail(error);
}

void LogFrame(int64_t index, int64_t machineTime) {
    if (!rec.frameLog) return;
    const int written =
        rec.position < 0
            ? std::fprintf(rec.frameLog, "%06lld %lld - -\n", static_cast<long long>(index),
                           static_cast<long long>(machineTime))
            : std::fprintf(rec.frameLog, "%06lld %lld %d %d\n", static_cast<long long>(index),
                           static_cast<long long>(machineTime), rec.position, rec.row);
    if (written < 0) Fail(Shown() + "/frames.txt: " + std::strerror(errno));
}

// Writes the frame as the recording's next one (null: the one before it once more).
void WriteFrame(const pc::VisibleFrame* frame, int64_t machineFrame) {
    if (rec.failed) return;
    if (soundtrack::OutOfMemory()) {
        Fail(OutOfMemory);
        return;
    }
    const int64_t index = rec.framesWritten;
    // The sound before this frame goes first: ffmpeg reads both pipes, and should never wait
    // for sound that is held back behind a picture.
    WriteSound(soundtrack::TakeBefore(pc::FrameStartTime(machineFrame)));
    if (rec.options.video) {
        if (frame) FrameToYuv(*frame, rec.lastPicture);
        std::string error;
        if (!ffmpeg::SendPicture(rec.lastPicture, error)) {
            Fail(error);
            return;
        }
    } else {
        if (frame) png::IndexFrame(*frame, rec.indexed);
        const std::string error = pool.Error();
        if (!error.empty()) {
            Fail(error);
            return;
        }
        char name[32];
        std::snprintf(name, sizeof name, "frame%06lld.png", static_cast<long long>(index));
        pool.Submit(name, rec.indexed);
    }
    LogFrame(index, pc::FrameStartTime(machineFrame));
    ++rec.framesWritten;
}

void Hold(const pc::VisibleFrame& frame) {
    HeldFrame h;
    h.kind = frame.kind;
    h.frameNumber = frame.frameNumber;
    if (frame.kind == pc::FrameKind::Text)
        h.text = frame.text;
    else
        h.whole = std::make_unique<pc::VisibleFrame>(frame);
    rec.held.push_back(std::move(h));
}

// Starts ffmpeg once the sound's format is known and hands it the frames kept meanwhile.
void StartVideoWhenReady(bool atEnd) {
    if (ffmpeg::Started() || rec.failed) return;
    int rate, channels;
    if (!soundtrack::Format(rate, channels, atEnd)) return;
    std::string error;
    if (!ffmpeg::Start(rec.fileName, rec.directory.path + "/" + rec.partName, rate, channels,
                       error)) {
        Fail(error);
        return;
    }
    std::vector<HeldFrame> held = std::move(rec.held);
    rec.held.clear();
    int64_t expected = rec.firstFrame;
    for (HeldFrame& h : held) {
        const pc::VisibleFrame* f = h.whole.get();
        if (!f) {
            pc::VisibleFrame& s = *rec.scratch;
            s.kind = h.kind;
            s.frameNumber = h.frameNumber;
            s.text = h.text;
            f = &s;
        }
        for (; expected < h.frameNumber; ++expected) WriteFrame(nullptr, expected);
        WriteFrame(f, h.frameNumber);
        ++expected;
    }
}

// The terminal's width on standard error, 80 where it does not say.
int TerminalColumns() {
    const int columns = platform::ErrorColumns();
    return columns > 0 ? columns : 80;
}

void ShowProgress(int64_t machineTime, bool force) {
    if (!rec.options.progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - rec.lastProgress < ProgressInterval) return;
    rec.lastProgress = now;
    const int columns = TerminalColumns();
    std::string out;
    // The line starts on a line of its own. A full line of blanks leaves the cursor on the line
    // it was on when that was empty (the wrap waits for the next character), and takes it to the
    // next one when something stood before it; either way the return then comes to an empty line.
    if (!rec.progressShown) out.append(size_t(columns), ' ');
    out += "\r" +
           ProgressLine(rec.options.path, machineTime, rec.position, rec.row,
                        rec.framesWritten + int64_t(rec.held.size()), columns) +
           "\x1b[K";
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    rec.progressShown = true;
}

void ClearProgress() {
    if (!rec.progressShown) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    rec.progressShown = false;
}

// Closes frames.txt and audio.wav; the first failure, empty if none.
std::string CloseFiles() {
    std::string error;
    if (rec.frameLog && std::fclose(rec.frameLog) != 0)
        error = Shown() + "/frames.txt: " + std::strerror(errno);
    rec.frameLog = nullptr;
    std::string why;
    if (!rec.wav.Close(why) && error.empty()) error = why;
    return error;
}

bool IsFrameFile(const std::string& name) {
    if (name.size() != 15 || name.compare(0, 5, "frame") != 0 || name.compare(11, 4, ".png") != 0)
        return false;
    return std::all_of(name.begin() + 5, name.begin() + 11,
                       [](char c) { return c >= '0' && c <= '9'; });
}

// "dir" and "name" of a path ("." for a bare name).
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
    size_t slash = path.size();
    while (slash > 0 && !files::IsSeparator(path[slash - 1])) --slash;
    if (slash == 0) {
        dir = ".";
        name = path;
        return;
    }
    name = path.substr(slash);
    size_t end = slash - 1;
    while (end > 0 && files::IsSeparator(path[end - 1])) --end;
    // The root keeps its separator, and so does a drive's on Windows ("C:\" is the folder, "C:"
    // the drive's current one).
    const bool drive = files::IsSeparator('\\') && end == 2 && path[1] == ':';
    if (end == 0 || drive) ++end;
    dir = path.substr(0, end);
}

// Opens the directory the recording goes into and notes which one it is; false with the line.
bool OpenDirectory(const std::string& path, std::string& error) {
    int why = 0;
    if (!files::OpenDirectory(path, rec.directory, why)) {
        error = "quorvane: cannot record to " + Shown() + ": " + ShownText(path) + ": " +
                std::strerror(why);
        return false;
    }
    return true;
}

// A video is written under a name of its own beside the file, made here so that a directory that
// takes no new file is found out before anything starts. Two runs recording to one file each
// write their own, and the one that ends last puts its file in place.
bool StartVideo(std::string& error) {
    if (ffmpeg::Locate().empty()) {
        error = "quorvane: recording to " + Shown() +
                " needs the ffmpeg command, which is not installed";
        return false;
    }
    // A symbolic link stays one: the file it names is the one replaced.
    std::string target = rec.options.path;
    if (files::LinkStatusOf(target).link) {
        int why = 0;
        if (!files::RealPath(rec.options.path, target, why)) {
            error = "quorvane: cannot record to " + Shown() + ": " + std::strerror(why);
            return false;
        }
    }
    std::string dir;
    SplitPath(target, dir, rec.fileName);
    if (!OpenDirectory(dir, error)) return false;
    const std::string stem = "." + rec.fileName.substr(0, 200) + "." + std::to_string(files::ProcessId());
    for (int n = 0;; ++n) {
        const std::string name = stem + (n ? "-" + std::to_string(n) : "") + ".part";
        const int fd = files::OpenIn(rec.directory, name, files::Opening::New);
        if (fd >= 0) {
            files::Close(fd);
            rec.partName = name;
            return true;
        }
        if (errno != EEXIST || n == 99) {
            error = "quorvane: cannot record to " + Shown() + ": " + ShownText(dir) + ": " +
                    std::strerror(errno);
            return false;
        }
    }
}

// The directory is made if need be and locked for the run; frames left by an earlier recording
// in it are removed.
bool StartDirectory(std::string& error) {
    const std::string& path = rec.options.path;
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path)) {
        error = "quorvane: cannot make the directory " + Shown() + ": " +
                (ec ? ec.message() : "a file is in the way");
        return false;
    }
    if (!OpenDirectory(path, error)) return false;
    if (const int locked = files::LockDirectory(rec.directory); locked != 0) {
        error = locked == EWOULDBLOCK ? "quorvane: another run is recording to " + Shown()
                                      : "quorvane: cannot lock the directory " + Shown() + ": " +
                                            std::strerror(locked);
        return false;
    }
    // Frames left by a longer recording would read as part of this one.
    std::vector<std::string> names;
    if (int listed = 0; !files::ListNames(rec.directory, names, listed)) {
        error = "quorvane: cannot read the directory " + Shown() + ": " + std::strerror(listed);
        return false;
    }
    for (const std::string& name : names)
        if (IsFrameFile(name)) files::RemoveIn(rec.directory, name);
    std::string why;
    if (rec.wav.Open(rec.directory, "audio.wav", Shown() + "/audio.wav", why)) {
        // In binary: the same bytes on every system.
        const int fd = files::OpenIn(rec.directory, "frames.txt", files::Opening::Replace);
        rec.frameLog = fd >= 0 ? files::StreamOf(fd, "wb") : nullptr;
        if (!rec.frameLog && fd >= 0) files::Close(fd);
        if (!rec.frameLog ||
            std::fputs("# frame, machine time of its retrace in ns, the song position and "
                       "row last reported\n",
                       rec.frameLog) < 0)
            why = Shown() + "/frames.txt: " + std::strerror(errno);
    }
    if (!why.empty()) {
        error = "quorvane: cannot write " + why;
        return false;
    }
    if (!pool.Begin(rec.directory, Shown(), why)) {
        error = "quorvane: cannot record to " + Shown() + ": " + why;
        return false;
    }
    return true;
}

// Leaves what a recording holds: its files closed, its workers ended, a video's unfinished file
// removed, the directory let go.
void Abandon() {
    pool.End();
    CloseFiles();
    if (rec.directory.handle >= 0 && !rec.partName.empty())
        files::RemoveIn(rec.directory, rec.partName);
    files::CloseDirectory(rec.directory);
    rec.partName.clear();
}

// A run that ends on a path that never finished its recording (its exit handlers still run)
// leaves no worker running and no unfinished file behind.
struct AbandonAtExit {
    ~AbandonAtExit() { Abandon(); }
} abandonAtExit;

// Runs a step of the recorder; an allocation that fails in it fails the recording.
template <typename Step>
void Guarded(Step step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        Fail(OutOfMemory);
    }
}

}  // namespace

bool Start(const Options& options, std::string& error) {
    Abandon();
    soundtrack::Reset(false);
    rec = Recorder{};
    rec.options = options;
    bool started = false;
    try {
        started = options.video ? StartVideo(error) : StartDirectory(error);
    } catch (const std::bad_alloc&) {
        error = "quorvane: cannot record to " + Shown() + ": " + OutOfMemory;
    }
    if (!started) {
        Abandon();
        return false;
    }
    rec.active = true;
    soundtrack::Reset(true);
    return true;
}

bool Active() { return rec.active; }

void SetProgressLine(bool on) { rec.options.progress = on; }

namespace {

void TakeFrame(const pc::VisibleFrame& frame) {
    if (!rec.active || rec.failed) return;
    if (rec.firstFrame < 0) {
        rec.firstFrame = frame.frameNumber;
        soundtrack::SetOrigin(pc::FrameStartTime(frame.frameNumber));
    }
    if (rec.options.video && !ffmpeg::Started()) {
        StartVideoWhenReady(false);
        if (!ffmpeg::Started()) {
            Hold(frame);
            ShowProgress(frame.machineTime, false);
            return;
        }
    }
    const int64_t next = rec.firstFrame + rec.framesWritten;
    if (frame.frameNumber < next) return;
    for (int64_t missing = next; missing < frame.frameNumber; ++missing)
        WriteFrame(nullptr, missing);
    WriteFrame(&frame, frame.frameNumber);
    if (frame.kind == pc::FrameKind::Text)
        ClearProgress();  // the plain console may write the screen out: leave it the line
    else
        ShowProgress(frame.machineTime, false);
}

// Puts a finished video in its place, or removes the file of one that failed; then lets the
// directory go. Either kind fails when its directory is no longer the one its path names: what
// was written went into the one that was.
void PutInPlace() {
    if (rec.directory.handle < 0) return;
    if (!rec.failed && !files::StillNamed(rec.directory))
        Fail(ShownText(rec.directory.path) +
             " is no longer the directory the recording was started in");
    if (!rec.failed && !rec.partName.empty()) {
        // The file's data reach the disk before its name does, so that a crash afterwards never
        // leaves the name on a file cut short.
        const bool webm = Lower(rec.fileName).ends_with(".webm");
        const int fd = files::OpenIn(rec.directory, rec.partName,
                                     webm ? files::Opening::ReadWrite : files::Opening::Read);
        if (fd >= 0) {
            if (webm) ffmpeg::TagExactAspect(fd);
            files::Sync(fd);
            files::Close(fd);
        }
        if (const int why = files::RenameIn(rec.directory, rec.partName, rec.fileName); why == 0)
            rec.partName.clear();
        else
            Fail(std::string("it could not be put in place: ") + std::strerror(why));
    }
    Abandon();
}

}  // namespace

void AddFrame(const pc::VisibleFrame& frame) {
    Guarded([&] { TakeFrame(frame); });
}

void AddClosingScreen() {
    if (!rec.active || rec.failed || rec.firstFrame < 0) return;
    Guarded([] {
        auto screen = std::make_unique<pc::VisibleFrame>();
        pc::ReadOutFrame(*screen);
        // The screen changed after the last retrace; a monitor shows it from the next one.
        const int64_t first =
            std::max(pc::FrameNumberAt(pc::MachineTime()) + 1, rec.firstFrame + rec.framesWritten);
        for (int64_t n = first; n < first + ClosingFrames; ++n) {
            screen->frameNumber = n;
            screen->machineTime = pc::FrameStartTime(n);
            TakeFrame(*screen);
        }
    });
}

namespace {

void NoteMusicPosition(uint16_t songPosition, uint16_t row) {
    rec.position = songPosition;
    rec.row = row;
}

}  // namespace

const kit::MixObserver Observer{
    .OutputOpened = soundtrack::OutputOpened,
    .StreamStarted = soundtrack::StreamStarted,
    .Mixed = soundtrack::Mixed,
    .StreamStopped = soundtrack::StreamStopped,
    .PositionReported = NoteMusicPosition,
};

bool Finish(std::string& line, bool (*quitAsked)()) {
    if (!rec.active) return true;
    ffmpeg::WatchQuit(quitAsked);
    if (rec.options.video) Guarded([] { StartVideoWhenReady(true); });
    ClearProgress();
    const int64_t total = rec.framesWritten;
    if (!rec.failed && rec.firstFrame >= 0) {
        // The sound ends with the last frame: silence where the mix stopped short, and nothing
        // of what was mixed beyond.
        Guarded([&] {
            WriteSound(soundtrack::TakeAllBefore(pc::FrameStartTime(rec.firstFrame + total)));
        });
    }
    if (!rec.failed && soundtrack::OutOfMemory()) Fail(OutOfMemory);
    if (rec.options.video) {
        // ffmpeg's own account of what went wrong says more than a pipe that stopped.
        Guarded([] {
            std::string why;
            if (!ffmpeg::End(rec.failed, why)) {
                rec.failed = true;
                if (!why.empty()) rec.failure = why;
            }
        });
    } else {
        pool.End();
        const std::string error = pool.Error();
        if (!error.empty() && !rec.failed) {
            rec.failed = true;
            rec.failure = error;
        }
    }
    const std::string closeError = CloseFiles();
    if (!closeError.empty() && !rec.failed) {
        rec.failed = true;
        rec.failure = closeError;
    }
    PutInPlace();
    ffmpeg::WatchQuit(nullptr);
    soundtrack::Reset(false);
    rec.active = false;
    if (rec.failed) {
        line = "quorvane: the recording to " + Shown() + " failed: " + rec.failure;
        return false;
    }
    line = "Recorded " + Shown() + ": " + FormatLength(FramesToSeconds(total)) + " (" +
           std::to_string(total) + " frames at 70.086 a second" +
           (rec.options.video ? "" : ", audio.wav beside them") + ")";
    return true;
}

std::string ProgressLine(const std::string& path, int64_t machineTime, int position, int row,
                         int64_t frames, int columns) {
    char where[48] = "music not started";
    if (position >= 0) std::snprintf(where, sizeof where, "position %d row %2d", position, row);
    const std::string after = ": " + FormatLength(double(machineTime) / 1e9) + " machine time, " +
                              where + ", " + std::to_string(frames) + " frames";
    const std::string before = "Recording ";
    // A name is shown as it reads: a control character would move the cursor.
    std::string name = path;
    for (char& c : name)
        if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
    const size_t width = size_t(std::max(columns, 2) - 1);
    constexpr size_t ShortestName = 12;  // the ends of a name, with "..." between
    const size_t room =
        width > before.size() + after.size() ? width - before.size() - after.size() : 0;
    const size_t keep = std::max(room, std::min(name.size(), ShortestName));
    if (name.size() > keep) {
        // A third from the start, the rest from the end, where the file's own name is.
        const size_t head = (keep - 3) / 3, tail = keep - 3 - head;
        name = name.substr(0, head) + "..." + name.substr(name.size() - tail);
    }
    std::string line = before + name + after;
    if (line.size() > width) line.resize(width);
    return line;
}

double FramesToSeconds(int64_t frames) {
    return double(frames) * double(FrameRateDenominator) / double(FrameRateNumerator);
}

}  // namespace host::record
