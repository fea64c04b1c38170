#pragma once
#include <cstdint>

// The Mode X driver: 320 x 400 in 256 colours on four unchained planes. It is the only way the
// show touches video memory and the display; video memory is the frame store.
namespace display {

inline constexpr uint16_t PageBase[2] = {0x0000, 0x8000};
inline constexpr uint16_t ScreenBytes = 32'000;  // base of screen 1
inline constexpr uint16_t HalfBytes = 16'000;    // base of half 1: line 200

extern uint8_t drawPage;
extern uint16_t crtcPort;    // CRTC index port; data is the next address
extern uint16_t statusPort;  // Input Status #1

void InitModeX();
void SetDrawPage(uint8_t page);
void PutPixel(uint16_t x, uint16_t y, uint8_t colour);
uint8_t GetPixel(uint16_t x, uint16_t y);
void PutPixelScreen(uint16_t x, uint16_t y, uint8_t colour, uint8_t screen);
void PutPixelHalf(uint16_t x, uint16_t y, uint8_t colour, uint8_t half);
void SetDisplayStart(uint16_t column, uint16_t line);
void SetDisplayStartCoarse(uint16_t column, uint16_t band);
void WaitRetrace();
void ScreenOff();
void ScreenOn();
void SlideWipe(uint8_t half);

}  // namespace display
