#pragma once
#include <cstdint>

// The console's control events: the Windows form of the signals the Linux host answers. Windows
// calls the handler on a thread it starts for the event, beside the program thread.
namespace host::windows {

enum class ControlEvent : uint8_t {
    Interrupt,  // Ctrl-C or Ctrl-Break in the console (SIGINT)
    Close,      // the console window is closed (SIGHUP: the terminal went away)
    End,        // the user logs off or Windows shuts down (SIGTERM)
};

// The exit status of a program that an event ends, as the signal's on Linux: 128 + its number.
int ExitStatusOf(ControlEvent event);

// Hands each control event to `onEvent`, which only leaves a request and returns. After an
// Interrupt the process goes on. After a Close or an End, Windows ends the process as soon as
// the handler returns (and after a Close, 5 s on at the latest): the handler holds on, so that
// the program can end in order first, and the process ends as the program leaves, with the
// status the program gives. (A program with a window hears of the session's end from the window
// instead: Windows sends that event only to console programs without one.) A handler installed
// again replaces the one before.
void InstallControlHandler(void (*onEvent)(ControlEvent));
void RemoveControlHandler();

}  // namespace host::windows
