#pragma once
#include <cstdint>

// The BIOS key buffer and the console library's key reads.
namespace pc {

inline constexpr uint8_t ScanEsc = 0x01, ScanBackspace = 0x0E, ScanEnter = 0x1C, ScanSpace = 0x39;
inline constexpr uint8_t ScanUp = 0x48, ScanDown = 0x50, ScanLeft = 0x4B, ScanRight = 0x4D;
inline constexpr uint8_t ScanC = 0x2E;

// Puts a key into the buffer (any thread). An extended key has ascii 0.
void PushKey(uint8_t ascii, uint8_t scan);
// A key press that arrives at machine time `when` (QUORVANE_KEYS).
void ScheduleKey(int64_t when, uint8_t ascii, uint8_t scan);

// Whether a key can still come from somewhere: the host says so while a window is open or the
// terminal can still send input. Without a source and with nothing scheduled, a blocking read
// gets Esc instead of waiting for ever.
void SetKeySourceOpen(bool open);

// The console library: KeyPressed tests for a waiting key (a poll); ReadKey waits for one and
// returns its code, an extended key as 0 and then its scan code on the next call.
bool KeyPressed();
uint8_t ReadKey();

// DOS direct console input without echo (int 21h, AH 07h): the same bytes as ReadKey.
uint8_t DirectConsoleInput();

void ResetKeyboard();

}  // namespace pc
