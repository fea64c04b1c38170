/*
 * Answers what the host asks of the system: which standard streams are terminals, whether a
 * graphics device can be opened, where the program lies, and how to sleep and start a thread.
 * HandledSignals is the one list behind both the handlers that session.cpp installs and the mask
 * that StartProgramThread sets, so a signal added there is handled and also kept off the program's
 * thread.
 */
#include "host/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "host/posix/signals.h"
#include "host/terminal/detect.h"
#include "pc/clock.h"

namespace host {

namespace posix {

const std::vector<int>& HandledSignals() {
    static const std::vector<int> signals = [] {
        std::vector<int> s = {SIGINT,  SIGTERM, SIGHUP,    SIGWINCH, SIGTSTP, SIGCONT,
                              SIGUSR1, SIGUSR2, SIGALRM,   SIGXCPU,  SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGPWR,  SIGSTKFLT, SIGIO};
        // The C library settles SIGRTMIN and SIGRTMAX at run time, so these cannot stand in the
        // list above.
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) s.push_back(sig);
        return s;
    }();
    return signals;
}

}  // namespace posix

namespace platform {

// A file opened later would otherwise take the number of a closed standard stream and receive
// whatever is printed to it.
void KeepStandardDescriptorsOpen() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open by now, so this takes the number of the closed one.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool OutputIsScreen() {
    const char* term = std::getenv("TERM");
    return OutputIsTerminal() && !terminal::DumbTerminal(term ? term : "");
}

int ErrorColumns() {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool WindowNeedsDisplayServer() { return true; }

void WindowOpened() {}

bool GraphicsDevicePresent() {
    std::error_code ec;
    // Given an error code, the iterator does not throw when /dev/dri is missing: the loop runs
    // zero times and the check after it decides.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().rfind("renderD", 0) == 0 &&
            access(entry.path().c_str(), R_OK | W_OK) == 0)
            return true;
    return access("/dev/nvidiactl", R_OK | W_OK) == 0;
}

std::string ProgramDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// To the absolute moment (no drift from the time it takes to get here) with the least timer
// slack the kernel grants. steady_clock is CLOCK_MONOTONIC here.
void SleepPrecisely(std::chrono::steady_clock::time_point deadline) {
    // Timer slack belongs to the calling thread, so the call is made once in each thread that
    // sleeps here.
    static thread_local const bool slackSet = prctl(PR_SET_TIMERSLACK, 1UL) == 0;
    (void)slackSet;
    const int64_t at =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    timespec when{};
    // A moment of 2,500,000,000 ns becomes 2 s and 500,000,000 ns; the kernel refuses a nanosecond
    // part of a whole second or more.
    when.tv_sec = time_t(at / pc::NanosPerSecond);
    when.tv_nsec = long(at % pc::NanosPerSecond);
    // An interrupted sleep just goes round once more.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {}
}

std::thread StartProgramThread(std::function<void()> body) {
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : posix::HandledSignals()) sigaddset(&block, sig);
    // A new thread inherits its creator's mask. Blocking first leaves no moment in which it could
    // take one of these signals, and the caller's own mask comes back once it has started.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}

}  // namespace platform

}  // namespace host
