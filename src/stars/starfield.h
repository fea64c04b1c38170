#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// The star field: 1250 stars in a box in front of the viewer, moved along the depth axis, turned
// by up to three small fixed rotations and drawn as pixel pairs in depth colours 16..31 over
// whatever else the screen holds in colour 0.
namespace stars {

inline constexpr int StarCount = 1250;

struct Star {
    int16_t x, y;              // world units; -8192..8191 after the first move
    int16_t z;                 // depth; 256..15756 after every move
    int16_t screenX, screenY;  // where the star was last projected, inside the view or not
};

// Stars are numbered 1..StarCount and always handled in that order; slot 0 stays unused.
extern std::array<Star, StarCount + 1> starTable;

// The view: columns 0..319, rows 0..199, centred on (160, 100).
inline constexpr int16_t ViewWidth = 320, ViewHeight = 200;
inline constexpr int16_t ViewCentreX = 160, ViewCentreY = 100;
// A star nearer than NearBound is re-placed far away, one beyond FarBound near.
inline constexpr int16_t NearBound = 256, FarBound = 15756;
inline constexpr uint8_t StarColourNear = 31;  // z below 1024; z >> 10 darker per step, 16 last

// Flight state, set by the flight script. The coefficients carry 15 fraction bits: 640 turns
// about 1.12 degrees a frame.
extern int16_t flightSpeed;  // subtracted from every z each frame: positive flies forward
extern bool yawOn, pitchOn, rollOn;
extern int16_t yawSin, yawCos, pitchSin, pitchCos, rollSin, rollCos;

void SeedStar(int i);
void RespawnStar(int i);
void AdvanceStar(int i);
// What AdvanceStar for stars 1..StarCount in order does, in a quicker order of its own.
void AdvanceStars();
// Asks the processor to fetch the video memory the stars draw in, ahead of a frame's stars. After
// the real clock's sleep between two frames it is seldom still in the caches, and a thousand
// fetches in a row cost less than the random misses they save. A hint: nothing is read or written.
void PrefetchStarArea();
// Draws (x, y) and, while it is still in the view, (x + 1, y), each only where the screen holds
// 0 or a star colour, so captions and the picture stay in front. Colour 0 erases by the same rule.
void PlotStarPair(int16_t x, int16_t y, uint8_t colour);

// Low 16 bits as a signed value: the wrap-around of a 16-bit register.
constexpr int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// (a * c + b * s) >> 15: 32-bit products, a 32-bit sum that wraps like the register it was
// made in, and a shift that rounds toward minus infinity; the low 16 bits are kept.
constexpr int16_t Turn(int16_t a, int16_t b, int16_t c, int16_t s) {
    const auto sum = static_cast<int32_t>(static_cast<uint32_t>(int32_t{a} * c) +
                                          static_cast<uint32_t>(int32_t{b} * s));
    return Wrap16(sum >> 15);
}

// (a * c - b * s) >> 15, the other half of a turn.
constexpr int16_t TurnBack(int16_t a, int16_t b, int16_t c, int16_t s) {
    const auto difference = static_cast<int32_t>(static_cast<uint32_t>(int32_t{a} * c) -
                                                 static_cast<uint32_t>(int32_t{b} * s));
    return Wrap16(difference >> 15);
}

// The projection divides by d = z >> 8, 1..61, twice per star and frame. m = 2^32 / d rounded
// down, plus one, exceeds 2^32 / d by at most 1, so for every |x| below 65536 (x * m) / 2^32 lies
// above x / d by more than zero and less than 2^-16: less than the distance from x / d to the
// next integer. Shifted down, the product is then x / d rounded toward minus infinity; for x < 0
// that is one below the truncated quotient (where d divides x too, the product being just off the
// integer), so adding 1 there gives the division's truncation toward zero, at a fraction of its
// cost.
constexpr std::array<int64_t, 64> DepthReciprocals = [] {
    std::array<int64_t, 64> r{};
    for (std::size_t d = 1; d < r.size(); ++d) r[d] = int64_t((uint64_t{1} << 32) / d + 1);
    return r;
}();

constexpr int32_t DivideByDepth(int16_t x, int16_t d) {
    // >> of a negative value rounds toward minus infinity (C++20).
    const auto floor = int32_t((int64_t{x} * DepthReciprocals[std::size_t(d)]) >> 32);
    return floor + (x < 0 ? 1 : 0);
}

// The two's-complement value of the low 14 bits (shift left by 2, arithmetic shift right by 2):
// keeps a coordinate in -8192..8191 by wrapping it round the box.
constexpr int16_t Wrap14(int16_t v) {
    return static_cast<int16_t>(Wrap16(int32_t{static_cast<uint16_t>(v)} << 2) >> 2);
}

}  // namespace stars
