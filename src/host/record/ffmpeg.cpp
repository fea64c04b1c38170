#include "host/record/ffmpeg.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "host/record/record.h"
#include "host/record/yuv.h"
#include "host/settings.h"
#include "pc/dos.h"

extern char** environ;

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

// Writes to a pipe of ffmpeg's. The pipes do not block, so that a write never waits for longer
// than ffmpeg goes on taking what it is given: a quit asked for meanwhile is heard, and a stopped
// ffmpeg counts as failed after StallDeadline. False with the reason.
bool WriteAll(int fd, const void* data, size_t size, std::string& error) {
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
        const ssize_t n = write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= size_t(n);
            lastTaken.store(Now());
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            error = std::strerror(errno);
            NoteTrouble(Trouble::Closed);
            return false;
        }
        if (waitingSince < 0) waitingSince = Now();
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, 100) != 0) continue;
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
    bool Begin(int fd, std::string& why) {
        output = fd;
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

pid_t child = -1;
int videoFd = -1, audioFd = -1;
std::FILE* childLog = nullptr;  // ffmpeg's standard error
VideoWriter videoWriter;

void CloseLog() {
    if (childLog) std::fclose(childLog);
    childLog = nullptr;
}

void CloseBoth(int fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
    fds[0] = fds[1] = -1;
}

// A pipe whose ends sit above the descriptors the child is given (0 to 4), both closed on exec;
// false with errno set. A descriptor limit that leaves no room above them is the limit's fault.
bool MakePipe(int fds[2], int size) {
    int raw[2];
    fds[0] = fds[1] = -1;
    if (pipe2(raw, O_CLOEXEC) != 0) return false;
    int failure = 0;
    for (int i = 0; i < 2; ++i) {
        fds[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, 5);
        if (fds[i] < 0 && failure == 0) failure = errno == EINVAL ? EMFILE : errno;
        close(raw[i]);
    }
    if (failure != 0) {
        CloseBoth(fds);
        errno = failure;
        return false;
    }
    fcntl(fds[1], F_SETPIPE_SZ, size);  // a larger buffer smooths the hand-over; not needed
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    return true;
}

}  // namespace

std::string Locate() {
    // As the shell looks a command up: without PATH on the system's default path; an empty PATH
    // has no directory at all, and an empty entry in one is the current directory.
    const char* path = std::getenv("PATH");
    std::string dirs;
    if (path) {
        dirs = path;
        if (dirs.empty()) return "";
    } else {
        dirs.resize(confstr(_CS_PATH, nullptr, 0));
        confstr(_CS_PATH, dirs.data(), dirs.size());
        dirs.resize(std::strlen(dirs.c_str()));
    }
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
            return candidate;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

// The last line ffmpeg wrote, for a failure message.
std::string LastLine() {
    if (!childLog) return "";
    std::fflush(childLog);
    std::rewind(childLog);
    std::string last, line;
    int c;
    while ((c = std::fgetc(childLog)) != EOF) {
        if (c == '\n') {
            if (!line.empty()) last = line;
            line.clear();
        } else if (c != '\r') {
            line.push_back(char(c));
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
    CloseLog();
    trouble.store(Trouble::None);
    quitSeenAt.store(-1);
    lastTaken.store(Now());
    int video[2], audio[2] = {-1, -1};
    if (!MakePipe(video, 1 << 20) || !MakePipe(audio, 1 << 18)) {
        error = std::string("cannot make a pipe for ffmpeg: ") + std::strerror(errno);
        CloseBoth(video);
        return false;
    }
    childLog = std::tmpfile();
    if (childLog) fcntl(fileno(childLog), F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (childLog) posix_spawn_file_actions_adddup2(&actions, fileno(childLog), 2);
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
    const std::vector<std::string> args = Arguments(target, output, rate, channels);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string command = Locate();
    const int spawned = command.empty() ? ENOENT
                                        : posix_spawn(&child, command.c_str(), &actions, &attr,
                                                      argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(video[0]);
    close(audio[0]);
    videoFd = video[1];
    audioFd = audio[1];
    if (spawned != 0) {
        child = -1;
        error = std::string("cannot start ffmpeg: ") + std::strerror(spawned);
        return false;
    }
    std::string why;
    if (!videoWriter.Begin(videoFd, why)) {
        // Its pipes closed, ffmpeg ends by itself: waited for in End.
        error = "cannot start the thread that feeds ffmpeg: " + why;
        NoteTrouble(Trouble::GaveUp);
        return false;
    }
    return true;
}

bool Started() { return child >= 0; }

void WatchQuit(bool (*quitAsked)()) { quitWatch.store(quitAsked); }

bool SendPicture(const std::vector<uint8_t>& picture, std::string& error) {
    std::string why;
    if (videoWriter.Submit(picture, why)) return true;
    error = "ffmpeg stopped reading the picture (" + why + ")";
    return false;
}

bool SendSound(const std::vector<int16_t>& samples, std::string& error) {
    std::string why;
    if (audioFd < 0 || WriteAll(audioFd, samples.data(), samples.size() * 2, why)) return true;
    error = "ffmpeg stopped reading the sound (" + why + ")";
    return false;
}

// Closes the pipes and waits for ffmpeg; false when it did not end well.
bool End(bool failed, std::string& error) {
    // The sound ends first, so that ffmpeg takes the rest of the pictures without waiting.
    int closeError = audioFd >= 0 && close(audioFd) != 0 ? errno : 0;
    videoWriter.End();
    if (videoFd >= 0 && close(videoFd) != 0) closeError = errno;
    videoFd = audioFd = -1;
    if (child < 0) {
        CloseLog();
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
    int status = 0;
    bool killed = false, quit = false;
    std::optional<std::chrono::steady_clock::time_point> stoppedSince;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG | WUNTRACED | WCONTINUED);
        const auto now = std::chrono::steady_clock::now();
        if (!quit && QuitAsked()) {
            quit = true;
            QuitOverdue(Now());
            const auto quitAt =
                std::chrono::steady_clock::time_point(std::chrono::nanoseconds(quitSeenAt.load()));
            patience =
                std::min(patience, quitAt - start + std::chrono::milliseconds(QuitPatienceMillis));
        }
        if (done == child && WIFSTOPPED(status)) {
            stoppedSince = now;
            continue;
        }
        if (done == child && WIFCONTINUED(status)) {
            stoppedSince.reset();
            continue;
        }
        if (done == child || (done < 0 && errno != EINTR)) break;
        const bool stalled = stoppedSince && now - *stoppedSince > StallDeadline;
        if (stalled || now - start > patience) {
            if (stalled) NoteTrouble(Trouble::Stalled);
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child = -1;
    const Trouble ended = trouble.load();
    const std::string line = LastLine();
    CloseLog();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && ended == Trouble::None) {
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
    } else if (WIFSIGNALED(status)) {
        error = "ffmpeg was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                strsignal(WTERMSIG(status)) + ")";
    } else {
        error = "ffmpeg ended with status " + std::to_string(WEXITSTATUS(status));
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
    const ssize_t n = pread(fd, head, sizeof head, 0);
    if (n <= 0) return false;
    const auto find = [&](const uint8_t(&pattern)[5]) -> ssize_t {
        for (ssize_t i = 0; i + 5 <= n; ++i)
            if (std::memcmp(head + i, pattern, 5) == 0) return i;
        return -1;
    };
    const ssize_t width = find(Width), height = find(Height);
    if (width < 0 || height < 0) return false;
    return pwrite(fd, ExactWidth, 2, width + 3) == 2 && pwrite(fd, ExactHeight, 2, height + 3) == 2;
}

}  // namespace host::record::ffmpeg
