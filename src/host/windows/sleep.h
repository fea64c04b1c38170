#pragma once
#include <chrono>

// The real clock's sleep on Windows: the program thread sleeps until each retrace's moment.
namespace host::windows {

// Sleeps until `deadline` on the steady clock, never returning before it. A high-resolution
// waitable timer wakes it within about half a millisecond where Windows has one (Windows 10 1803
// on); elsewhere a plain waitable timer with the system timer at 1 ms. A deadline already past
// returns at once.
void SleepUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace host::windows
