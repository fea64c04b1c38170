#include "host/windows/sleep.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <timeapi.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "pc/clock.h"

namespace host::windows {

namespace {

// Windows 10 1803 on; older systems refuse the flag.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Each sleeping thread has a timer of its own, closed when the thread ends.
struct Timer {
    HANDLE handle = nullptr;
    Timer() {
        handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
        if (!handle) {
            // A plain timer fires on the system timer's tick, 15.6 ms unless asked for 1 ms: asked
            // once for the whole process, as long as it runs.
            static std::once_flag period;
            std::call_once(period, [] { timeBeginPeriod(1); });
            handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        }
    }
    ~Timer() {
        if (handle) CloseHandle(handle);
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
};

}  // namespace

// It is the machine clock's sleep (pc::SetSleepHook) as it stands.
static_assert(std::is_same_v<decltype(&SleepUntil), pc::SleepHook>);

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
    static thread_local Timer timer;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (deadline <= now) return;
        // At most an hour at a time, so that no far deadline overflows the count below.
        const auto left = std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::hours(1));
        // Relative due times are negative, in units of 100 ns, rounded up so as not to wake early.
        const int64_t ticks = (left.count() + 99) / 100;
        LARGE_INTEGER due;
        due.QuadPart = -ticks;
        if (timer.handle && SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(timer.handle, INFINITE);
        } else {
            // No timer to be had: Sleep's milliseconds, rounded up.
            Sleep(DWORD((ticks + 9'999) / 10'000));
        }
        // A timer may fire a little before the steady clock reaches the deadline: once more.
    }
}

}  // namespace host::windows
