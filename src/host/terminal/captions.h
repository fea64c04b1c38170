#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "pc/frame.h"

// The captions read back out of a Mode X frame: the show writes them in its 8 x 8 font in the
// colours 1 to 6, and a shrunken picture would lose them, so the terminal lays them over its
// picture as text.
namespace host::terminal {

// Colour indices the show draws captions in (0 is their black as well as the sky's), and those of
// the stars' depth ramp.
inline constexpr uint8_t LastCaptionColour = 6;
inline constexpr uint8_t FirstStarColour = 16, LastStarColour = 31;
constexpr bool CaptionColour(uint8_t v) { return v >= 1 && v <= LastCaptionColour; }
constexpr bool StarColour(uint8_t v) { return v >= FirstStarColour && v <= LastStarColour; }

// The frame's colour indices, 320 x 400, row by row.
using IndexImage = std::array<uint8_t, pc::FrameWidth * pc::FrameHeight>;
void ReadIndices(const pc::VisibleFrame& frame, IndexImage& image);

// One character of a caption as the frame shows it: the 8 x 8 block at (x, y).
struct CaptionGlyph {
    int x = 0, y = 0;
    uint8_t character = ' ';                 // code page 437
    uint8_t foreground = 0, background = 0;  // colour indices
};
// A caption line: glyphs side by side, the gaps between them (blanks) filled in.
struct CaptionLine {
    int x = 0, y = 0;
    std::vector<CaptionGlyph> glyphs;
};
// The captions the frame shows, top to bottom: every whole character of the font drawn in two
// of the colours 0 to 6 with at least one of them in 1 to 6 (stars in its blank pixels allowed).
std::vector<CaptionLine> FindCaptions(const IndexImage& image);

}  // namespace host::terminal
