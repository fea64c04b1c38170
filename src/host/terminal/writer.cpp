/*
 * Appended text collects in one buffer, and done marks how much of it the terminal has taken, so a
 * write cut short resumes at the right byte. Flush moves that mark without waiting; Drain repeats
 * it around poll() until nothing is left or time runs out. Without an open descriptor, Flush
 * discards the text.
 */
#include "host/terminal/writer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace host::terminal {

void Writer::Open(int terminal) {
    Close();
    char name[PATH_MAX];
    if (ttyname_r(terminal, name, sizeof name) == 0) {
        fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        reopened = fd >= 0;
    }
    // Close puts the shared description's old flags back; savedFlags at -1 means there are none to
    // restore.
    if (!reopened) {
        fd = terminal;
        savedFlags = fcntl(fd, F_GETFL);
        if (savedFlags != -1) fcntl(fd, F_SETFL, savedFlags | O_NONBLOCK);
    }
    stalled = false;
}

void Writer::Close() {
    if (reopened) close(fd);
    if (!reopened && fd >= 0 && savedFlags != -1) fcntl(fd, F_SETFL, savedFlags);
    fd = -1;
    reopened = false;
    savedFlags = -1;
    buffer.clear();
    done = 0;
}

void Writer::Flush() {
    while (Pending() && fd >= 0) {
        const ssize_t n = write(fd, buffer.data() + done, buffer.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Full for now: with 4 of 10 bytes taken, done stays 4 and the next call starts there.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        done = buffer.size();  // the terminal is gone: nothing more reaches it
    }
    buffer.clear();
    done = 0;
}

bool Writer::Drain(Clock::duration patience, Clock::time_point deadline) {
    Flush();
    auto giveUp = std::min(deadline, Clock::now() + patience);
    while (Pending()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        if (left <= 0) {
            stalled = true;
            buffer.clear();
            done = 0;
            return false;
        }
        pollfd out{fd, POLLOUT, 0};
        poll(&out, 1, int(std::min<int64_t>(left, INT_MAX)));
        const size_t before = done;
        Flush();
        // Flush sets done back to 0 once all is written, so progress is compared only while
        // something is pending.
        if (Pending() && done > before) giveUp = std::min(deadline, Clock::now() + patience);
    }
    return true;
}

}  // namespace host::terminal
