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

// 0 <= x < 320 and 0 <= y < 200, each as one unsigned comparison and without a branch between
// them (see AdvanceStars).
bool InView(int16_t x, int16_t y) {
    return (uint16_t(x) < uint16_t(ViewWidth)) & (uint16_t(y) < uint16_t(ViewHeight));
}

// Star pixels may only replace the background or another star.
bool StarMayReplace(uint8_t p) { return p == 0 || (p >= StarColourFar && p <= StarColourNear); }

void PlotStarPixel(int16_t x, int16_t y, uint8_t colour) {
    if (StarMayReplace(display::GetPixel(uint16_t(x), uint16_t(y))))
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

namespace {

uint8_t DepthColour(int16_t z) { return uint8_t(StarColourNear - (z >> 10)); }

// The rest of star i's step from its moved and turned coordinates, up to the drawing: the
// re-placement, the wrap, the projection and the store.
const Star& PlaceStar(int i, int16_t x, int16_t y, int16_t z) {
    Star& s = starTable[size_t(i)];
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
    return s;
}

// AdvanceStars works in three passes that give what AdvanceStar for star 1, 2, ... gives. A
// star's move and turns touch nothing but its own coordinates, and its re-placement nothing but
// its own record and the random numbers, which it draws in star order either way: only the
// pixels depend on the order of the stars, and they come last, star by star.
//
// 1. The move and each turn over the whole field, over plain arrays, several stars at once.
struct Field {
    std::array<int16_t, StarCount> x, y, z;       // star i at index i - 1
    std::array<int16_t, StarCount> fromX, fromY;  // where it was drawn
};
Field field;

// a, b <- (a * c + b * s) >> 15, (b * c - a * s) >> 15 for every star: one turn of the field.
void TurnField(std::array<int16_t, StarCount>& a, std::array<int16_t, StarCount>& b, int16_t c,
               int16_t s) {
    for (size_t k = 0; k < a.size(); ++k) {
        const int16_t a0 = a[k], b0 = b[k];
        a[k] = Turn(a0, b0, c, s);
        b[k] = TurnBack(b0, a0, c, s);
    }
}

// 2. Each star placed and projected, and listed where it has pixels to erase or draw. Whether a
// star is in view changes from one star to the next at random, so a branch on it is often
// guessed wrong, and each such guess costs as much as a pixel pair; a star listed is mostly in
// view before and after, and the plotting's tests come out the same way nearly every time.
std::array<uint16_t, StarCount> listedStars;  // indices into the field

// PlotStarPair, made part of the loop of the pixels: left to itself, the compiler calls it there,
// and the call cost as much as a pair.
[[gnu::always_inline]] inline void PlotPair(int16_t x, int16_t y, uint8_t colour) {
    const int16_t next = Wrap16(int32_t{x} + 1);
    if (next < ViewWidth)
        display::ReplacePixelPair(uint16_t(x), uint16_t(y), colour, StarMayReplace);
    else
        PlotStarPixel(x, y, colour);
}

}  // namespace

void AdvanceStar(int i) {
    const Star& s = starTable[size_t(i)];
    if (InView(s.screenX, s.screenY)) PlotStarPair(s.screenX, s.screenY, 0);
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
    const Star& placed = PlaceStar(i, x, y, z);
    if (InView(placed.screenX, placed.screenY))
        PlotStarPair(placed.screenX, placed.screenY, DepthColour(placed.z));
}

void AdvanceStars() {
    for (size_t k = 0; k < size_t(StarCount); ++k) {
        const Star& s = starTable[k + 1];
        field.x[k] = s.x;
        field.y[k] = s.y;
        field.z[k] = Wrap16(int32_t{s.z} - flightSpeed);
        field.fromX[k] = s.screenX;
        field.fromY[k] = s.screenY;
    }
    if (yawOn) TurnField(field.x, field.z, yawCos, yawSin);
    if (pitchOn) TurnField(field.y, field.z, pitchCos, pitchSin);
    if (rollOn) TurnField(field.x, field.y, rollCos, rollSin);

    size_t listed = 0;
    for (size_t k = 0; k < size_t(StarCount); ++k) {
        const Star& s = PlaceStar(int(k + 1), field.x[k], field.y[k], field.z[k]);
        listedStars[listed] = uint16_t(k);
        listed +=
            size_t(InView(field.fromX[k], field.fromY[k])) | size_t(InView(s.screenX, s.screenY));
    }

    // 3. The pixels, star by star.
    for (size_t n = 0; n < listed; ++n) {
        const size_t k = listedStars[n];
        const Star& s = starTable[k + 1];
        if (InView(field.fromX[k], field.fromY[k])) PlotPair(field.fromX[k], field.fromY[k], 0);
        if (InView(s.screenX, s.screenY)) PlotPair(s.screenX, s.screenY, DepthColour(s.z));
    }
}

void PrefetchStarArea() {
    // The view is lines 0..199 of drawing page 0: the first 200 lines of 80 bytes of each plane.
    constexpr size_t bytes = size_t(ViewHeight) * 80, cacheLine = 64;
    for (const auto& plane : pc::vga.planes)
        for (size_t offset = 0; offset < bytes; offset += cacheLine)
            __builtin_prefetch(&plane[offset]);
}

void PlotStarPair(int16_t x, int16_t y, uint8_t colour) { PlotPair(x, y, colour); }

}  // namespace stars
