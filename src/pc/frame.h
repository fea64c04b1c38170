#pragma once
#include <array>
#include <cstdint>

#include "pc/text.h"
#include "pc/vga.h"

// The visible frame: what a monitor would show at this moment. The machine publishes it at every
// retrace; the host presents the newest one, tests and the recorder read it.
namespace pc {

inline constexpr int FrameWidth = 320;
inline constexpr int FrameHeight = 400;

enum class FrameKind : uint8_t { Text, Graphics, Blank };

struct VisibleFrame {
    FrameKind kind = FrameKind::Text;
    int64_t frameNumber = 0;
    int64_t machineTime = 0;
    // Graphics: 4 planes of the shown bytes from the display start, `lineRepeat` scan lines each.
    std::array<std::array<uint8_t, 32'000>, 4> planes{};
    int lineRepeat = 1;
    std::array<uint8_t, 768> dac{};
    // Text.
    std::array<TextCell, TextColumns * TextRows> cells{};
    int cursorColumn = 1, cursorRow = 1;
    bool cursorVisible = false;

    // Colour index of screen pixel (x, y) in a graphics frame.
    uint8_t PixelIndex(int x, int y) const {
        const int line = y / lineRepeat;
        return planes[x & 3][size_t(line * 80 + (x >> 2))];
    }
};

// Reads the visible frame out of the machine's state as it stands.
void ReadOutFrame(VisibleFrame& frame);

// Screen pixel (x, y) as 8-bit RGB, the DAC's 6-bit levels shown as v * 255 / 63 (0 while blanked
// or in text mode).
uint32_t ScreenPixelRgb(const VisibleFrame& frame, int x, int y);
inline constexpr uint8_t DacToByte(uint8_t v) { return uint8_t((v & 0x3F) * 255 / 63); }
// DAC entry i as 8-bit RGB (0xRRGGBB).
inline uint32_t DacEntryRgb(const std::array<uint8_t, 768>& dac, size_t i) {
    const uint8_t* e = &dac[i * 3];
    return uint32_t(DacToByte(e[0])) << 16 | uint32_t(DacToByte(e[1])) << 8 | DacToByte(e[2]);
}

// Publication at a retrace: the newest frame for the host. Thread-safe. Nothing is read out or
// copied while no presenter is attached and no publish hook is set: nothing would take it.
void PublishFrame(int64_t frameNumber);
// Whether a presenter takes the published frames from another thread (the window, the terminal).
// Set before the program thread starts and cleared after it has ended.
void SetPresenterAttached(bool attached);
// Copies the newest published frame when it is newer than `serial`; returns whether it did.
bool TakePublishedFrame(VisibleFrame& out, uint64_t& serial);
// Lets the host wait for a new frame (returns early when one is published).
void WaitForPublishedFrame(uint64_t serial, int64_t timeoutNanos);

// Called after each publication on the program thread (the recorder).
using PublishHook = void (*)(const VisibleFrame& frame);
void SetPublishHook(PublishHook hook);

}  // namespace pc
