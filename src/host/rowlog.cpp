/*
 * Logs a show's audio events as text by standing in the kit's chain of mix observers: a callback
 * writes its line, if it has one, then passes the event on. Open must succeed before the observer
 * is connected, because the callbacks use the shared stream without checking it. The observer must
 * be disconnected before Close clears that stream.
 */
#include "host/rowlog.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/files.h"
#include "host/settings.h"

namespace host::rowlog {

namespace {

std::FILE* file = nullptr;
std::string filePath;
const kit::MixObserver* next = nullptr;

// The steady clock is the system's monotonic one (CLOCK_MONOTONIC, QueryPerformanceCounter), the
// clock the program's own waits keep to.
int64_t MonotonicNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    // The clock is read before the event goes on, so the next observer's work does not delay the
    // stamp. Position 3, row 16 at 5000000000 ns gives "5000000000 3 16".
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
    const int fd = files::OpenAppending(path);
    // Saved at once, since later calls may overwrite errno.
    const int openError = errno;
    const files::Status st = fd >= 0 ? files::StatusOfOpen(fd) : files::Status{};
    const bool opened = st.exists;
    const int why = fd >= 0 ? st.error : openError;
    // Only regular files are refused for their size; a pipe or device goes through.
    if (opened && st.regular && st.size > 0) {
        files::Close(fd);
        error = "quorvane: the row log " + ShownText(path) + " is not empty; it was left as it was";
        return false;
    }
    // In binary: the same bytes on every system.
    file = opened ? files::StreamOf(fd, "ab") : nullptr;
    if (!file) {
        // No stream took the descriptor over, so it is closed here.
        if (fd >= 0) files::Close(fd);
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
    // With no log open there is nothing to fail, so a repeated Close succeeds.
    if (!file) return true;
    // Read before fclose, which ends the stream; fclose can itself fail while flushing buffered
    // lines, so both results count.
    const bool written = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    next = nullptr;
    if (written && closed) return true;
    error = "quorvane: the row log " + ShownText(filePath) + " could not be written";
    return false;
}

}  // namespace host::rowlog
