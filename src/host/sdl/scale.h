#pragma once
#include <SDL_rect.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Sharp scaling of a picture to any size on the CPU, for a window that has no graphics card to
// do it: the same picture the card gives from a texture scaled up by whole numbers without
// filtering and then by the small rest with linear filtering. Every source pixel keeps an even
// size and crisp edges; only the one line or column where two of them meet is blended.
namespace host {

// The largest 4:3 rectangle in an output of w x h, centred.
SDL_Rect PictureRect(int w, int h);

// Where target pixels of one axis take their colour: `count` pixels in a row from source pixel
// `first` alone, or (with a `weight`) one pixel from `first` blended with the source pixel after
// it by weight / 256.
struct ScaleTap {
    int32_t first = 0;
    uint16_t weight = 0;
    uint16_t count = 1;
};

// The taps of one axis, in order, and the number of target pixels they cover. For drawing a
// row fast: the source pixel each target pixel takes (the first of a blend), where the blends
// are, and the whole-number factor when every source pixel simply becomes that many (else 0).
struct ScaleAxis {
    std::vector<ScaleTap> taps;
    int target = 0;
    std::vector<int32_t> pick;
    std::vector<std::pair<int32_t, ScaleTap>> blends;
    int exactFactor = 0;
};

// The whole number a picture of `source` pixels is scaled up by before the linear rest, so that
// it reaches `target`: held to `largestPrescaled` pixels.
int PrescaleFactor(int source, int target, int largestPrescaled);

// The axis from `source` pixels to `target`, with the whole-number scale-up held to
// `largestPrescaled` pixels.
ScaleAxis SharpAxis(int source, int target, int largestPrescaled);

// Scales a source picture of 0xAARRGGBB pixels, `sourcePixels` wide with rows `sourcePitch`
// pixels apart, to columns.target x rows.target pixels at `out` (rows `outPitch` pixels apart).
// `scratch` holds the rows in between.
void ScaleSharp(const uint32_t* source, size_t sourcePixels, size_t sourcePitch,
                const ScaleAxis& columns, const ScaleAxis& rows, uint32_t* out, size_t outPitch,
                std::vector<uint32_t>& scratch);

}  // namespace host
