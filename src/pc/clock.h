#pragma once
#include <chrono>
#include <cstdint>

// The machine clock. Everything in the stand-in PC that has a time reads it: the BIOS tick count,
// the retrace, the millisecond delay, the time of day and the music's timer.
namespace pc {

enum class ClockKind : uint8_t { Real, Virtual };

inline constexpr int64_t NanosPerSecond = 1'000'000'000;
inline constexpr int64_t NanosPerMilli = 1'000'000;

// VGA 400-line timing: a 25.175 MHz dot clock, 800 dots a line, 449 lines a frame (70.086 Hz).
inline constexpr int64_t DotClockHz = 25'175'000;
inline constexpr int64_t DotsPerLine = 800;
inline constexpr int64_t LinesPerFrame = 449;
inline constexpr int64_t DotsPerFrame = DotsPerLine * LinesPerFrame;
inline constexpr double RetraceHz = double(DotClockHz) / double(DotsPerFrame);

// The 8253 timer runs at 1,193,182 Hz; the BIOS counts one tick every 65,536 of its cycles.
inline constexpr int64_t TimerHz = 1'193'182;
inline constexpr int64_t TimerCyclesPerTick = 65'536;

// What one poll of a timing source costs on the virtual clock.
inline constexpr int64_t PollQuantumNanos = 500;

ClockKind GetClockKind();

// Machine time in nanoseconds since the machine was switched on. Reading it costs nothing and runs
// no events; it is the raw clock under the timing sources.
int64_t MachineTime();

// One poll of a timing source (a port read, a tick read, a key test). On the virtual clock it costs
// PollQuantumNanos. Events that are due run: scheduled keys, frame publication at a retrace, a
// quit request (which leaves through ProgramExit).
void Poll();

// Waits until machine time `when`: the real clock sleeps, the virtual clock jumps. Events run on
// the way at their own times, so a long wait still publishes every frame.
void WaitUntil(int64_t when);

// The console library's millisecond delay.
void DelayMilliseconds(uint32_t ms);

// Frame n starts with the n-th vertical retrace; FrameNumberAt gives the frame a time lies in.
int64_t FrameNumberAt(int64_t t);
int64_t FrameStartTime(int64_t frame);

// The sound kit's timer: called on the program thread whenever the clock has moved, with the
// new machine time.
using TimeHook = void (*)(int64_t now);
void SetTimeHook(TimeHook hook);

// How the program thread sleeps until a moment of the host's steady clock. The host may give a
// sharper sleep than the standard library's, or one that lets a browser run meanwhile (null: the
// standard library's).
using SleepHook = void (*)(std::chrono::steady_clock::time_point deadline);
void SetSleepHook(SleepHook hook);
// Sleeps through the hook (the virtual clock's pause while a person is to type, too).
void SleepFor(std::chrono::nanoseconds length);

// How the machine reads the host's steady clock, which the real clock reads at every poll (null:
// std::chrono::steady_clock::now). A host whose platform's clock is costly to read gives a cheaper
// reading of the same clock. Set it before the machine is reset: the clock counts from a reading.
using NowHook = std::chrono::steady_clock::time_point (*)();
void SetNowHook(NowHook hook);

// A hold (any thread): machine time stands still until it is let go, and the program thread waits
// at its next poll or wait, asleep, until then (or until a quit is asked for). Let go, the clock
// goes on from where it stood.
void HoldClock(bool hold);
bool ClockHeld();

// A run ahead: at the retrace of frame `frame`, before that frame is published, `hook` runs on the
// program thread (once). A host runs a fresh machine on the virtual clock to a moment this way,
// and there hands it over: SwitchToRealClock, its outputs attached.
void ScheduleHandOver(int64_t frame, void (*hook)());
// The virtual clock turns real: machine time goes on from where it stands, on the host's steady
// clock.
void SwitchToRealClock();

// Resets the clock to machine time 0 (tests).
void ResetClock(ClockKind kind);

}  // namespace pc
