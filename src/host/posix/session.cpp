#include "host/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/contract.h"
#include "host/posix/signals.h"
#include "host/session_parts.h"

namespace host::session {

namespace {

// Written by signal handlers, read by the main thread.
std::atomic<bool> pendingResize{false};
std::atomic<bool> pendingStop{false};
std::atomic<bool> pendingContinue{false};
int wakePipe[2] = {-1, -1};
// Main thread.
void (*suspendHook)() = nullptr;
void (*resumeHook)() = nullptr;

// Signal handlers have C linkage; declared first, as every function with linkage is.
extern "C" void OnSignal(int sig);
extern "C" void OnFatalSignal(int sig);

extern "C" void OnSignal(int sig) {
    const int savedErrno = errno;
    switch (sig) {
        case SIGINT: NoteInterrupt(); break;
        case SIGWINCH: pendingResize.store(true); break;
        case SIGTSTP: pendingStop.store(true); break;
        case SIGCONT: pendingContinue.store(true); break;
        // Any other signal that would end the process ends the program, as its default would
        // have, but in order: the shell sees the signal's own status.
        default: NoteEndRequest(128 + sig); break;
    }
    Wake();
    errno = savedErrno;
}

extern "C" void OnFatalSignal(int sig) {
    RestoreNow();
    raise(sig);  // the handler was reset to the default: this ends the process as it would have
}

// Faults: the terminal is put back and the signal takes its course.
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};

struct SavedActions {
    std::vector<struct sigaction> handled;
    struct sigaction pipe;
};
SavedActions saved;

void InstallHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const std::vector<int>& handled = posix::HandledSignals();
    saved.handled.resize(handled.size());
    for (size_t i = 0; i < handled.size(); ++i) sigaction(handled[i], &action, &saved.handled[i]);
    // A log piped into a pager that quits must not kill the show: writes just fail.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved.pipe);
}

void RestoreHandlers() {
    const std::vector<int>& handled = posix::HandledSignals();
    for (size_t i = 0; i < handled.size() && i < saved.handled.size(); ++i)
        sigaction(handled[i], &saved.handled[i], nullptr);
    sigaction(SIGPIPE, &saved.pipe, nullptr);
    saved.handled.clear();
}

// SIGTSTP: the process stops as the signal's default would stop it, with the terminal given
// back before and taken again after.
void StopTheProcess() {
    if (suspendHook) suspendHook();
    struct sigaction stop {};
    struct sigaction ours {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &ours);
    raise(SIGTSTP);  // returns once the process is continued
    sigaction(SIGTSTP, &ours, nullptr);
    pendingContinue.store(false);
    if (resumeHook) resumeHook();
}

}  // namespace

void Wake() {
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);
    }
}

void LeaveAtOnce(int code) {
    RestoreNow();
    constexpr char line[] = "The show did not end when asked; left without its exit.\n";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line, sizeof line - 1);
    _exit(code);
}

bool Begin(std::string& error) {
    ResetRequests();
    pendingResize.store(false);
    pendingStop.store(false);
    pendingContinue.store(false);
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("quorvane: pipe: ") + std::strerror(errno);
        wakePipe[0] = wakePipe[1] = -1;
        return false;
    }
    InstallHandlers();
    return true;
}

void End() {
    RestoreHandlers();
    close(wakePipe[0]);
    close(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
}

intptr_t WakeHandle() { return wakePipe[0]; }

void WaitForWake(std::chrono::milliseconds timeout) {
    pollfd fd{wakePipe[0], POLLIN, 0};
    poll(&fd, 1, int(timeout.count()));
}

void ServiceRequests() {
    char drain[64];
    while (read(wakePipe[0], drain, sizeof drain) > 0) {}
    ActOnRequests();
    if (pendingStop.exchange(false)) StopTheProcess();
    if (pendingContinue.exchange(false) && resumeHook) resumeHook();
}

void SetStopHooks(void (*suspend)(), void (*resume)()) {
    suspendHook = suspend;
    resumeHook = resume;
}

bool TakeResize() { return pendingResize.exchange(false); }

void ArmRestore(void (*restore)()) {
    SetRestore(restore);
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = int(SA_RESETHAND | SA_NODEFER);
    for (int sig : FatalSignals) sigaction(sig, &action, nullptr);
}

void DisarmRestore() {
    SetRestore(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : FatalSignals) sigaction(sig, &action, nullptr);
}

}  // namespace host::session
