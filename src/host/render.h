#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/frame.h"

// A visible frame as pixels, for the window, the terminal's picture and the recorder.
namespace host {

inline constexpr int TextCellWidth = 8, TextCellHeight = 16;
inline constexpr int TextPixelWidth = pc::TextColumns * TextCellWidth;  // 640
inline constexpr int TextPixelHeight = pc::TextRows * TextCellHeight;   // 400

// The 16 colours of the text screen as 0xRRGGBB, shown as the DAC shows any colour.
inline constexpr std::array<uint32_t, 16> TextColours = [] {
    std::array<uint32_t, 16> rgb{};
    for (size_t i = 0; i < rgb.size(); ++i) {
        const auto& c = pc::TextModeColours[i];
        rgb[i] = uint32_t(pc::DacToByte(c[0])) << 16 | uint32_t(pc::DacToByte(c[1])) << 8 |
                 pc::DacToByte(c[2]);
    }
    return rgb;
}();
static_assert(TextColours[1] == 0x0000AA && TextColours[6] == 0xAA5500 &&
              TextColours[15] == 0xFFFFFF);

// The cursor blinks with the retrace: eight frames shown, eight hidden.
inline constexpr int CursorBlinkFrames = 8;
inline bool CursorPhaseOn(int64_t frameNumber) {
    return (frameNumber / CursorBlinkFrames) % 2 == 0;
}

// The frame as 0xAARRGGBB pixels, rows top to bottom: 320 x 400 for Mode X and blank frames,
// 640 x 400 for text (8 x 16 cells). Both are shown as a 4:3 picture.
void RenderFrame(const pc::VisibleFrame& frame, std::vector<uint32_t>& argb, int& width,
                 int& height);

// The size RenderFrame gives, and the same pixels written where a presenter wants them: into
// `out`, each row `pitch` pixels after the one before.
void FrameSize(const pc::VisibleFrame& frame, int& width, int& height);
void RenderFrameTo(const pc::VisibleFrame& frame, uint32_t* out, size_t pitch);

// Lines of ASCII over a picture of width x height pixels (a rendered frame): in the text screen's
// 8 x 16 cells, white on a darkened box in the lower left corner, the longest lines cut at the
// picture's edge.
void DrawOverlay(const std::vector<std::string>& lines, uint32_t* out, size_t pitch, int width,
                 int height);

// Whether two frames show the same picture (text frames: also the same cursor blink phase), so
// a presenter can skip one that changes nothing.
bool SamePicture(const pc::VisibleFrame& a, const pc::VisibleFrame& b);

}  // namespace host
