#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host/keys.h"
#include "kit/output.h"
#include "pc/clock.h"
#include "pc/frame.h"
#include "pc/text.h"

// The whole contract between the machine (the stand-in PC with the show running on it) and a
// host (the window, the terminal, the plain console, the page, the recorder). A host reads this
// header and nothing below it: what the machine hands up, what a host gives it, and on which
// thread each is called. The program thread is the one the show runs on (the page's program runs
// on the browser's main thread); the main thread is the one that called the host's entry.
//
// The run, in the order a host does it (host::Run, host::web::Main):
//   1. StartMachine (host/start.h): the port's settings read, the machine switched on with the
//      program's inputs (environment, command line, data directories, seed, scheduled keys).
//   2. Connect, with what this host gives and wants to hear.
//   3. RunProgram on the program thread, while the host presents frames and takes keys.
//   4. Disconnect; the console's last screen written out (host/plain/console.h); the exit status.
namespace host {

// What a host gives the machine and what it wants to hear from it. Set with Connect before the
// program starts and cleared with Disconnect after it has ended. Any member may be left null:
// the machine then does without it.
struct Hookup {
    // ---- given by the host ----

    // The sound output the kit mixes into (kit/output.h says from which thread each of its
    // members is called). Null: the music moves on the machine clock, silently.
    const kit::AudioOutput* audio = nullptr;
    // How the program thread sleeps until a moment of the host's steady clock, whenever the real
    // clock waits. Null: the standard library's sleep.
    pc::SleepHook sleep = nullptr;
    // How a key that ends the program (Ctrl-C, below) asks for the end, from the thread that
    // pressed it. Null: Quit.
    void (*endRequest)(int code) = nullptr;

    // ---- handed up by the machine ----

    // A presenter on another thread takes the frames (TakeFrame). The machine reads a frame out
    // at each retrace only for someone who takes it: this, or `frame`.
    bool framesTaken = false;
    // Every retrace's frame, on the program thread, just after it was published.
    pc::PublishHook frame = nullptr;
    // A text screen is about to be cleared or left for graphics (program thread): the moment to
    // write it out as lines where nobody shows it.
    pc::TextLeaveHook textScreenLeft = nullptr;
    // What the kit mixed and the positions it reported (the threads: kit/output.h).
    const kit::MixObserver* mixed = nullptr;
};

// The clock's reading is the one thing given before the machine is switched on, as the clock
// counts from a reading: how the machine reads the host's steady clock at every poll of the real
// clock, on the program thread (null: std::chrono::steady_clock).
void SetClockReading(pc::NowHook now);

void Connect(const Hookup& hookup);
void Disconnect();

// ---- while the program runs ----

// Frames (any thread): the newest published frame in exchange for `frame` when it is newer than
// `serial`; returns whether it was. WaitForFrame returns once one newer than `serial` is
// published, or after `timeoutNanos`.
bool TakeFrame(std::unique_ptr<pc::VisibleFrame>& frame, uint64_t& serial);
bool TakeFrame(pc::VisibleFrame& frame, uint64_t& serial);
void WaitForFrame(uint64_t serial, int64_t timeoutNanos);
// The frame the machine shows now, read out on the spot (the program thread, or any thread once
// the program has ended): a presenter's first picture and the closing screen.
void ReadFrameNow(pc::VisibleFrame& frame);

// Keys (any thread): a key the host's user pressed, as the BIOS reads it. Ctrl-C ends the program
// through the hookup's endRequest with status 130 while the Ctrl-Break check is on, and is a key
// like any other once the show has turned it off.
void PressKey(const BiosKey& key);
// Whether keys can still come from the host (a window is open, the terminal sends input): with
// none to come and none scheduled, a program that waits for a key gets Esc instead of waiting
// for ever.
void SetKeysCanCome(bool open);

// Quit (any thread): the program leaves in order, with `code`, at its next wait or poll.
void Quit(int code);

// ---- the end ----

// What the program left when it ended.
struct ProgramResult {
    int code = 0;
    std::string line;   // the line its exit leaves on the console ("Runtime error 2 at ..."),
                        // when the program did not write it itself
    std::string error;  // an exception that should never have reached the host
};

// Runs the program to its end on the calling thread, which becomes the program thread.
ProgramResult RunProgram(int (*program)());

}  // namespace host
