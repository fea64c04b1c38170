#pragma once
#include <cstdint>

// The BIOS key buffer and the console library's key reads.
namespace pc {

inline constexpr uint8_t ScanEsc = 0x01;

// Puts a key into the buffer (any thread). An extended key has ascii 0.
void PushKey(uint8_t ascii, uint8_t scan);
// A key press that arrives at machine time `when` (QUORVANE_KEYS).
void ScheduleKey(int64_t when, uint8_t ascii, uint8_t scan);

// The clock's side of the schedule: keys due by machine time `now` go into the buffer; the time
// of the next one, -1 when none is left.
void DeliverScheduledKeys(int64_t now);
int64_t NextScheduledKey();

// Whether a key can still come from somewhere: the host says so while a window is open or the
// terminal can still send input. Without a source and with nothing scheduled, a blocking read
// gets Esc instead of waiting for ever.
void SetKeySourceOpen(bool open);
// Whether a key press can still be seen: one is waiting, a source is open, or a scheduled key is
// still to come. Unlike KeyPressed it is no poll: it costs no time on the virtual clock.
bool KeysCanCome();

// The console library: KeyPressed tests for a waiting key (a poll); ReadKey waits for one and
// returns its code, an extended key as 0 and then its scan code on the next call.
bool KeyPressed();
uint8_t ReadKey();

// DOS direct console input without echo (int 21h, AH 07h): the same bytes as ReadKey.
uint8_t DirectConsoleInput();

void ResetKeyboard();

}  // namespace pc
