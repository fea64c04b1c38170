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

namespace host::session {

namespace {

using Clock = std::chrono::steady_clock;

// Written by signal handlers and the program thread, read by the main thread.
std::atomic<bool> programEnded{false};
std::atomic<int> pendingInterrupts{0};
std::atomic<int> pendingQuitCode{-1};
std::atomic<bool> pendingResize{false};
std::atomic<bool> pendingStop{false};
std::atomic<bool> pendingContinue{false};
int wakePipe[2] = {-1, -1};
// Main thread.
int quitRequests = 0;
int firstQuitCode = -1;
Clock::time_point firstQuitAt{};
void (*suspendHook)() = nullptr;
void (*resumeHook)() = nullptr;

// What puts the terminal back on a fault.
std::atomic<void (*)()> restoreArmed{nullptr};

void Wake() {
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);
    }
}

// Signal handlers have C linkage; declared first, as every function with linkage is.
extern "C" void OnSignal(int sig);
extern "C" void OnFatalSignal(int sig);

extern "C" void OnSignal(int sig) {
    const int savedErrno = errno;
    switch (sig) {
        case SIGINT: pendingInterrupts.fetch_add(1); break;
        case SIGWINCH: pendingResize.store(true); break;
        case SIGTSTP: pendingStop.store(true); break;
        case SIGCONT: pendingContinue.store(true); break;
        // Any other signal that would end the process ends the program, as its default would
        // have, but in order: the shell sees the signal's own status.
        default: pendingQuitCode.store(128 + sig); break;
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

bool Begin(std::string& error) {
    programEnded.store(false);
    pendingInterrupts.store(0);
    pendingQuitCode.store(-1);
    pendingResize.store(false);
    pendingStop.store(false);
    pendingContinue.store(false);
    quitRequests = 0;
    firstQuitCode = -1;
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

void MarkProgramEnded() {
    programEnded.store(true);
    Wake();
}

bool ProgramThreadEnded() { return programEnded.load(); }

bool ProgramEnded() {
    if (programEnded.load()) return true;
    return firstQuitCode >= 0 && Clock::now() - firstQuitAt >= QuitPatience;
}

intptr_t WakeHandle() { return wakePipe[0]; }

void WaitForWake(std::chrono::milliseconds timeout) {
    pollfd fd{wakePipe[0], POLLIN, 0};
    poll(&fd, 1, int(timeout.count()));
}

void ServiceRequests() {
    char drain[64];
    while (read(wakePipe[0], drain, sizeof drain) > 0) {}
    const int quitCode = pendingQuitCode.exchange(-1);
    if (quitCode >= 0) RequestQuit(quitCode);
    for (int n = pendingInterrupts.exchange(0); n > 0; --n) host::PressKey(KeyBreak);
    if (pendingStop.exchange(false)) StopTheProcess();
    if (pendingContinue.exchange(false) && resumeHook) resumeHook();
}

void SetStopHooks(void (*suspend)(), void (*resume)()) {
    suspendHook = suspend;
    resumeHook = resume;
}

bool TakeResize() { return pendingResize.exchange(false); }

int QuitAsked() {
    const int code = pendingQuitCode.load();
    return code >= 0 ? code : pendingInterrupts.load() > 0 ? 128 + SIGINT : -1;
}

void RequestQuit(int code) {
    if (firstQuitCode < 0) {
        firstQuitCode = code;
        firstQuitAt = Clock::now();
    }
    if (programEnded.load()) return;
    Quit(code);
    // A program that does not reach a wait or a poll cannot hear the request; the third one
    // leaves without it.
    if (++quitRequests >= 3) {
        RestoreNow();
        constexpr char line[] = "The show did not end when asked; left without its exit.\n";
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line, sizeof line - 1);
        _exit(code);
    }
}

int QuitCode() { return firstQuitCode; }

void ArmRestore(void (*restore)()) {
    restoreArmed.store(restore);
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = int(SA_RESETHAND | SA_NODEFER);
    for (int sig : FatalSignals) sigaction(sig, &action, nullptr);
}

void DisarmRestore() {
    restoreArmed.store(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : FatalSignals) sigaction(sig, &action, nullptr);
}

void RestoreNow() {
    if (void (*const restore)() = restoreArmed.exchange(nullptr)) restore();
}

}  // namespace host::session
