/*
 * Runs one child process at a time, feeds it through numbered pipes and gathers what it prints on
 * standard error. Start makes the pipes and the log and spawns the child, which finds pipe 0 as
 * its descriptor 3, pipe 1 as 4 and so on. Send and CloseInput then work on the writing ends, Poll
 * or Kill collects how the child ended, and Output reads the log until Release drops it. They
 * share the variables below without a lock, so calls must not overlap.
 */
#include "host/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace host::child {

namespace {

// -1 when no child is left to wait for. The system may reuse a collected process number, so it is
// cleared once waitpid reports the end, or Kill could hit a stranger.
pid_t child = -1;
// A closed pipe keeps its place as -1, so the numbers of the others do not shift.
std::vector<int> pipes;         // the writing ends, by pipe number
std::FILE* childLog = nullptr;  // its standard output and error

void CloseLog() {
    if (childLog) std::fclose(childLog);
    childLog = nullptr;
}

void CloseBoth(int fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
    fds[0] = fds[1] = -1;
}

void ClosePipes() {
    for (int& fd : pipes)
        if (fd >= 0) close(fd);
    pipes.clear();
}

// A pipe whose ends sit above the descriptors the child is given (0 to 2 and its inputs), both
// closed on exec; false with errno set. A descriptor limit that leaves no room above them is the
// limit's fault.
bool MakePipe(int fds[2], int above, size_t size) {
    int raw[2];
    fds[0] = fds[1] = -1;
    // Closed on exec, or the child would hold writing ends of its own inputs and never see them
    // end.
    if (pipe2(raw, O_CLOEXEC) != 0) return false;
    int failure = 0;
    for (int i = 0; i < 2; ++i) {
        fds[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, above);
        if (fds[i] < 0 && failure == 0) failure = errno == EINVAL ? EMFILE : errno;
        close(raw[i]);
    }
    if (failure != 0) {
        CloseBoth(fds);
        errno = failure;
        return false;
    }
    fcntl(fds[1], F_SETPIPE_SZ, int(size));  // a larger buffer smooths the hand-over; not needed
    // Writes never block: Send waits for room with poll, within its patience.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    return true;
}

}  // namespace

std::string Locate(const std::string& name) {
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
        // In "/bin::/usr/bin" the entries start at 0, 5 and 6; the second is empty and becomes
        // ".".
        std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

bool Start(const std::string& program, const std::vector<std::string>& arguments,
           const std::vector<size_t>& pipeBytes, std::string& error) {
    Release();
    // With two pipes the child is given 3 and 4, and above is 5. The ends made here lie at 5 or
    // higher, so copying one to 3 cannot overwrite another still to be copied.
    const int first = 3, above = first + int(pipeBytes.size());
    std::vector<int> readEnds;
    for (const size_t bytes : pipeBytes) {
        int fds[2];
        if (!MakePipe(fds, above, bytes)) {
            error = std::string("cannot make a pipe for ") + (arguments.empty() ? program : arguments[0]) +
                    ": " + std::strerror(errno);
            for (int fd : readEnds) close(fd);
            ClosePipes();
            return false;
        }
        readEnds.push_back(fds[0]);
        pipes.push_back(fds[1]);
    }
    childLog = std::tmpfile();
    if (childLog) fcntl(fileno(childLog), F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // This comes before the pipes are copied, as the log may itself be descriptor 3 or 4 and would
    // be overwritten there. Without a log the child keeps this process's standard error.
    if (childLog) posix_spawn_file_actions_adddup2(&actions, fileno(childLog), 2);
    for (size_t i = 0; i < readEnds.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, readEnds[i], first + int(i));
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that Ctrl-C in the terminal (a key press for the show) does not
    // cut the file short; default signals and an open mask, whatever this thread had.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Exec leaves ignored signals ignored, so these are set back by name.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // An empty program, as Locate returns when it finds nothing, counts as ENOENT. posix_spawn
    // returns its error number instead of setting errno.
    const int spawned = program.empty()
                            ? ENOENT
                            : posix_spawn(&child, program.c_str(), &actions, &attr, argv.data(),
                                          environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // With these copies closed, a write fails once the child is gone, and Send can answer Closed.
    for (int fd : readEnds) close(fd);
    if (spawned != 0) {
        child = -1;
        error = "cannot start " + (arguments.empty() ? program : arguments[0]) + ": " +
                std::strerror(spawned);
        return false;
    }
    return true;
}

Sent Send(int pipe, const void* data, size_t size, std::chrono::milliseconds patience,
          size_t& taken, int& error) {
    taken = 0;
    const int fd = pipe >= 0 && size_t(pipe) < pipes.size() ? pipes[size_t(pipe)] : -1;
    if (fd < 0) {
        error = EBADF;
        return Sent::Closed;
    }
    for (;;) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            taken = size_t(n);
            return Sent::Some;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            error = errno;
            return Sent::Closed;
        }
        pollfd ready{fd, POLLOUT, 0};
        // poll also returns when the reader is gone or a signal interrupts it; the write is then
        // tried again, and the patience starts afresh.
        if (poll(&ready, 1, int(patience.count())) == 0) return Sent::Nothing;
    }
}

int CloseInput(int pipe, std::chrono::milliseconds) {
    if (pipe < 0 || size_t(pipe) >= pipes.size() || pipes[size_t(pipe)] < 0) return 0;
    const int fd = pipes[size_t(pipe)];
    pipes[size_t(pipe)] = -1;
    return close(fd) == 0 ? 0 : errno;
}

// Never waits. An end is reported once with its code; later calls find no child and answer Exited
// with the default code, so the caller must keep the first answer.
Status Poll() {
    Status s;
    if (child < 0) {
        s.kind = Status::Exited;
        return s;
    }
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG | WUNTRACED | WCONTINUED);
    if (done == 0 || (done < 0 && errno == EINTR)) return s;
    if (done < 0) {
        child = -1;
        s.kind = Status::Exited;
        return s;
    }
    if (WIFSTOPPED(status)) {
        s.kind = Status::Stopped;
    } else if (WIFCONTINUED(status)) {
        s.kind = Status::Continued;
    } else if (WIFSIGNALED(status)) {
        child = -1;
        s.kind = Status::Signalled;
        s.code = WTERMSIG(status);
    } else {
        child = -1;
        s.kind = Status::Exited;
        s.code = WEXITSTATUS(status);
    }
    return s;
}

Status Kill() {
    Status s{Status::Signalled, SIGKILL};
    if (child < 0) return s;
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    child = -1;
    // A child that ended before the signal keeps its own status: an exit with code 3 comes back as
    // Exited, 3.
    if (WIFEXITED(status)) s = Status{Status::Exited, WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) s.code = WTERMSIG(status);
    return s;
}

std::string SignalName(int signal) { return strsignal(signal); }

std::string Output() {
    std::string text;
    if (!childLog) return text;
    std::fflush(childLog);
    // The child's descriptor 2 shares this file position, so a rewind while it runs would move
    // where it writes next. Read the log once the child has ended.
    std::rewind(childLog);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, childLog)) > 0) text.append(buffer, n);
    return text;
}

// Neither signals nor waits: a child still running only sees its inputs end, and its status can no
// longer be had here. Poll or Kill comes first.
void Release() {
    ClosePipes();
    CloseLog();
    child = -1;
}

}  // namespace host::child
