#pragma once
#include <string>

#include "host/settings.h"

// A way of showing the show: the window, the terminal, the plain console, the page. The run
// chooses one when it starts (host::Run: the one the settings name, or what that one falls back
// on) and from then on asks only this interface, never which one it has.
namespace host {

struct Presenter {
    const char* name = "";     // as "no window (the reason)" says it
    const char* instead = "";  // as "... the terminal instead" says it

    // Takes the display and the keys for the run (main thread, before the program starts). False,
    // with the reason, when it cannot: the run then opens `fallback`, if there is one.
    bool (*Open)(const Settings& settings, std::string& error) = nullptr;
    // The main thread's part while the program runs on its own thread: presents the frames and
    // takes the keys until the program has ended (session::ProgramEnded). Null for a presenter
    // that works from the program's own waits (the page): the program then runs on the thread
    // that opened it.
    void (*Present)() = nullptr;
    // Gives back what Open took (main thread, after the program has ended).
    void (*Close)() = nullptr;
    // After the program and its closing lines, before Close: keeps showing the last screen until
    // the person is done with it (null: the run ends at once).
    void (*Linger)() = nullptr;

    // What it answers about itself, once it is open.

    // It takes the machine's frames (the machine reads a frame out at each retrace only then).
    bool (*TakesFrames)() = nullptr;
    // It shows the text screens itself. Where it does not, and wherever standard output is no
    // terminal that takes the screen, the console gets each text screen as plain lines.
    bool (*ShowsTextScreens)() = nullptr;
    // It holds the terminal that standard error goes to: no progress line may go there.
    bool (*HoldsTheTerminal)() = nullptr;
    // Its output stopped taking what it was given: the closing lines would never be read there.
    bool (*Stalled)() = nullptr;
    // Its display went away under it: the run ended for that, with status 1 and a line that says
    // so.
    bool (*DisplayLost)() = nullptr;

    // Where the run goes when this one cannot open, and whether to say so on standard error.
    const Presenter* (*fallback)() = nullptr;
    bool sayFallback = false;
};

// Whether the presenter answers yes (a question it does not answer is a no).
inline bool Answers(bool (*question)()) { return question && question(); }

// The presenters of the native build (host/run.cpp chooses among them).
const Presenter& WindowPresenter();
const Presenter& TerminalPresenter();
const Presenter& PlainPresenter();

}  // namespace host
