#include "stars/starfield.h"

#include <array>

#include "display/modex.h"
#include "pc/random.h"
#include "pc/vga.h"

namespace stars {

std::array<Star, StarCount + 1> starTable{};

int16_t flightSpeed = 0;
bool yawOn = false, pitchOn = false, rollOn = false;
int16_t yawSin = 640, yawCos = 32754;
int16_t pitchSin = 640, pitchCos = 32754;
int16_t rollSin = 640, rollCos = 32754;

namespace {

constexpr uint8_t StarColourFar = 16;

// random(n) - 32767: anywhere across the 16-bit range, -32767..32767.
int16_t RandomCoordinate() { return Wrap16(int32_t(pc::Random(65'535)) - 32'767); }

int16_t RandomFrom(int16_t first, uint32_t count) {
    return Wrap16(int32_t{first} + int32_t(pc::Random(count)));
}

bool InView(int16_t x, int16_t y) { return x >= 0 && x < ViewWidth && y >= 0 && y < ViewHeight; }

// Star pixels may only replace the background or another star.
void PlotStarPixel(int16_t x, int16_t y, uint8_t colour) {
    const uint8_t p = display::GetPixel(uint16_t(x), uint16_t(y));
    if (p == 0 || (p >= StarColourFar && p <= StarColourNear))
        display::PutPixelScreen(uint16_t(x), uint16_t(y), colour, 0);
}

}  // namespace

void SeedStar(int i) {
    Star& s = starTable[size_t(i)];
    s.x = RandomCoordinate();
    s.y = RandomCoordinate();
    s.z = RandomFrom(NearBound, 16'000);  // 256..16255: some start beyond the far bound
    s.screenX = ViewCentreX;
    s.screenY = ViewCentreY;
}

void RespawnStar(int i) {
    Star& s = starTable[size_t(i)];
    s.x = RandomCoordinate();
    s.y = RandomCoordinate();
    // A star that fell below the near bound comes back far away; one that passed the far bound
    // (or was turned out of the range) comes back near.
    if (s.z >= NearBound)
        s.z = RandomFrom(256, 256);  // 256..511
    else
        s.z = RandomFrom(14'500, 1'256);  // 14500..15755
    s.screenX = ViewCentreX;
    s.screenY = ViewCentreY;
}

void AdvanceStar(int i) {
    Star& s = starTable[size_t(i)];
    if (InView(s.screenX, s.screenY)) PlotStarPair(s.screenX, s.screenY, 0);

    // The star is worked on in locals and stored once at the end: the plotting's byte stores to
    // video memory could alias its fields, and fields stored one by one and read back as a pair
    // would stall the load.
    int16_t x = s.x, y = s.y;
    int16_t z = Wrap16(int32_t{s.z} - flightSpeed);
    // Each turn works on what the previous one left.
    if (yawOn) {
        const int16_t x0 = x;
        x = Turn(x0, z, yawCos, yawSin);
        z = TurnBack(z, x0, yawCos, yawSin);
    }
    if (pitchOn) {
        const int16_t y0 = y;
        y = Turn(y0, z, pitchCos, pitchSin);
        z = TurnBack(z, y0, pitchCos, pitchSin);
    }
    if (rollOn) {
        const int16_t x0 = x;
        x = Turn(x0, y, rollCos, rollSin);
        y = TurnBack(y, x0, rollCos, rollSin);
    }
    if (z < NearBound || z > FarBound) {
        s.z = z;  // the re-placement looks at where the star went
        RespawnStar(i);
        x = s.x;
        y = s.y;
        z = s.z;
    }

    x = Wrap14(x);
    y = Wrap14(y);
    // z is 256..15756 here, so d is 1..61 and never zero; the division truncates toward zero.
    const int16_t d = int16_t(z >> 8);
    const int16_t screenX = Wrap16(DivideByDepth(x, d) + ViewCentreX);
    const int16_t screenY = Wrap16(DivideByDepth(y, d) + ViewCentreY);
    s = Star{x, y, z, screenX, screenY};
    if (InView(screenX, screenY))
        PlotStarPair(screenX, screenY, uint8_t(StarColourNear - (z >> 10)));
}

void PrefetchStarArea() {
    // The view is lines 0..199 of drawing page 0: the first 200 lines of 80 bytes of each plane.
    constexpr size_t bytes = size_t(ViewHeight) * 80, cacheLine = 64;
    for (const auto& plane : pc::vga.planes)
        for (size_t offset = 0; offset < bytes; offset += cacheLine)
            __builtin_prefetch(&plane[offset]);
}

void PlotStarPair(int16_t x, int16_t y, uint8_t colour) {
    PlotStarPixel(x, y, colour);
    const int16_t next = Wrap16(int32_t{x} + 1);
    if (next < ViewWidth) PlotStarPixel(next, y, colour);
}

}  // namespace stars
