#include "host/session.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "host/contract.h"
#include "host/session_parts.h"
#include "host/windows/control.h"
#include "host/windows/text.h"

namespace host::session {

namespace {

HANDLE wake = nullptr;  // auto-reset: one wait takes one wake-up

// What puts the console back on a fault.
bool faultsCaught = false;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
void (*previousAbort)(int) = SIG_DFL;

// Ctrl-C and Ctrl-Break are SIGINT; the console closed and the session's end end the program in
// order with SIGHUP's and SIGTERM's status, as on Linux.
void OnControl(windows::ControlEvent event) {
    if (event == windows::ControlEvent::Interrupt)
        NoteInterrupt();
    else
        NoteEndRequest(windows::ExitStatusOf(event));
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

void Wake() {
    if (wake) SetEvent(wake);
}

void LeaveAtOnce(int code) {
    RestoreNow();
    constexpr char line[] = "The show did not end when asked; left without its exit.\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
    std::_Exit(code);
}

bool Begin(std::string& error) {
    ResetRequests();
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

intptr_t WakeHandle() { return reinterpret_cast<intptr_t>(wake); }

void WaitForWake(std::chrono::milliseconds timeout) {
    if (wake) WaitForSingleObject(wake, DWORD(std::max<int64_t>(timeout.count(), 0)));
}

void ServiceRequests() { ActOnRequests(); }

void SetStopHooks(void (*)(), void (*)()) {}

// The console presenter reads its size changes from the console's own input.
bool TakeResize() { return false; }

void ArmRestore(void (*restore)()) {
    SetRestore(restore);
    if (faultsCaught) return;
    faultsCaught = true;
    previousFilter = SetUnhandledExceptionFilter(OnFault);
    previousAbort = std::signal(SIGABRT, OnAbort);
}

void DisarmRestore() {
    SetRestore(nullptr);
    if (!faultsCaught) return;
    faultsCaught = false;
    SetUnhandledExceptionFilter(previousFilter);
    std::signal(SIGABRT, previousAbort == SIG_ERR ? SIG_DFL : previousAbort);
}

}  // namespace host::session
