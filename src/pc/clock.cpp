#include "pc/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "pc/dos.h"
#include "pc/frame.h"
#include "pc/keyboard.h"
#include "pc/vga.h"

namespace pc {

namespace {

// Written on the program thread; read on others too (the audio output's, a host's that notes when
// a key came or where a seek starts), so each a word of its own that is read whole.
std::atomic<ClockKind> clockKind{ClockKind::Real};
std::atomic<int64_t> virtualNow{0};
NowHook nowHook = nullptr;

ClockKind Kind() { return clockKind.load(std::memory_order_relaxed); }
int64_t VirtualNow() { return virtualNow.load(std::memory_order_relaxed); }
void SetVirtualNow(int64_t t) { virtualNow.store(t, std::memory_order_relaxed); }

// The host's steady clock.
std::chrono::steady_clock::time_point Now() {
    return nowHook ? nowHook() : std::chrono::steady_clock::now();
}

// The real clock counts from this reading of the host's clock, in nanoseconds of it. Read from
// any thread; written only while no other thread reads the machine time in earnest (the start,
// a hand-over, the end of a hold).
int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Now().time_since_epoch()).count();
}
std::atomic<int64_t> realStart{NowNanos()};
std::chrono::steady_clock::time_point HostMoment(int64_t machineTime) {
    return std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(realStart.load(std::memory_order_relaxed) + machineTime));
}

// A hold: machine time stands at heldAt until it is let go (any thread asks; the program thread
// waits it out at its next poll).
std::atomic<bool> held{false};
std::atomic<int64_t> heldAt{0};

// The moment a run ahead on the virtual clock is handed over (a frame number, -1: none).
int64_t handOverFrame = -1;
void (*handOver)() = nullptr;

int64_t publishedFrame = -1;  // the last frame whose retrace start was published
int64_t nextRetrace = 0;      // machine time of the retrace after it
TimeHook timeHook = nullptr;
bool servicing = false;

// Machine time of a dot count, and the dot count of a time (exact integer arithmetic).
constexpr int64_t DotsToNanos(int64_t dots) {
    return dots / DotClockHz * NanosPerSecond + (dots % DotClockHz) * NanosPerSecond / DotClockHz;
}
constexpr int64_t NanosToDots(int64_t t) {
    return t / NanosPerSecond * DotClockHz + (t % NanosPerSecond) * DotClockHz / NanosPerSecond;
}

SleepHook sleepHook = nullptr;

void Sleep(std::chrono::steady_clock::time_point deadline) {
    if (sleepHook)
        sleepHook(deadline);
    else
        std::this_thread::sleep_until(deadline);
}

// How often a held program thread looks whether it was let go.
constexpr auto HoldLook = std::chrono::milliseconds(10);

// The program thread while the clock is held: it sleeps (a browser gets its turns) until the
// hold is let go, or a quit is asked for, which lets it go: the program leaves in time that moves.
void WaitOutHold() {
    while (held.load(std::memory_order_acquire) && !QuitRequested()) Sleep(Now() + HoldLook);
    HoldClock(false);
}

}  // namespace

ClockKind GetClockKind() { return Kind(); }

int64_t MachineTime() {
    if (held.load(std::memory_order_acquire)) return heldAt.load(std::memory_order_relaxed);
    if (Kind() == ClockKind::Virtual) return VirtualNow();
    return NowNanos() - realStart.load(std::memory_order_relaxed);
}

// Retrace n begins at scan line RetraceStartLine of frame n, counted from the top of the shown
// area of frame 0.
int64_t FrameStartTime(int64_t frame) {
    return DotsToNanos(frame * DotsPerFrame + RetraceStartLine * DotsPerLine);
}

int64_t FrameNumberAt(int64_t t) {
    const int64_t dots = NanosToDots(t) - RetraceStartLine * DotsPerLine;
    int64_t frame = dots >= 0 ? dots / DotsPerFrame : -1;
    // Guard against rounding at the edge: the frame's start must not lie after t.
    while (FrameStartTime(frame) > t) --frame;
    while (FrameStartTime(frame + 1) <= t) ++frame;
    return frame;
}

// Runs what is due at machine time `now`: keys that arrive, the frame of a retrace that began,
// the kit's timer, a quit request.
static void Service(int64_t now) {
    if (servicing) return;
    servicing = true;
    if (held.load(std::memory_order_acquire)) {
        WaitOutHold();
        now = MachineTime();
    }
    DeliverScheduledKeys(now);
    // Most polls fall in the frame already published: one comparison tells.
    if (now >= nextRetrace) {
        const int64_t frame = FrameNumberAt(now);
        if (frame > publishedFrame) {
            publishedFrame = frame;
            if (handOverFrame >= 0 && frame >= handOverFrame) {
                handOverFrame = -1;
                handOver();
            }
            PublishFrame(frame);
        }
        nextRetrace = FrameStartTime(publishedFrame + 1);
    }
    if (timeHook) timeHook(now);
    servicing = false;
    CheckQuit();
}

void Poll() {
    if (Kind() == ClockKind::Virtual) SetVirtualNow(VirtualNow() + PollQuantumNanos);
    Service(MachineTime());
}

void WaitUntil(int64_t when) {
    for (;;) {
        const int64_t now = MachineTime();
        if (now >= when) {
            Service(now);
            return;
        }
        // Stop at every retrace and at every scheduled key on the way. A retrace comes every
        // 14.3 ms, so a quit request or a key from the host is seen within a frame of any wait.
        int64_t step = std::min(when, FrameStartTime(publishedFrame + 1));
        const int64_t key = NextScheduledKey();
        if (key > now) step = std::min(step, key);
        if (step <= now) step = now + 1;
        if (Kind() == ClockKind::Virtual)
            SetVirtualNow(step);
        else
            Sleep(HostMoment(step));
        Service(MachineTime());
    }
}

void DelayMilliseconds(uint32_t ms) { WaitUntil(MachineTime() + int64_t{ms} * NanosPerMilli); }

void SetTimeHook(TimeHook hook) { timeHook = hook; }

void SetSleepHook(SleepHook hook) { sleepHook = hook; }

void SleepFor(std::chrono::nanoseconds length) { Sleep(Now() + length); }

void SetNowHook(NowHook hook) { nowHook = hook; }

void HoldClock(bool hold) {
    if (hold == held.load()) return;
    if (hold) {
        heldAt.store(MachineTime(), std::memory_order_relaxed);
        held.store(true, std::memory_order_release);
        return;
    }
    // The real clock goes on from where it was held.
    if (Kind() == ClockKind::Real)
        realStart.store(NowNanos() - heldAt.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
    held.store(false, std::memory_order_release);
}

bool ClockHeld() { return held.load(std::memory_order_acquire); }

void ScheduleHandOver(int64_t frame, void (*hook)()) {
    handOverFrame = hook ? frame : -1;
    handOver = hook;
}

void SwitchToRealClock() {
    if (Kind() == ClockKind::Real) return;
    realStart.store(NowNanos() - VirtualNow(), std::memory_order_relaxed);
    clockKind.store(ClockKind::Real, std::memory_order_relaxed);
}

void ResetClock(ClockKind kind) {
    clockKind.store(kind, std::memory_order_relaxed);
    SetVirtualNow(0);
    realStart.store(NowNanos(), std::memory_order_relaxed);
    held.store(false);
    heldAt.store(0);
    handOverFrame = -1;
    handOver = nullptr;
    publishedFrame = -1;
    nextRetrace = 0;
    timeHook = nullptr;
    servicing = false;
}

}  // namespace pc
