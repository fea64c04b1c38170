#include "host/session.h"

#include <atomic>
#include <chrono>
#include <csignal>

#include "host/contract.h"
#include "host/session_parts.h"

namespace host::session {

namespace {

using Clock = std::chrono::steady_clock;

// Written by signal handlers and the program thread, read by the main thread.
std::atomic<bool> programEnded{false};
std::atomic<int> pendingInterrupts{0};
std::atomic<int> pendingQuitCode{-1};
// Main thread.
int quitRequests = 0;
int firstQuitCode = -1;
Clock::time_point firstQuitAt{};

// What puts the terminal back on a fault.
std::atomic<void (*)()> restoreArmed{nullptr};

}  // namespace

void ResetRequests() {
    programEnded.store(false);
    pendingInterrupts.store(0);
    pendingQuitCode.store(-1);
    quitRequests = 0;
    firstQuitCode = -1;
}

void NoteInterrupt() { pendingInterrupts.fetch_add(1); }
void NoteEndRequest(int code) { pendingQuitCode.store(code); }

void ActOnRequests() {
    const int quitCode = pendingQuitCode.exchange(-1);
    if (quitCode >= 0) RequestQuit(quitCode);
    for (int n = pendingInterrupts.exchange(0); n > 0; --n) host::PressKey(KeyBreak);
}

void SetRestore(void (*restore)()) { restoreArmed.store(restore); }

void MarkProgramEnded() {
    programEnded.store(true);
    Wake();
}

bool ProgramThreadEnded() { return programEnded.load(); }

bool ProgramEnded() {
    if (programEnded.load()) return true;
    return firstQuitCode >= 0 && Clock::now() - firstQuitAt >= QuitPatience;
}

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
    if (++quitRequests >= 3) LeaveAtOnce(code);
}

int QuitCode() { return firstQuitCode; }

void RestoreNow() {
    if (void (*const restore)() = restoreArmed.exchange(nullptr)) restore();
}

}  // namespace host::session
