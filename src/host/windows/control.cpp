#include "host/windows/control.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

namespace host::windows {

namespace {

std::atomic<void (*)(ControlEvent)> handler{nullptr};
bool installed = false;

BOOL WINAPI OnControl(DWORD type) {
    void (*onEvent)(ControlEvent) = handler.load();
    if (!onEvent) return FALSE;
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: onEvent(ControlEvent::Interrupt); return TRUE;
        case CTRL_CLOSE_EVENT: onEvent(ControlEvent::Close); break;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: onEvent(ControlEvent::End); break;
        default: return FALSE;
    }
    // Returning would end the process now, in the middle of the program's own ending; the
    // program's exit ends this thread with the rest.
    for (;;) Sleep(INFINITE);
}

}  // namespace

int ExitStatusOf(ControlEvent event) {
    switch (event) {
        case ControlEvent::Interrupt: return 128 + 2;
        case ControlEvent::Close: return 128 + 1;
        case ControlEvent::End: return 128 + 15;
    }
    return 1;
}

void InstallControlHandler(void (*onEvent)(ControlEvent)) {
    handler.store(onEvent);
    if (!installed) installed = SetConsoleCtrlHandler(OnControl, TRUE);
}

void RemoveControlHandler() {
    handler.store(nullptr);
    if (installed) SetConsoleCtrlHandler(OnControl, FALSE);
    installed = false;
}

}  // namespace host::windows
