#pragma once
#include <cstdint>

#include "pc/shortstring.h"

// The picture file: image records with no header, each a 768-byte palette and 200 rows of 320
// pixel bytes. The loader streams one record into a half of video memory a row at a time.
namespace display {

// Pixel values below the threshold are not drawn: what video memory holds there stays.
inline constexpr uint8_t PictureThreshold = 31;

inline constexpr int32_t PicturePaletteBytes = 768;
inline constexpr uint16_t PictureWidth = 320, PictureHeight = 200;
inline constexpr int32_t PictureRecordBytes = PicturePaletteBytes + 64'000;  // 64,768

// Loads record `index` of the file into half `page` (row r on line r + 1) and selects drawing
// page `page`. setMode: enter Mode X first (drawing page 0 again); keepOn 0: blank the display;
// loadPal: load the record's palette into the DAC. It never turns the display on. A file that
// cannot be opened, positioned or read in full ends the program with a run-time error.
void LoadPicture(pc::ShortString fileName, int16_t index, uint8_t setMode, uint8_t keepOn,
                 uint8_t loadPal, uint8_t page);

// LoadPicture's flags by name.
inline constexpr uint8_t EnterModeX = 1, KeepMode = 0;       // setMode
inline constexpr uint8_t KeepScreenOn = 1, BlankScreen = 0;  // keepOn
inline constexpr uint8_t LoadPalette = 1, KeepPalette = 0;   // loadPal

}  // namespace display
