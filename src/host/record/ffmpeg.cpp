#include "host/record/ffmpeg.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "host/record/record.h"
#include "host/record/yuv.h"
#include "host/settings.h"
#include "pc/dos.h"

extern char** environ;

namespace host::record::ffmpeg {

namespace {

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

pid_t child = -1;
int videoFd = -1, audioFd = -1;
std::FILE* childLog = nullptr;  // ffmpeg's standard error
VideoWriter videoWriter;

void CloseLog() {
    if (childLog) std::fclose(childLog);
    childLog = nullptr;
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

}  // namespace

bool Found() {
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
    return last;
}

std::vector<std::string> Arguments(const std::string& path, int rate, int channels) {
    const std::string lower = Lower(path);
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
    if (lower.ends_with(".webm")) {
        add({"-c:v",      "libvpx-vp9", "-pix_fmt", "yuv420p", "-deadline",     "realtime",
             "-cpu-used", "8",          "-row-mt",  "1",       "-tile-columns", "2",
             "-crf",      "30",         "-b:v",     "0",       "-c:a",          "libopus",
             "-b:a",      "160k"});
    } else {
        // The colour cycling changes every pixel of the tunnel on every frame, which leaves the
        // encoder's motion search little to find: its quickest preset keeps well ahead of the
        // show on two cores, and a low constant quality keeps the picture clean.
        add({"-c:v", "libx264", "-preset", "ultrafast", "-crf", "20", "-pix_fmt", "yuv420p"});
        if (lower.ends_with(".mkv"))
            add({"-c:a", "flac"});  // lossless: the mix as the kit made it
        else
            add({"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"});
    }
    // The name is the user's: "file:" keeps ffmpeg from reading it as an option (a leading "-")
    // or as another protocol ("http:", "pipe:"), so it only ever names a local file.
    args.push_back("file:" + path);
    return args;
}

bool Start(const std::string& path, int rate, int channels, std::string& error) {
    CloseLog();
    int video[2], audio[2];
    if (!MakePipe(video, 1 << 20) || !MakePipe(audio, 1 << 18)) {
        error = std::string("cannot make a pipe for ffmpeg: ") + std::strerror(errno);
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
    const std::vector<std::string> args = Arguments(path, rate, channels);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&child, "ffmpeg", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(video[0]);
    close(audio[0]);
    videoFd = video[1];
    audioFd = audio[1];
    videoWriter.Begin(videoFd);
    if (spawned != 0) {
        child = -1;
        error = std::string("cannot start ffmpeg: ") + std::strerror(spawned);
        return false;
    }
    return true;
}

bool Started() { return child >= 0; }

bool SendPicture(const std::vector<uint8_t>& picture, std::string& error) {
    if (videoWriter.Submit(picture)) return true;
    error = "ffmpeg stopped reading the picture: " + LastLine();
    return false;
}

bool SendSound(const std::vector<int16_t>& samples, std::string& error) {
    if (audioFd < 0 || WriteAll(audioFd, samples.data(), samples.size() * 2)) return true;
    error = "ffmpeg stopped reading the sound: " + LastLine();
    return false;
}

// Closes the pipes and waits for ffmpeg; false when it did not end well.
bool End(bool failed, std::string& error) {
    // The sound ends first, so that ffmpeg takes the rest of the pictures without waiting.
    if (audioFd >= 0) close(audioFd);
    std::string reason;
    const std::string videoError = videoWriter.End();
    if (!videoError.empty() && !failed) {
        failed = true;
        reason = "ffmpeg stopped reading the picture (" + videoError + "): " + LastLine();
    }
    if (videoFd >= 0) close(videoFd);
    videoFd = audioFd = -1;
    if (child < 0) {
        error = reason;
        CloseLog();
        return false;
    }
    // With its pipes closed ffmpeg finishes the file and ends. One that does not (it stopped
    // reading) is not left behind.
    const auto start = std::chrono::steady_clock::now();
    const auto patience = failed ? std::chrono::seconds(5) : std::chrono::seconds(120);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() - start > patience) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        error = reason;
        CloseLog();
        return reason.empty();
    }
    std::string why = LastLine();
    if (why.empty())
        why = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                  : "exit status " + std::to_string(WEXITSTATUS(status));
    error = reason.empty() ? "ffmpeg failed: " + why : reason;
    CloseLog();
    return false;
}

}  // namespace host::record::ffmpeg
