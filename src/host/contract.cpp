/*
 * Joins a host to the machine. Connect spreads one Hookup over the hooks of pc and kit and keeps a
 * copy, from which PressKey takes the end request. Frame calls pass straight down to pc, while
 * keys, quits and program runs go by way of the player.
 */
#include "host/contract.h"

#include <atomic>
#include <exception>

#include "host/connection.h"
#include "host/player.h"
#include "pc/dos.h"
#include "pc/keyboard.h"

namespace host {

namespace {
Hookup connected;
// Atomic because a host may open or close its keys on one thread while another asks.
std::atomic<bool> keysOpen{false};
}  // namespace

void SetClockReading(pc::NowHook now) { pc::SetNowHook(now); }

void Connect(const Hookup& hookup) {
    connected = hookup;
    kit::SetAudioOutput(hookup.audio);
    pc::SetSleepHook(hookup.sleep);
    pc::SetPresenterAttached(hookup.framesTaken);
    pc::SetPublishHook(hookup.frame);
    pc::SetTextLeaveHook(hookup.textScreenLeft);
    kit::SetMixObserver(hookup.mixed);
}

void Disconnect() {
    pc::SetPresenterAttached(false);
    pc::SetPublishHook(nullptr);
    pc::SetTextLeaveHook(nullptr);
    kit::SetMixObserver(nullptr);
    SetKeysCanCome(false);
    connected = Hookup{};
}

const Hookup& ConnectedHookup() { return connected; }
bool HostKeysOpen() { return keysOpen.load(); }

bool TakeFrame(std::unique_ptr<pc::VisibleFrame>& frame, uint64_t& serial) {
    return pc::TakePublishedFrame(frame, serial);
}

bool TakeFrame(pc::VisibleFrame& frame, uint64_t& serial) {
    return pc::TakePublishedFrame(frame, serial);
}

void WaitForFrame(uint64_t serial, int64_t timeoutNanos) {
    pc::WaitForPublishedFrame(serial, timeoutNanos);
}

void ReadFrameNow(pc::VisibleFrame& frame) { pc::ReadOutFrame(frame); }

void PressKey(const BiosKey& key) {
    // The player has first refusal: a key it takes does not reach the machine.
    if (player::TakeKey(key)) return;
    if (DeliverKey(key, connected.endRequest ? connected.endRequest : Quit))
        player::NoteMachineKey(key);
}

void SetKeysCanCome(bool open) {
    keysOpen.store(open);
    pc::SetKeySourceOpen(open);
}

void Quit(int code) {
    // The player is told first, so its note is in place before the program can start to leave.
    player::NoteQuit(code);
    pc::RequestQuit(code);
}

ProgramResult RunProgram(int (*program)()) { return player::RunWithSeeks(program); }

// A plain return and a ProgramExit both give their own code. Other exceptions become status 255
// with an error text instead of passing to the caller.
ProgramResult RunProgramOnce(int (*program)()) {
    ProgramResult result;
    try {
        result.code = program();
    } catch (const pc::ProgramExit& e) {
        result.code = e.code;
        result.line = e.line;
    } catch (const std::exception& e) {
        result.code = 255;
        result.error = std::string("quorvane: internal error: ") + e.what();
    } catch (...) {
        result.code = 255;
        result.error = "quorvane: internal error";
    }
    return result;
}

}  // namespace host
