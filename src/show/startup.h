#pragma once
#include <cstdint>

// The program's start-up and shutdown sequences around the show timeline.
namespace show {

inline constexpr char MusicFileName[] = "quorvane.dat";
inline constexpr char PictureFileName[] = "Quorvane.tmc";

// Fixed caption colours set at start-up, entries 1..6 (6-bit levels).
struct FixedColour {
    uint8_t red, green, blue;
};
inline constexpr FixedColour CaptionColours[6] = {{53, 0, 0},  {0, 53, 0},   {0, 0, 53},
                                                  {53, 53, 0}, {50, 50, 50}, {63, 0, 0}};

void StartUp();
void ShutDown();

// The whole program on the stand-in PC: start-up, timeline, shutdown. Every way out ends here
// with the machine put back in order; returns the exit code.
int Program();

}  // namespace show
