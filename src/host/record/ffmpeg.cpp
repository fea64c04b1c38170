#include "host/record/ffmpeg.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "host/child.h"
#include "host/files.h"
#include "host/record/record.h"
#include "host/record/yuv.h"
#include "host/settings.h"
#include "pc/dos.h"

namespace host::record::ffmpeg {

namespace {

// ffmpeg takes the pictures and the sound from threads of its own as fast as it encodes, a frame
// in a few milliseconds: the longest it was seen to leave both pipes full is about a third of a
// second, while starting on a machine busy on every core. One that has taken nothing from either
// for this long, with something there to take, has stopped (SIGSTOP; or after SIGTERM or SIGINT,
// when it stops reading but does not end while its inputs are open; or stuck on a full disk) and
// will not go on by itself. Short enough that such a failure ends the show within 2 s.
constexpr auto StallDeadline = std::chrono::milliseconds(1500);
constexpr const char* StallText = "1.5 s";

// What went wrong in writing to ffmpeg, the first thing only.
enum class Trouble : uint8_t {
    None,
    Closed,   // a pipe was closed or failed: ffmpeg ended
    Stalled,  // ffmpeg took nothing for StallDeadline
    GaveUp,   // the show was asked to end while ffmpeg was not reading
};
std::atomic<Trouble> trouble{Trouble::None};
std::atomic<bool (*)()> quitWatch{nullptr};
// When ffmpeg last took some bytes (steady clock, nanoseconds).
std::atomic<int64_t> lastTaken{0};

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A quit asked for while the program ran, or since.
bool QuitAsked() {
    if (pc::QuitRequested()) return true;
    bool (*const asked)() = quitWatch.load();
    return asked && asked();
}

// When a wait on ffmpeg first saw the quit (steady clock, nanoseconds; -1: not yet). From then on
// every wait on ffmpeg together, writing the rest and its end, gets QuitPatienceMillis.
std::atomic<int64_t> quitSeenAt{-1};

bool QuitOverdue(int64_t now) {
    if (!QuitAsked()) return false;
    int64_t seen = -1;
    quitSeenAt.compare_exchange_strong(seen, now);
    return now - quitSeenAt.load() > QuitPatienceMillis * pc::NanosPerMilli;
}

void NoteTrouble(Trouble t) {
    Trouble none = Trouble::None;
    trouble.compare_exchange_strong(none, t);
}

// ffmpeg's input pipes: its descriptors 3 and 4.
constexpr int VideoPipe = 0, AudioPipe = 1;

// Writes to a pipe of ffmpeg's. A write never waits for longer than ffmpeg goes on taking what it
// is given: a quit asked for meanwhile is heard, and a stopped ffmpeg counts as failed after
// StallDeadline. False with the reason.
bool WriteAll(int pipe, const void* data, size_t size, std::string& error) {
    const auto* p = static_cast<const uint8_t*>(data);
    int64_t waitingSince = -1, quitSeen = -1;
    while (size > 0) {
        if (trouble.load() != Trouble::None) {
            error = "ffmpeg has stopped";
            return false;
        }
        if (QuitOverdue(Now())) {
            error = "ffmpeg had not taken the rest when the program was asked to end";
            NoteTrouble(Trouble::GaveUp);
            return false;
        }
        const int64_t before = Now();
        size_t taken = 0;
        int why = 0;
        const child::Sent sent =
            child::Send(pipe, p, size, std::chrono::milliseconds(100), taken, why);
        if (sent == child::Sent::Some) {
            p += taken;
            size -= taken;
            lastTaken.store(Now());
            continue;
        }
        if (sent == child::Sent::Closed) {
            error = std::strerror(why);
            NoteTrouble(Trouble::Closed);
            return false;
        }
        if (waitingSince < 0) waitingSince = before;
        const int64_t now = Now();
        if (QuitAsked()) {
            if (quitSeen < 0) quitSeen = now;
            if (now - quitSeen > 250 * pc::NanosPerMilli) {
                error = "ffmpeg was not reading when the show was asked to end";
                NoteTrouble(Trouble::GaveUp);
                return false;
            }
        }
        const int64_t idleSince = std::max(waitingSince, lastTaken.load());
        if (now - idleSince > std::chrono::nanoseconds(StallDeadline).count()) {
            error = std::string("ffmpeg took nothing for ") + StallText;
            NoteTrouble(Trouble::Stalled);
            return false;
        }
    }
    return true;
}

// The pictures go to ffmpeg from a thread of their own. ffmpeg reads its two pipes in turn while
// it starts; were a picture's write to wait on the program thread, the sound it waits for would
// never come. A few frames queued let the sound run ahead.
class VideoWriter {
  public:
    // False with the reason when the thread cannot be made.
    bool Begin(int pipe, std::string& why) {
        output = pipe;
        stop = false;
        error.clear();
        try {
            thread = std::thread([this] { Work(); });
        } catch (const std::system_error& e) {
            why = e.code().message();
            return false;
        }
        return true;
    }
    // A writer still running when the process ends (an exit on an unexpected path) gives up what
    // it holds rather than leave a thread behind on a queue that is going away.
    ~VideoWriter() {
        NoteTrouble(Trouble::GaveUp);
        End();
    }
    // False with the reason once writing failed.
    bool Submit(const std::vector<uint8_t>& picture, std::string& why) {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return queue.size() < QueuedFrames || !error.empty() || stop; });
        if (!error.empty() || stop) {
            why = error.empty() ? "the writer has ended" : error;
            return false;
        }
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
            room.notify_all();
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
            std::string why;
            const bool ok = WriteAll(output, picture.data(), picture.size(), why);
            lock.lock();
            queue.pop_front();
            room.notify_one();
            if (!ok) {
                error = why;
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

// ffmpeg was started and has not been waited for yet.
bool running = false;
VideoWriter videoWriter;

}  // namespace

std::string Locate() { return child::Locate("ffmpeg"); }

// The last line ffmpeg wrote, for a failure message.
std::string LastLine() {
    std::string last, line;
    for (const char c : child::Output()) {
        if (c == '\n') {
            if (!line.empty()) last = line;
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    if (!line.empty()) last = line;
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.pop_back();
    return last;
}

std::vector<std::string> Arguments(const std::string& target, const std::string& output, int rate,
                                   int channels) {
    const std::string lower = Lower(target);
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
    // The format is said, as the file ffmpeg writes is not yet under its name.
    if (lower.ends_with(".webm")) {
        // VP9's quickest real-time mode, speed 9 (-cpu-used stops at 8), at constant quality 30:
        // about 42 dB PSNR against the picture. 640 columns allow two tiles, one a thread.
        // clang-format off
        add({"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-deadline", "realtime", "-speed", "9",
             "-row-mt", "1", "-tile-columns", "1", "-crf", "30", "-b:v", "0",
             "-c:a", "libopus", "-b:a", "160k", "-f", "webm",
             // Without check sums in its header the display size can be put right afterwards.
             "-write_crc32", "0"});
        // clang-format on
    } else {
        // The colour cycling changes every pixel of the tunnel on every frame, which leaves the
        // encoder's motion search little to find: its quickest preset keeps well ahead of the
        // show on two cores, and a low constant quality keeps the picture clean.
        add({"-c:v", "libx264", "-preset", "ultrafast", "-crf", "20", "-pix_fmt", "yuv420p"});
        if (lower.ends_with(".mkv"))
            add({"-c:a", "flac", "-f", "matroska"});  // lossless: the mix as the kit made it
        else
            add({"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"});
    }
    // The name is the user's: "file:" keeps ffmpeg from reading it as an option (a leading "-")
    // or as another protocol ("http:", "pipe:"), so it only ever names a local file.
    args.push_back("file:" + output);
    return args;
}

bool Start(const std::string& target, const std::string& output, int rate, int channels,
           std::string& error) {
    trouble.store(Trouble::None);
    quitSeenAt.store(-1);
    lastTaken.store(Now());
    const std::vector<std::string> args = Arguments(target, output, rate, channels);
    if (!child::Start(Locate(), args, {1 << 20, 1 << 18}, error)) return false;
    running = true;
    std::string why;
    if (!videoWriter.Begin(VideoPipe, why)) {
        // Its pipes closed, ffmpeg ends by itself: waited for in End.
        error = "cannot start the thread that feeds ffmpeg: " + why;
        NoteTrouble(Trouble::GaveUp);
        return false;
    }
    return true;
}

bool Started() { return running; }

void WatchQuit(bool (*quitAsked)()) { quitWatch.store(quitAsked); }

bool SendPicture(const std::vector<uint8_t>& picture, std::string& error) {
    std::string why;
    if (videoWriter.Submit(picture, why)) return true;
    error = "ffmpeg stopped reading the picture (" + why + ")";
    return false;
}

bool SendSound(const std::vector<int16_t>& samples, std::string& error) {
    std::string why;
    if (!running || WriteAll(AudioPipe, samples.data(), samples.size() * 2, why)) return true;
    error = "ffmpeg stopped reading the sound (" + why + ")";
    return false;
}

// Closes the pipes and waits for ffmpeg; false when it did not end well.
bool End(bool failed, std::string& error) {
    // The sound ends first, so that ffmpeg takes the rest of the pictures without waiting. What is
    // still on its way into a pipe gets as long as a write would, less once a quit is asked.
    const auto closing = QuitAsked() ? std::chrono::milliseconds(250) : StallDeadline;
    int closeError = child::CloseInput(AudioPipe, closing);
    videoWriter.End();
    if (const int why = child::CloseInput(VideoPipe, closing); why != 0) closeError = why;
    if (!running) {
        child::Release();
        return false;
    }
    // With its pipes closed ffmpeg finishes the file and ends. A file that has failed already is
    // not finished: ffmpeg is given a moment to end by itself (it may have ended already, and its
    // status is the reason), none if it has stopped taking anything, and is ended then.
    // A quit asked for cuts the wait to what is left of QuitPatience from when it was seen.
    const Trouble seen = trouble.load();
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration patience = std::chrono::milliseconds(120'000);
    if (failed || seen != Trouble::None) patience = std::chrono::milliseconds(500);
    if (seen == Trouble::Stalled) patience = std::chrono::milliseconds(0);
    child::Status status;
    bool killed = false, quit = false;
    std::optional<std::chrono::steady_clock::time_point> stoppedSince;
    for (;;) {
        status = child::Poll();
        const auto now = std::chrono::steady_clock::now();
        if (!quit && QuitAsked()) {
            quit = true;
            QuitOverdue(Now());
            const auto quitAt =
                std::chrono::steady_clock::time_point(std::chrono::nanoseconds(quitSeenAt.load()));
            patience =
                std::min(patience, quitAt - start + std::chrono::milliseconds(QuitPatienceMillis));
        }
        if (status.kind == child::Status::Stopped) {
            stoppedSince = now;
            continue;
        }
        if (status.kind == child::Status::Continued) {
            stoppedSince.reset();
            continue;
        }
        if (status.kind != child::Status::Running) break;
        const bool stalled = stoppedSince && now - *stoppedSince > StallDeadline;
        if (stalled || now - start > patience) {
            if (stalled) NoteTrouble(Trouble::Stalled);
            status = child::Kill();
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    running = false;
    const Trouble ended = trouble.load();
    const std::string line = LastLine();
    child::Release();
    if (status.kind == child::Status::Exited && status.code == 0 && ended == Trouble::None) {
        if (closeError == 0) return true;
        error = std::string("a pipe to ffmpeg did not close: ") + std::strerror(closeError);
        return false;
    }
    if (killed && ended == Trouble::None) {
        // Ended here only because the recording had failed for a reason of its own, which
        // stands; or it did not finish at all.
        if (!failed)
            error = quit ? "ffmpeg had not finished the file when the program was asked to end"
                         : "ffmpeg did not finish the file within two minutes and was ended";
        return false;
    }
    if (!line.empty()) {
        error = "ffmpeg: " + ShownText(line);
    } else if (ended == Trouble::Stalled) {
        error = std::string("ffmpeg took nothing for ") + StallText + " and was ended";
    } else if (ended == Trouble::GaveUp) {
        error = "ffmpeg had not taken the rest when the program was asked to end";
    } else if (status.kind == child::Status::Signalled) {
        error = "ffmpeg was ended by signal " + std::to_string(status.code) + " (" +
                child::SignalName(status.code) + ")";
    } else {
        error = "ffmpeg ended with status " + std::to_string(status.code);
    }
    return false;
}

bool TagExactAspect(int fd) {
    // WebM gives the display size in whole pixels, and ffmpeg writes it from the sample aspect:
    // 640 x 5 / 3 = 1066.67, rounded to 1067 x 800. The same two-byte elements can say 1600 x
    // 1200, the 4:3 of the picture exactly (and so 5:3 for each sample).
    constexpr uint8_t Width[] = {0x54, 0xB0, 0x82, 0x04, 0x2B};   // DisplayWidth 1067
    constexpr uint8_t Height[] = {0x54, 0xBA, 0x82, 0x03, 0x20};  // DisplayHeight 800
    constexpr uint8_t ExactWidth[] = {0x06, 0x40}, ExactHeight[] = {0x04, 0xB0};
    uint8_t head[4096];
    const int64_t n = files::ReadAt(fd, head, sizeof head, 0);
    if (n <= 0) return false;
    const auto find = [&](const uint8_t(&pattern)[5]) -> int64_t {
        for (int64_t i = 0; i + 5 <= n; ++i)
            if (std::memcmp(head + i, pattern, 5) == 0) return i;
        return -1;
    };
    const int64_t width = find(Width), height = find(Height);
    if (width < 0 || height < 0) return false;
    return files::WriteAt(fd, ExactWidth, 2, width + 3) &&
           files::WriteAt(fd, ExactHeight, 2, height + 3);
}

}  // namespace host::record::ffmpeg
