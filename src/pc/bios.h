#pragma once
#include <cstdint>

// BIOS services: the timer tick count in the BIOS data area, the video BIOS's mode set, its ROM
// font and its grey summing.
namespace pc {

// The word at 0040h:offset of the BIOS data area. 006Ch and 006Eh are the low and the high word
// of the tick count since midnight; each read is a poll.
uint16_t ReadBiosWord(uint16_t offset);
inline constexpr uint16_t BiosTickLow = 0x006C, BiosTickHigh = 0x006E;
uint32_t TickCountAt(int64_t t);
// Waits until the tick count differs from what it reads now (a program waiting for a tick edge
// sleeps instead of spinning; the count cannot change between edges).
void WaitNextTick();

// int 10h AH 00h.
void SetVideoMode(uint8_t mode);
// int 10h AX 1130h with BH 03h: the address of the ROM 8 x 8 font, characters 0..127.
const uint8_t* GetRomFont8x8();
// int 10h AX 101Bh: sums count DAC entries from first to grey shades, 30 % red, 59 % green and
// 11 % blue.
void SumToGreyShades(uint16_t first, uint16_t count);

// The time of day in hundredths of a second since midnight (for seeding the random generator).
uint32_t TimeOfDayHundredths();

}  // namespace pc
