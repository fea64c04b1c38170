#include "host/rowlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/settings.h"

namespace host::rowlog {

namespace {

std::FILE* file = nullptr;
std::string filePath;
const kit::MixObserver* next = nullptr;

int64_t MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void OutputOpened(int rate, int channels) {
    std::fprintf(file, "# output %d %d\n", rate, channels);
    if (next && next->OutputOpened) next->OutputOpened(rate, channels);
}

void StreamStarted(int64_t streamStart) {
    std::fputs("# stream\n", file);
    if (next && next->StreamStarted) next->StreamStarted(streamStart);
}

void Mixed(int64_t streamStart, int64_t streamFrame, const int16_t* frames, size_t count, int rate,
           int channels) {
    if (next && next->Mixed) next->Mixed(streamStart, streamFrame, frames, count, rate, channels);
}

void StreamStopped() {
    if (next && next->StreamStopped) next->StreamStopped();
}

void PositionReported(uint16_t songPosition, uint16_t row) {
    std::fprintf(file, "%" PRId64 " %u %u\n", MonotonicNow(), unsigned{songPosition},
                 unsigned{row});
    if (next && next->PositionReported) next->PositionReported(songPosition, row);
}

constexpr kit::MixObserver Logger{
    .OutputOpened = OutputOpened,
    .StreamStarted = StreamStarted,
    .Mixed = Mixed,
    .StreamStopped = StreamStopped,
    .PositionReported = PositionReported,
};

}  // namespace

bool Open(const std::string& path, std::string& error) {
    // Never truncated: a file that holds something was refused with the settings, and one that
    // came to hold something since is left as it is.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    struct stat st {};
    const bool opened = fd >= 0 && fstat(fd, &st) == 0;
    const int why = errno;
    if (opened && S_ISREG(st.st_mode) && st.st_size > 0) {
        close(fd);
        error = "quorvane: the row log " + ShownText(path) + " is not empty; it was left as it was";
        return false;
    }
    file = opened ? fdopen(fd, "a") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        error = "quorvane: cannot write the row log " + ShownText(path) + ": " +
                std::strerror(opened ? errno : why);
        return false;
    }
    filePath = path;
    return true;
}

const kit::MixObserver* Observer(const kit::MixObserver* nextObserver) {
    next = nextObserver;
    return &Logger;
}

bool Close(std::string& error) {
    if (!file) return true;
    const bool written = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    next = nullptr;
    if (written && closed) return true;
    error = "quorvane: the row log " + ShownText(filePath) + " could not be written";
    return false;
}

}  // namespace host::rowlog
