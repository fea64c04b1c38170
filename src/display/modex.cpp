/*
 * Drives the VGA through its ports and video memory. InitModeX has to run first: it turns BIOS
 * mode 13h into four unchained planes and sets drawPage to 0. After that a pixel is the byte at
 * base + 80 * y + x / 4 in plane x & 3. PutPixel and GetPixel take their base from drawPage, while
 * the screen and half variants compute their own. Display panning is separate from drawing and
 * goes through SetStart.
 */
#include "display/modex.h"

#include "pc/bios.h"
#include "pc/vga.h"

namespace display {

uint8_t drawPage = 0;
uint16_t crtcPort = pc::PortCrtcIndex;
uint16_t statusPort = pc::PortInputStatus;

namespace {

using pc::PortAttribute, pc::PortGraphicsIndex, pc::PortSequencerIndex;
constexpr uint8_t StatusBlanking = pc::StatusDisplayDisabled,
                  StatusRetrace = pc::StatusVerticalRetrace;

// Selects a register through its index port, reads it from the data port and writes it back
// through `change`.
template <typename Change>
void ModifyRegister(uint16_t indexPort, uint8_t index, Change change) {
    pc::OutByte(indexPort, index);
    const uint8_t value = pc::InByte(uint16_t(indexPort + 1));
    pc::OutByte(uint16_t(indexPort + 1), change(value));
}

// An OUT of a word puts the low byte in the index port and the high byte in the data port. For x =
// 6 the plane is 2, so the mask is 4. The mask stays set afterwards, so every write selects its
// plane again.
inline void WritePlaneByte(uint16_t segment, uint16_t offset, uint16_t x, uint8_t colour) {
    pc::OutWord(PortSequencerIndex, uint16_t(pc::SeqMapMask | (uint16_t(1u << (x & 3)) << 8)));
    pc::WriteVideo(segment, offset, colour);
}

// All address arithmetic is 16-bit: base + 80 * y + x / 4 wraps at the end of the plane.
inline uint16_t PixelOffset(uint16_t base, uint16_t x, uint16_t y) {
    return uint16_t(base + uint16_t(80u * y) + (x >> 2));
}

// The CRTC takes up a new start address at vertical retrace. Writing both halves while the picture
// is being drawn keeps a frame from starting with one old and one new half. Returns as retrace
// begins, so repeated calls are paced by the frame rate.
void SetStart(uint16_t start) {
    while (pc::InByte(statusPort) & StatusBlanking) {}
    pc::OutWord(crtcPort, uint16_t(pc::CrtcStartHigh | ((start >> 8) << 8)));
    pc::OutWord(crtcPort, uint16_t(pc::CrtcStartLow | ((start & 0xFF) << 8)));
    while (!(pc::InByte(statusPort) & StatusRetrace)) {}
}

// Reading Input Status #1 makes the next attribute write an index; the colour and mono addresses
// are both read, so either port layout works.
void SetAttributeAddress(uint8_t value) {
    // Interrupts stay off from the flip-flop reset to the write; nothing here can interrupt.
    pc::InByte(pc::PortInputStatus);
    pc::InByte(pc::PortInputStatusMono);
    pc::OutByte(PortAttribute, value);
}

}  // namespace

void InitModeX() {
    pc::SetVideoMode(0x13);
    ModifyRegister(PortGraphicsIndex, pc::GcGraphicsMode,
                   [](uint8_t v) { return uint8_t(v & 0xEF); });
    ModifyRegister(PortGraphicsIndex, pc::GcMiscellaneous,
                   [](uint8_t v) { return uint8_t(v & 0xFD); });
    // Chain-4 off and sequential addressing on. This must precede the clear, which relies on one
    // write reaching all four planes.
    ModifyRegister(PortSequencerIndex, pc::SeqMemoryMode,
                   [](uint8_t v) { return uint8_t((v & 0xF7) | 0x04); });
    drawPage = 0;
    // 32,768 zero words from A000:0000 with all four planes enabled clear 256 KiB.
    for (uint32_t offset = 0; offset < 65'536; ++offset)
        pc::WriteVideo(pc::VideoSegment, uint16_t(offset), 0);
    // Drops the line doubling: mode 13h's 41h becomes 40h, giving 400 rows instead of 200.
    ModifyRegister(crtcPort, pc::CrtcMaxScanLine, [](uint8_t v) { return uint8_t(v & 0x70); });
    // With doubleword mode off here and byte mode on below, the CRTC advances one byte per four
    // pixels.
    ModifyRegister(crtcPort, pc::CrtcUnderline, [](uint8_t v) { return uint8_t(v & 0xBF); });
    ModifyRegister(crtcPort, pc::CrtcModeControl, [](uint8_t v) { return uint8_t(v | 0x40); });
}

void SetDrawPage(uint8_t page) { drawPage = page == 0 ? 0 : 1; }

void PutPixel(uint16_t x, uint16_t y, uint8_t colour) {
    WritePlaneByte(pc::VideoSegment, PixelOffset(PageBase[drawPage], x, y), x, colour);
}

// Reads take a plane number, where writes take a bit mask.
uint8_t GetPixel(uint16_t x, uint16_t y) {
    pc::OutWord(PortGraphicsIndex, uint16_t(pc::GcReadMapSelect | ((x & 3) << 8)));
    return pc::ReadVideo(pc::VideoSegment, PixelOffset(PageBase[drawPage], x, y));
}

void PutPixelScreen(uint16_t x, uint16_t y, uint8_t colour, uint8_t screen) {
    const auto base = uint16_t(screen * ScreenBytes);
    WritePlaneByte(pc::VideoSegment, PixelOffset(base, x, y), x, colour);
}

void PutPixelHalf(uint16_t x, uint16_t y, uint8_t colour, uint8_t half) {
    const auto base = uint16_t(half * HalfBytes);
    WritePlaneByte(pc::VideoSegment, PixelOffset(base, x, y), x, colour);
}

// A column is one byte, four pixels wide; the Coarse variant's band is 320 bytes, four lines.
void SetDisplayStart(uint16_t column, uint16_t line) { SetStart(uint16_t(line * 80u + column)); }

void SetDisplayStartCoarse(uint16_t column, uint16_t band) {
    SetStart(uint16_t(band * 320u + column));
}

// The first loop lets a retrace already under way finish, so the caller gets a whole one.
void WaitRetrace() {
    while (pc::InByte(statusPort) & StatusRetrace) {}
    while (!(pc::InByte(statusPort) & StatusRetrace)) {}
}

void ScreenOff() { SetAttributeAddress(0x00); }
void ScreenOn() { SetAttributeAddress(pc::AttributeDisplayOn); }

void SlideWipe(uint8_t half) {
    for (uint16_t i = 1; i <= 80; ++i) {
        SetDisplayStart(i, 0);
        const uint16_t xs[10] = {i,
                                 uint16_t(2 * i),
                                 uint16_t(2 * i - 1),
                                 uint16_t(3 * i),
                                 uint16_t(3 * i - 1),
                                 uint16_t(3 * i - 2),
                                 uint16_t(4 * i - 1),
                                 uint16_t(4 * i - 2),
                                 uint16_t(4 * i - 3),
                                 uint16_t(4 * i - 4)};
        for (uint16_t j = 1; j <= 400; ++j)
            for (uint16_t x : xs) PutPixelHalf(x, j, 0, half);
    }
}

}  // namespace display
