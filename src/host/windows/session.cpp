#include "host/session.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "host/contract.h"
#include "host/windows/control.h"
#include "host/windows/text.h"

namespace host::session {

namespace {

using Clock = std::chrono::steady_clock;

// Written by the console's control handler and the program thread, read by the main thread.
std::atomic<bool> programEnded{false};
std::atomic<int> pendingInterrupts{0};
std::atomic<int> pendingQuitCode{-1};
HANDLE wake = nullptr;  // auto-reset: one wait takes one wake-up
// Main thread.
int quitRequests = 0;
int firstQuitCode = -1;
Clock::time_point firstQuitAt{};

// What puts the console back on a fault.
std::atomic<void (*)()> restoreArmed{nullptr};
bool faultsCaught = false;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
void (*previousAbort)(int) = SIG_DFL;

void Wake() {
    if (wake) SetEvent(wake);
}

// Ctrl-C and Ctrl-Break are SIGINT; the console closed and the session's end end the program in
// order with SIGHUP's and SIGTERM's status, as on Linux.
void OnControl(windows::ControlEvent event) {
    if (event == windows::ControlEvent::Interrupt)
        pendingInterrupts.fetch_add(1);
    else
        pendingQuitCode.store(windows::ExitStatusOf(event));
    Wake();
}

LONG WINAPI OnFault(EXCEPTION_POINTERS* exception) {
    RestoreNow();
    return previousFilter ? previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

extern "C" void OnAbort(int) {
    RestoreNow();
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

}  // namespace

bool Begin(std::string& error) {
    programEnded.store(false);
    pendingInterrupts.store(0);
    pendingQuitCode.store(-1);
    quitRequests = 0;
    firstQuitCode = -1;
    wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake) {
        error = "quorvane: cannot make an event: " + windows::ErrorText(GetLastError());
        return false;
    }
    windows::InstallControlHandler(OnControl);
    return true;
}

void End() {
    windows::RemoveControlHandler();
    if (wake) CloseHandle(wake);
    wake = nullptr;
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

intptr_t WakeHandle() { return reinterpret_cast<intptr_t>(wake); }

void WaitForWake(std::chrono::milliseconds timeout) {
    if (wake) WaitForSingleObject(wake, DWORD(std::max<int64_t>(timeout.count(), 0)));
}

void ServiceRequests() {
    const int quitCode = pendingQuitCode.exchange(-1);
    if (quitCode >= 0) RequestQuit(quitCode);
    for (int n = pendingInterrupts.exchange(0); n > 0; --n) host::PressKey(KeyBreak);
}

void SetStopHooks(void (*)(), void (*)()) {}

// The console presenter reads its size changes from the console's own input.
bool TakeResize() { return false; }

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
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
        std::_Exit(code);
    }
}

int QuitCode() { return firstQuitCode; }

void ArmRestore(void (*restore)()) {
    restoreArmed.store(restore);
    if (faultsCaught) return;
    faultsCaught = true;
    previousFilter = SetUnhandledExceptionFilter(OnFault);
    previousAbort = std::signal(SIGABRT, OnAbort);
}

void DisarmRestore() {
    restoreArmed.store(nullptr);
    if (!faultsCaught) return;
    faultsCaught = false;
    SetUnhandledExceptionFilter(previousFilter);
    std::signal(SIGABRT, previousAbort == SIG_ERR ? SIG_DFL : previousAbort);
}

void RestoreNow() {
    if (void (*const restore)() = restoreArmed.exchange(nullptr)) restore();
}

}  // namespace host::session
