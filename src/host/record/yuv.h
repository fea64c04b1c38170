#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/frame.h"

// A frame as the picture handed to the video encoder: yuv420p at the video's size, BT.601 in the
// limited range, so that ffmpeg neither converts nor scales.
namespace host::record {

// Each Mode X pixel is encoded as 2 x 2 (each text pixel as 1 x 2), so that no colour sample of
// the encoding straddles two pixels, with a sample aspect of 5:3 that players show as a 4:3
// picture. A 4:3 frame of square pixels would need 5 x 3 per pixel (1600 x 1200): four times the
// encoding work, and no longer faster than the show on two cores.
inline constexpr int VideoWidth = 640, VideoHeight = 800;
inline constexpr int ChromaWidth = VideoWidth / 2, ChromaHeight = VideoHeight / 2;
inline constexpr size_t LumaBytes = size_t(VideoWidth) * VideoHeight;
inline constexpr size_t ChromaBytes = size_t(ChromaWidth) * ChromaHeight;
// The three planes one after the other: luma, Cb, Cr.
inline constexpr size_t PictureBytes = LumaBytes + 2 * ChromaBytes;

// The frame's picture into `picture` (resized to PictureBytes). Mode X: each pixel a 2 x 2 block
// of luma with one chroma sample of its own, so its colour is exact. Text: each pixel 1 x 2 of
// luma, and each pair of neighbouring pixels shares a chroma sample, the mean of theirs. Blank:
// black (luma 16, chroma 128).
void FrameToYuv(const pc::VisibleFrame& frame, std::vector<uint8_t>& picture);

}  // namespace host::record
