#include "host/record/record.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/record/png.h"
#include "host/render.h"
#include "pc/clock.h"
#include "pc/dos.h"

extern char** environ;

namespace host::record {

namespace {

namespace fs = std::filesystem;

// The picture handed to ffmpeg is already the encoder's own: yuv420p at the video's size, so
// that ffmpeg neither converts nor scales. Each Mode X pixel is a 2 x 2 block of luma with one
// chroma sample of its own, so its colour is exact; each text pixel is 1 x 2 of luma, and a pair
// of them shares a chroma sample.
constexpr size_t LumaBytes = size_t(VideoWidth) * VideoHeight;
constexpr int ChromaWidth = VideoWidth / 2, ChromaHeight = VideoHeight / 2;
constexpr size_t ChromaBytes = size_t(ChromaWidth) * ChromaHeight;
constexpr size_t PictureBytes = LumaBytes + 2 * ChromaBytes;
static_assert(ChromaWidth == pc::FrameWidth && ChromaHeight == pc::FrameHeight,
              "a chroma sample a Mode X pixel");
static_assert(TextPixelWidth == VideoWidth && 2 * TextPixelHeight == VideoHeight,
              "a text pixel as 1 x 2");
// Used when the recording ends before the kit ever opened its output.
constexpr int FallbackRate = 44'100, FallbackChannels = 2;
// The progress line is redrawn at most this often (host time).
constexpr auto ProgressInterval = std::chrono::milliseconds(200);

// A frame kept until ffmpeg can start. Text frames, the usual ones before the sound starts, are
// kept small.
struct HeldFrame {
    std::unique_ptr<pc::VisibleFrame> whole;  // graphics and blank
    pc::FrameKind kind = pc::FrameKind::Text;
    int64_t frameNumber = 0;
    std::array<pc::TextCell, pc::TextColumns * pc::TextRows> cells{};
    int cursorColumn = 1, cursorRow = 1;
    bool cursorVisible = false;
};

// Writes to a pipe of ffmpeg's. The pipes do not block, so that a quit asked for while ffmpeg
// has stopped reading is still heard; otherwise a write waits for ffmpeg as long as it takes.
bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, 250) == 0 && pc::QuitRequested()) {
            errno = ETIMEDOUT;
            return false;
        }
    }
    return true;
}

// Deflating a frame takes longer than the show takes to make it, so PNG files are made on
// worker threads while the program thread goes on; what a file holds does not depend on which
// thread made it or when.
class PngPool {
  public:
    void Begin() {
        const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        stop = false;
        error.clear();
        for (unsigned i = 0; i < n; ++i) workers.emplace_back([this] { Work(); });
    }
    // Queues a frame's file; waits while the queue is full, so memory stays bounded.
    void Submit(std::string path, const png::IndexedFrame& frame) {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return jobs.size() < 2 * workers.size(); });
        jobs.push_back({std::move(path), frame});
        work.notify_one();
    }
    // The first failure so far, empty if none.
    std::string Error() {
        std::lock_guard lock(mutex);
        return error;
    }
    // Writes what is queued and ends the workers.
    void End() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        work.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
    }

  private:
    struct Job {
        std::string path;
        png::IndexedFrame frame;
    };
    void Work() {
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stop || !jobs.empty(); });
            if (jobs.empty()) return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            room.notify_one();
            lock.unlock();
            std::string failure;
            const bool ok = png::WriteFile(job.path, png::EncodeFrame(job.frame), failure);
            lock.lock();
            if (!ok && error.empty()) error = failure;
        }
    }
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable work, room;
    std::deque<Job> jobs;
    bool stop = false;
    std::string error;
};

// The pictures go to ffmpeg from a thread of their own. ffmpeg reads its two pipes in turn while
// it starts; were a picture's write to wait on the program thread, the sound it waits for would
// never come. A few frames queued let the sound run ahead.
class VideoWriter {
  public:
    void Begin(int fd) {
        output = fd;
        stop = false;
        error.clear();
        thread = std::thread([this] { Work(); });
    }
    // False once writing failed.
    bool Submit(const std::vector<uint8_t>& picture) {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return queue.size() < QueuedFrames || !error.empty(); });
        if (!error.empty()) return false;
        queue.push_back(picture);
        work.notify_one();
        return true;
    }
    // Writes what is queued and ends the thread; the first failure, empty if none.
    std::string End() {
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            work.notify_all();
            thread.join();
        }
        return error;
    }

  private:
    static constexpr size_t QueuedFrames = 8;
    void Work() {
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stop || !queue.empty(); });
            if (queue.empty()) return;
            std::vector<uint8_t> picture = std::move(queue.front());
            lock.unlock();
            const bool ok = WriteAll(output, picture.data(), picture.size());
            const int savedErrno = errno;
            lock.lock();
            queue.pop_front();
            room.notify_one();
            if (!ok) {
                error = std::strerror(savedErrno);
                queue.clear();
                room.notify_all();
                return;
            }
        }
    }
    int output = -1;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable work, room;
    std::deque<std::vector<uint8_t>> queue;
    bool stop = false;
    std::string error;
};

struct Recorder {
    Options options;
    bool active = false;
    bool failed = false;
    std::string failure;

    // Frames.
    int64_t firstFrame = -1;  // machine frame number of the recording's frame 0
    int64_t origin = 0;       // its retrace: time 0 of the recording
    int64_t framesWritten = 0;
    std::unique_ptr<pc::VisibleFrame> scratch = std::make_unique<pc::VisibleFrame>();
    std::vector<HeldFrame> held;
    std::vector<uint8_t> lastPipe;   // video: the last frame's picture (yuv420p)
    std::vector<uint32_t> rendered;  // video: a text frame as drawn
    png::IndexedFrame indexed;
    std::FILE* frameLog = nullptr;  // directory: frames.txt
    int position = -1, row = -1;    // the music as last reported

    // Video.
    pid_t child = -1;
    int videoFd = -1, audioFd = -1;
    std::FILE* childLog = nullptr;  // ffmpeg's standard error

    // Directory.
    std::FILE* wav = nullptr;

    // Sound (under soundMutex: the real clock mixes on the audio thread).
    int rate = 0, channels = 0;  // the recording's format, 0 until the kit opens its output
    int64_t soundOut = 0;        // sample frames written to the file or ffmpeg
    std::vector<int16_t> sound;  // sample frames from soundOut on, not yet written
    bool streamOpen = false;
    int64_t streamStart = 0;  // machine time of the stream's sample frame 0
    int64_t streamBase = 0;   // its place in the recording

    std::chrono::steady_clock::time_point lastProgress{};
    bool progressShown = false;
};

Recorder rec;
std::mutex soundMutex;
PngPool pool;
VideoWriter videoWriter;

// The recording's sample frame at machine time t (rounded to the nearest).
int64_t SampleAt(int64_t t, int rate) {
    const int64_t since = t - rec.origin;
    const int64_t whole = since / pc::NanosPerSecond, part = since % pc::NanosPerSecond;
    return whole * rate + (part * rate + pc::NanosPerSecond / 2) / pc::NanosPerSecond;
}

std::string FormatLength(double seconds) {
    const int64_t tenths = int64_t(seconds * 10 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

void Fail(const std::string& why) {
    if (rec.failed) return;
    rec.failed = true;
    rec.failure = why;
    // The show has nothing left to do for anyone: it ends as if asked to.
    pc::RequestQuit(1);
}

// ---- ffmpeg -------------------------------------------------------------------------------------

// The last line ffmpeg wrote, for a failure message.
std::string ChildLogTail() {
    if (!rec.childLog) return "";
    std::fflush(rec.childLog);
    std::rewind(rec.childLog);
    std::string last, line;
    int c;
    while ((c = std::fgetc(rec.childLog)) != EOF) {
        if (c == '\n') {
            if (!line.empty()) last = line;
            line.clear();
        } else if (c != '\r') {
            line.push_back(char(c));
        }
    }
    if (!line.empty()) last = line;
    return last;
}

std::vector<std::string> FfmpegArguments(int rate, int channels) {
    const std::string path = rec.options.path;
    std::string lower = path;
    for (char& c : lower) c = char(std::tolower(uint8_t(c)));
    const auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return lower.size() >= n && lower.compare(lower.size() - n, n, tail) == 0;
    };
    char size[32], fps[48];
    std::snprintf(size, sizeof size, "%dx%d", VideoWidth, VideoHeight);
    std::snprintf(fps, sizeof fps, "%lld/%lld", static_cast<long long>(FrameRateNumerator),
                  static_cast<long long>(FrameRateDenominator));
    // clang-format off
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        // Both inputs say what they are: ffmpeg must not read ahead in one to find out while the
        // other waits, which would stop both pipes.
        "-probesize", "32", "-analyzeduration", "0", "-thread_queue_size", "64",
        // The picture's colours are BT.601 in the limited range: said of the input and of the
        // stream, so that nothing converts them and players do not guess.
        "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-framerate", fps,
        "-colorspace", "smpte170m", "-color_range", "tv", "-i", "pipe:3",
        "-probesize", "32", "-analyzeduration", "0", "-thread_queue_size", "256",
        "-f", "s16le", "-ar", std::to_string(rate), "-ac", std::to_string(channels), "-i", "pipe:4",
        "-map", "0:v", "-map", "1:a", "-vf", "setsar=5/3", "-map_metadata", "-1",
        "-colorspace", "smpte170m", "-color_range", "tv",
        "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
    };
    // clang-format on
    const auto add = [&](std::initializer_list<const char*> more) {
        for (const char* a : more) args.emplace_back(a);
    };
    if (endsWith(".webm")) {
        add({"-c:v",      "libvpx-vp9", "-pix_fmt", "yuv420p", "-deadline",     "realtime",
             "-cpu-used", "8",          "-row-mt",  "1",       "-tile-columns", "2",
             "-crf",      "30",         "-b:v",     "0",       "-c:a",          "libopus",
             "-b:a",      "160k"});
    } else {
        // The colour cycling changes every pixel of the tunnel on every frame, which leaves the
        // encoder's motion search little to find: its quickest preset keeps well ahead of the
        // show on two cores, and a low constant quality keeps the picture clean.
        add({"-c:v", "libx264", "-preset", "ultrafast", "-crf", "20", "-pix_fmt", "yuv420p"});
        if (endsWith(".mkv"))
            add({"-c:a", "flac"});  // lossless: the mix as the kit made it
        else
            add({"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"});
    }
    // The name is the user's: "file:" keeps ffmpeg from reading it as an option (a leading "-")
    // or as another protocol ("http:", "pipe:"), so it only ever names a local file.
    args.push_back("file:" + path);
    return args;
}

// A pipe whose ends sit above the standard descriptors, both closed on exec.
bool MakePipe(int fds[2], int size) {
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        fds[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
        close(raw[i]);
    }
    if (fds[0] < 0 || fds[1] < 0) return false;
    fcntl(fds[1], F_SETPIPE_SZ, size);  // a larger buffer smooths the hand-over; not needed
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    return true;
}

bool StartFfmpeg(int rate, int channels) {
    int video[2], audio[2];
    if (!MakePipe(video, 1 << 20) || !MakePipe(audio, 1 << 18)) {
        Fail(std::string("cannot make a pipe for ffmpeg: ") + std::strerror(errno));
        return false;
    }
    rec.childLog = std::tmpfile();
    if (rec.childLog) fcntl(fileno(rec.childLog), F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (rec.childLog) posix_spawn_file_actions_adddup2(&actions, fileno(rec.childLog), 2);
    posix_spawn_file_actions_adddup2(&actions, video[0], 3);
    posix_spawn_file_actions_adddup2(&actions, audio[0], 4);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that Ctrl-C in the terminal (a key press for the show) does not
    // cut the file short; default signals and an open mask, whatever this thread had.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::vector<std::string> args = FfmpegArguments(rate, channels);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int error = posix_spawnp(&rec.child, "ffmpeg", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(video[0]);
    close(audio[0]);
    rec.videoFd = video[1];
    rec.audioFd = audio[1];
    videoWriter.Begin(rec.videoFd);
    if (error != 0) {
        rec.child = -1;
        Fail(std::string("cannot start ffmpeg: ") + std::strerror(error));
        return false;
    }
    return true;
}

// Closes the pipes and waits for ffmpeg; false when it did not end well.
bool EndFfmpeg() {
    // The sound ends first, so that ffmpeg takes the rest of the pictures without waiting.
    if (rec.audioFd >= 0) close(rec.audioFd);
    const std::string videoError = videoWriter.End();
    if (!videoError.empty() && !rec.failed) {
        rec.failed = true;
        rec.failure = "ffmpeg stopped reading the picture (" + videoError + "): " + ChildLogTail();
    }
    if (rec.videoFd >= 0) close(rec.videoFd);
    rec.videoFd = rec.audioFd = -1;
    if (rec.child < 0) return false;
    // With its pipes closed ffmpeg finishes the file and ends. One that does not (it stopped
    // reading) is not left behind.
    const auto start = std::chrono::steady_clock::now();
    const auto patience = rec.failed ? std::chrono::seconds(5) : std::chrono::seconds(120);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(rec.child, &status, WNOHANG);
        if (done == rec.child || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() - start > patience) {
            kill(rec.child, SIGKILL);
            while (waitpid(rec.child, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    rec.child = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::string why = ChildLogTail();
    if (why.empty())
        why = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                  : "exit status " + std::to_string(WEXITSTATUS(status));
    rec.failed = true;
    if (rec.failure.empty()) rec.failure = "ffmpeg failed: " + why;
    return false;
}

// ---- Sound -------------------------------------------------------------------------------------

// Makes the pending sound reach sample frame `end` (silence where nothing was mixed).
void GrowSound(int64_t end) {
    const int64_t have = rec.soundOut + int64_t(rec.sound.size()) / rec.channels;
    if (end > have) rec.sound.resize(size_t((end - rec.soundOut) * rec.channels), 0);
}

// Takes the sound up to sample frame `end` out of the pending buffer (under soundMutex).
// Silence is known up to `end` when no stream plays, and up to the start of the one that does.
std::vector<int16_t> TakeSound(int64_t end, bool silenceIfMissing) {
    if (rec.channels == 0) return {};
    GrowSound(silenceIfMissing ? end : std::min(end, rec.streamBase));
    const int64_t have = int64_t(rec.sound.size()) / rec.channels;
    const int64_t n = std::clamp<int64_t>(end - rec.soundOut, 0, have);
    std::vector<int16_t> out(rec.sound.begin(), rec.sound.begin() + n * rec.channels);
    rec.sound.erase(rec.sound.begin(), rec.sound.begin() + n * rec.channels);
    rec.soundOut += n;
    return out;
}

void WriteSound(const std::vector<int16_t>& samples) {
    if (samples.empty() || rec.failed) return;
    if (rec.options.video) {
        if (rec.audioFd >= 0 && !WriteAll(rec.audioFd, samples.data(), samples.size() * 2))
            Fail("ffmpeg stopped reading the sound: " + ChildLogTail());
    } else if (rec.wav &&
               std::fwrite(samples.data(), 2, samples.size(), rec.wav) != samples.size()) {
        Fail(rec.options.path + "/audio.wav: " + std::strerror(errno));
    }
}

// Writes the sound that belongs before the retrace of machine frame `frame`, as far as it is
// mixed (or known to be silent).
void FlushSoundBefore(int64_t frame) {
    std::vector<int16_t> out;
    {
        std::lock_guard lock(soundMutex);
        if (rec.channels == 0) return;
        out = TakeSound(SampleAt(pc::FrameStartTime(frame), rec.rate), !rec.streamOpen);
    }
    WriteSound(out);
}

void WriteWavHeader(int64_t frames) {
    const int rate = rec.rate ? rec.rate : FallbackRate;
    const int channels = rec.channels ? rec.channels : FallbackChannels;
    const uint32_t data = uint32_t(frames * channels * 2);
    uint8_t h[44];
    const auto put = [&](int at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(h, "RIFF", 4);
    put(4, 36 + data, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, uint32_t(channels), 2);
    put(24, uint32_t(rate), 4);
    put(28, uint32_t(rate * channels * 2), 4);
    put(32, uint32_t(channels * 2), 2);
    put(34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    put(40, data, 4);
    std::fseek(rec.wav, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, rec.wav);
    std::fseek(rec.wav, 0, SEEK_END);
}

// ---- Frames ------------------------------------------------------------------------------------

// An 8-bit RGB colour as the encoder's samples: BT.601 in the limited range, worked out in full
// precision and rounded once. The chroma is kept unrounded, for text pixels to share it.
struct Ycc {
    uint8_t y;
    double cb, cr;
};

Ycc ToYcc(uint32_t rgb) {
    const double r = double((rgb >> 16) & 0xFF), g = double((rgb >> 8) & 0xFF),
                 b = double(rgb & 0xFF);
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    return {uint8_t(std::lround(16 + 219 * luma / 255)), 128 + 224 * (b - luma) / (1.772 * 255),
            128 + 224 * (r - luma) / (1.402 * 255)};
}

uint8_t Sample(double v) { return uint8_t(std::clamp<long>(std::lround(v), 0, 255)); }

// Mode X: each pixel's luma twice across (a 16-bit pair) on two lines, its chroma once.
void GraphicsToYuv(const pc::VisibleFrame& frame, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    std::array<uint16_t, 256> lumaPair;
    std::array<uint8_t, 256> cbOf, crOf;
    for (size_t i = 0; i < 256; ++i) {
        const Ycc c = ToYcc(pc::DacEntryRgb(frame.dac, i));
        lumaPair[i] = uint16_t(c.y | c.y << 8);
        cbOf[i] = Sample(c.cb);
        crOf[i] = Sample(c.cr);
    }
    const int repeat = std::max(1, frame.lineRepeat);
    constexpr int BytesPerLine = pc::FrameWidth / 4;
    for (int y = 0; y < pc::FrameHeight; ++y) {
        uint8_t* top = luma + size_t(2 * y) * VideoWidth;
        uint8_t* cbRow = cb + size_t(y) * ChromaWidth;
        uint8_t* crRow = cr + size_t(y) * ChromaWidth;
        if (y % repeat != 0) {
            std::memcpy(top, top - 2 * VideoWidth, 2 * size_t(VideoWidth));
            std::memcpy(cbRow, cbRow - ChromaWidth, ChromaWidth);
            std::memcpy(crRow, crRow - ChromaWidth, ChromaWidth);
            continue;
        }
        // Mode X: pixel x lives in plane x & 3 at byte x / 4 of its line.
        const size_t base = size_t(y / repeat) * BytesPerLine;
        const uint8_t* planes[4] = {frame.planes[0].data() + base, frame.planes[1].data() + base,
                                    frame.planes[2].data() + base, frame.planes[3].data() + base};
        for (int i = 0; i < BytesPerLine; ++i)
            for (int p = 0; p < 4; ++p) {
                const uint8_t index = planes[p][i];
                const int x = 4 * i + p;
                std::memcpy(top + 2 * x, &lumaPair[index], 2);
                cbRow[x] = cbOf[index];
                crRow[x] = crOf[index];
            }
        std::memcpy(top + VideoWidth, top, VideoWidth);
    }
}

// Text, 640 x 400 as drawn: each pixel's luma on two lines, each pair's chroma their mean.
void TextToYuv(const std::vector<uint32_t>& argb, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    uint32_t lastLeft = 0, lastRight = 0;
    uint8_t yLeft = 0, yRight = 0, cbPair = 0, crPair = 0;
    bool known = false;
    for (int y = 0; y < TextPixelHeight; ++y) {
        const uint32_t* in = argb.data() + size_t(y) * TextPixelWidth;
        uint8_t* top = luma + size_t(2 * y) * VideoWidth;
        for (int x = 0; x < ChromaWidth; ++x) {
            const uint32_t left = in[2 * x] & 0xFFFFFF, right = in[2 * x + 1] & 0xFFFFFF;
            // The screen is long runs of a few colours: work a pair out only when it changes.
            if (!known || left != lastLeft || right != lastRight) {
                const Ycc a = ToYcc(left), b = ToYcc(right);
                yLeft = a.y;
                yRight = b.y;
                cbPair = Sample((a.cb + b.cb) / 2);
                crPair = Sample((a.cr + b.cr) / 2);
                lastLeft = left;
                lastRight = right;
                known = true;
            }
            top[2 * x] = yLeft;
            top[2 * x + 1] = yRight;
            cb[size_t(y) * ChromaWidth + size_t(x)] = cbPair;
            cr[size_t(y) * ChromaWidth + size_t(x)] = crPair;
        }
        std::memcpy(top + VideoWidth, top, VideoWidth);
    }
}

void RenderForPipe(const pc::VisibleFrame& frame) {
    rec.lastPipe.resize(PictureBytes);
    uint8_t* luma = rec.lastPipe.data();
    uint8_t* cb = luma + LumaBytes;
    uint8_t* cr = cb + ChromaBytes;
    switch (frame.kind) {
        case pc::FrameKind::Graphics: GraphicsToYuv(frame, luma, cb, cr); break;
        case pc::FrameKind::Blank:
            // Black: the lowest luma of the range, no colour.
            std::memset(luma, 16, LumaBytes);
            std::memset(cb, 128, 2 * ChromaBytes);
            break;
        case pc::FrameKind::Text: {
            int width = 0, height = 0;
            RenderFrame(frame, rec.rendered, width, height);
            TextToYuv(rec.rendered, luma, cb, cr);
            break;
        }
    }
}

void LogFrame(int64_t index, int64_t machineTime) {
    if (!rec.frameLog) return;
    if (rec.position < 0)
        std::fprintf(rec.frameLog, "%06lld %lld - -\n", static_cast<long long>(index),
                     static_cast<long long>(machineTime));
    else
        std::fprintf(rec.frameLog, "%06lld %lld %d %d\n", static_cast<long long>(index),
                     static_cast<long long>(machineTime), rec.position, rec.row);
}

// Writes the frame as the recording's next one (null: the one before it once more).
void WriteFrame(const pc::VisibleFrame* frame, int64_t machineFrame) {
    if (rec.failed) return;
    const int64_t index = rec.framesWritten;
    // The sound before this frame goes first: ffmpeg reads both pipes, and should never wait
    // for sound that is held back behind a picture.
    FlushSoundBefore(machineFrame);
    if (rec.options.video) {
        if (frame) RenderForPipe(*frame);
        if (!videoWriter.Submit(rec.lastPipe)) {
            Fail("ffmpeg stopped reading the picture: " + ChildLogTail());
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
        std::snprintf(name, sizeof name, "/frame%06lld.png", static_cast<long long>(index));
        pool.Submit(rec.options.path + name, rec.indexed);
    }
    LogFrame(index, pc::FrameStartTime(machineFrame));
    ++rec.framesWritten;
}

void Hold(const pc::VisibleFrame& frame) {
    HeldFrame h;
    h.kind = frame.kind;
    h.frameNumber = frame.frameNumber;
    if (frame.kind == pc::FrameKind::Text) {
        h.cells = frame.cells;
        h.cursorColumn = frame.cursorColumn;
        h.cursorRow = frame.cursorRow;
        h.cursorVisible = frame.cursorVisible;
    } else {
        h.whole = std::make_unique<pc::VisibleFrame>(frame);
    }
    rec.held.push_back(std::move(h));
}

// Starts ffmpeg once the sound's format is known and hands it the frames kept meanwhile.
void StartVideoWhenReady(bool atEnd) {
    if (rec.child >= 0 || rec.failed) return;
    int rate, channels;
    {
        std::lock_guard lock(soundMutex);
        if (rec.channels == 0 && atEnd) {
            rec.rate = FallbackRate;
            rec.channels = FallbackChannels;
        }
        rate = rec.rate;
        channels = rec.channels;
    }
    if (channels == 0 || !StartFfmpeg(rate, channels)) return;
    std::vector<HeldFrame> held = std::move(rec.held);
    rec.held.clear();
    int64_t expected = rec.firstFrame;
    for (HeldFrame& h : held) {
        const pc::VisibleFrame* f = h.whole.get();
        if (!f) {
            pc::VisibleFrame& s = *rec.scratch;
            s.kind = h.kind;
            s.frameNumber = h.frameNumber;
            s.cells = h.cells;
            s.cursorColumn = h.cursorColumn;
            s.cursorRow = h.cursorRow;
            s.cursorVisible = h.cursorVisible;
            f = &s;
        }
        for (; expected < h.frameNumber; ++expected) WriteFrame(nullptr, expected);
        WriteFrame(f, h.frameNumber);
        ++expected;
    }
}

void ShowProgress(int64_t machineTime, bool force) {
    if (!rec.options.progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - rec.lastProgress < ProgressInterval) return;
    rec.lastProgress = now;
    char line[256];
    char where[48] = "music not started";
    if (rec.position >= 0)
        std::snprintf(where, sizeof where, "position %d row %2d", rec.position, rec.row);
    std::snprintf(line, sizeof line, "\rRecording %s: %s machine time, %s, %lld frames\x1b[K",
                  rec.options.path.c_str(), FormatLength(double(machineTime) / 1e9).c_str(), where,
                  static_cast<long long>(rec.framesWritten + int64_t(rec.held.size())));
    std::fputs(line, stderr);
    std::fflush(stderr);
    rec.progressShown = true;
}

void ClearProgress() {
    if (!rec.progressShown) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    rec.progressShown = false;
}

void CloseFiles() {
    if (rec.frameLog) std::fclose(rec.frameLog);
    if (rec.wav) std::fclose(rec.wav);
    if (rec.childLog) std::fclose(rec.childLog);
    rec.frameLog = rec.wav = rec.childLog = nullptr;
}

bool IsFrameFile(const std::string& name) {
    if (name.size() != 15 || name.compare(0, 5, "frame") != 0 || name.compare(11, 4, ".png") != 0)
        return false;
    return std::all_of(name.begin() + 5, name.begin() + 11,
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool FfmpegFound() {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = dirs.find(':', start);
        std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/ffmpeg";
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool Start(const Options& options, std::string& error) {
    CloseFiles();
    {
        std::lock_guard lock(soundMutex);
        rec = Recorder{};
    }
    rec.options = options;
    if (options.video) {
        if (!FfmpegFound()) {
            error = "quorvane: recording to " + options.path +
                    " needs the ffmpeg command, which is not installed";
            return false;
        }
    } else {
        std::error_code ec;
        fs::create_directories(options.path, ec);
        if (ec || !fs::is_directory(options.path)) {
            error = "quorvane: cannot make the directory " + options.path + ": " +
                    (ec ? ec.message() : "a file is in the way");
            return false;
        }
        // Frames left by a longer recording would read as part of this one.
        for (const fs::directory_entry& e : fs::directory_iterator(options.path, ec))
            if (IsFrameFile(e.path().filename().string())) fs::remove(e.path(), ec);
        const std::string wavPath = options.path + "/audio.wav";
        rec.wav = std::fopen(wavPath.c_str(), "wb");
        rec.frameLog = std::fopen((options.path + "/frames.txt").c_str(), "w");
        if (!rec.wav || !rec.frameLog) {
            error = "quorvane: cannot write in " + options.path + ": " + std::strerror(errno);
            CloseFiles();
            return false;
        }
        WriteWavHeader(0);
        pool.Begin();
        std::fputs(
            "# frame, machine time of its retrace in ns, the song position and row last "
            "reported\n",
            rec.frameLog);
    }
    rec.active = true;
    return true;
}

bool Active() { return rec.active; }

void SetProgressLine(bool on) { rec.options.progress = on; }

void AddFrame(const pc::VisibleFrame& frame) {
    if (!rec.active || rec.failed) return;
    if (rec.firstFrame < 0) {
        rec.firstFrame = frame.frameNumber;
        std::lock_guard lock(soundMutex);
        rec.origin = pc::FrameStartTime(frame.frameNumber);
        // A stream already playing keeps its place, now that time 0 is known.
        if (rec.streamOpen && rec.rate) rec.streamBase = SampleAt(rec.streamStart, rec.rate);
    }
    if (rec.options.video && rec.child < 0) {
        StartVideoWhenReady(false);
        if (rec.child < 0) {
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

namespace {

void MixOpened(int rate, int channels) {
    std::lock_guard lock(soundMutex);
    if (!rec.active || rec.channels) return;
    rec.rate = rate;
    rec.channels = channels;
}

void MixedSamples(int64_t streamStart, int64_t streamFrame, const int16_t* frames, size_t count,
                  int rate, int channels) {
    std::lock_guard lock(soundMutex);
    if (!rec.active || count == 0) return;
    if (rec.channels == 0) {
        rec.rate = rate;
        rec.channels = channels;
    }
    if (!rec.streamOpen || streamStart != rec.streamStart) {
        rec.streamOpen = true;
        rec.streamStart = streamStart;
        rec.streamBase = SampleAt(streamStart, rec.rate);
    }
    // The stream's sample frame i lands on the recording's frame streamBase + i (at another rate
    // or channel count than the recording's, the nearest sample is taken).
    const auto place = [&](int64_t i) { return rec.streamBase + i * rec.rate / rate; };
    const int64_t from = std::max(place(streamFrame), rec.soundOut);
    const int64_t to = place(streamFrame + int64_t(count));
    if (to <= from) return;
    GrowSound(to);
    for (int64_t j = from; j < to; ++j) {
        int64_t i = (j - rec.streamBase) * rate / rec.rate - streamFrame;
        i = std::clamp<int64_t>(i, 0, int64_t(count) - 1);
        const int16_t* in = frames + i * channels;
        int16_t* out = rec.sound.data() + (j - rec.soundOut) * rec.channels;
        if (channels == rec.channels) {
            std::memcpy(out, in, size_t(channels) * sizeof(int16_t));
        } else if (rec.channels == 1) {
            out[0] = int16_t((int32_t{in[0]} + in[1]) / 2);
        } else {
            out[0] = out[1] = in[0];
        }
    }
}

void MixStarted(int64_t streamStart) {
    std::lock_guard lock(soundMutex);
    if (!rec.active) return;
    rec.streamOpen = true;
    rec.streamStart = streamStart;
    rec.streamBase = SampleAt(streamStart, rec.rate ? rec.rate : FallbackRate);
}

void MixStopped() {
    std::lock_guard lock(soundMutex);
    rec.streamOpen = false;
}

void NoteMusicPosition(uint16_t songPosition, uint16_t row) {
    rec.position = songPosition;
    rec.row = row;
}

}  // namespace

const kit::MixObserver Observer{
    .OutputOpened = MixOpened,
    .StreamStarted = MixStarted,
    .Mixed = MixedSamples,
    .StreamStopped = MixStopped,
    .PositionReported = NoteMusicPosition,
};

bool Finish(std::string& line) {
    if (!rec.active) return true;
    if (rec.options.video) StartVideoWhenReady(true);
    ClearProgress();
    const int64_t total = rec.framesWritten;
    if (!rec.failed && rec.firstFrame >= 0) {
        // The sound ends with the last frame: silence where the mix stopped short, and nothing
        // of what was mixed beyond.
        std::vector<int16_t> out;
        {
            std::lock_guard lock(soundMutex);
            rec.streamOpen = false;
            out = TakeSound(SampleAt(pc::FrameStartTime(rec.firstFrame + total), rec.rate), true);
        }
        WriteSound(out);
    }
    if (rec.options.video) {
        EndFfmpeg();
    } else if (rec.wav) {
        pool.End();
        const std::string error = pool.Error();
        if (!error.empty() && !rec.failed) {
            rec.failed = true;
            rec.failure = error;
        }
        WriteWavHeader(rec.soundOut);
        if (std::fflush(rec.wav) != 0 && !rec.failed) {
            rec.failed = true;
            rec.failure = rec.options.path + "/audio.wav: " + std::strerror(errno);
        }
    }
    CloseFiles();
    rec.active = false;
    if (rec.failed) {
        line = "quorvane: the recording to " + rec.options.path + " failed: " + rec.failure;
        return false;
    }
    line = "Recorded " + rec.options.path + ": " + FormatLength(FramesToSeconds(total)) + " (" +
           std::to_string(total) + " frames at 70.086 a second" +
           (rec.options.video ? "" : ", audio.wav beside them") + ")";
    return true;
}

double FramesToSeconds(int64_t frames) {
    return double(frames) * double(FrameRateDenominator) / double(FrameRateNumerator);
}

}  // namespace host::record
