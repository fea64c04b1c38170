#include "pc/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "pc/dos.h"
#include "pc/frame.h"
#include "pc/keyboard.h"
#include "pc/vga.h"

namespace pc {

namespace {

ClockKind clockKind = ClockKind::Real;
int64_t virtualNow = 0;
NowHook nowHook = nullptr;

// The host's steady clock.
std::chrono::steady_clock::time_point Now() {
    return nowHook ? nowHook() : std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point realStart = Now();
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

}  // namespace

ClockKind GetClockKind() { return clockKind; }

int64_t MachineTime() {
    if (clockKind == ClockKind::Virtual) return virtualNow;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Now() - realStart).count();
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
    DeliverScheduledKeys(now);
    // Most polls fall in the frame already published: one comparison tells.
    if (now >= nextRetrace) {
        const int64_t frame = FrameNumberAt(now);
        if (frame > publishedFrame) {
            publishedFrame = frame;
            PublishFrame(frame);
        }
        nextRetrace = FrameStartTime(publishedFrame + 1);
    }
    if (timeHook) timeHook(now);
    servicing = false;
    CheckQuit();
}

void Poll() {
    if (clockKind == ClockKind::Virtual) virtualNow += PollQuantumNanos;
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
        if (clockKind == ClockKind::Virtual)
            virtualNow = step;
        else
            Sleep(realStart + std::chrono::nanoseconds(step));
        Service(MachineTime());
    }
}

void DelayMilliseconds(uint32_t ms) { WaitUntil(MachineTime() + int64_t{ms} * NanosPerMilli); }

void SetTimeHook(TimeHook hook) { timeHook = hook; }

void SetSleepHook(SleepHook hook) { sleepHook = hook; }

void SleepFor(std::chrono::nanoseconds length) { Sleep(Now() + length); }

void SetNowHook(NowHook hook) { nowHook = hook; }

void ResetClock(ClockKind kind) {
    clockKind = kind;
    virtualNow = 0;
    realStart = Now();
    publishedFrame = -1;
    nextRetrace = 0;
    timeHook = nullptr;
    servicing = false;
}

}  // namespace pc
