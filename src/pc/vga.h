#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

// The VGA of the stand-in PC: four planes of video memory, the registers that the Mode X driver
// programs, the DAC, and the timing of Input Status #1.
namespace pc {

inline constexpr uint32_t PlaneBytes = 65'536;
inline constexpr uint16_t VideoSegment = 0xA000;

inline constexpr uint16_t PortAttribute = 0x3C0;
inline constexpr uint16_t PortSequencerIndex = 0x3C4, PortSequencerData = 0x3C5;
inline constexpr uint16_t PortDacReadIndex = 0x3C7, PortDacWriteIndex = 0x3C8, PortDacData = 0x3C9;
inline constexpr uint16_t PortGraphicsIndex = 0x3CE, PortGraphicsData = 0x3CF;
inline constexpr uint16_t PortCrtcIndex = 0x3D4, PortCrtcData = 0x3D5;
inline constexpr uint16_t PortInputStatus = 0x3DA, PortInputStatusMono = 0x3BA;

inline constexpr uint8_t StatusDisplayDisabled = 0x01;  // bit 0: blanking
inline constexpr uint8_t StatusVerticalRetrace = 0x08;  // bit 3

// The register indices the stand-in acts on, behind the index ports of their blocks.
inline constexpr uint8_t SeqMapMask = 0x02, SeqMemoryMode = 0x04;
inline constexpr uint8_t GcReadMapSelect = 0x04, GcGraphicsMode = 0x05, GcMiscellaneous = 0x06;
inline constexpr uint8_t CrtcMaxScanLine = 0x09, CrtcStartHigh = 0x0C, CrtcStartLow = 0x0D,
                         CrtcOffset = 0x13, CrtcUnderline = 0x14, CrtcModeControl = 0x17;
inline constexpr uint8_t MemoryModeChain4 = 0x08;    // Memory Mode bit 3
inline constexpr uint8_t AttributeDisplayOn = 0x20;  // attribute address bit 5: palette source

// The 16 colours of the text mode (the EGA colours through the attribute controller), 6-bit red,
// green and blue; they are also the first 16 entries of the mode 13h palette.
// clang-format off
inline constexpr std::array<std::array<uint8_t, 3>, 16> TextModeColours = {{
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
    {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
}};
// clang-format on

// Scan lines of one frame (0 = top of the shown area). 400 are shown; the rest is blanking, with
// the vertical retrace inside it.
inline constexpr int64_t ShownLines = 400;
inline constexpr int64_t RetraceStartLine = 412;
inline constexpr int64_t RetraceEndLine = 414;

enum class VideoMode : uint8_t { Text, Graphics };

struct VgaState {
    VideoMode mode = VideoMode::Text;
    std::array<std::array<uint8_t, PlaneBytes>, 4> planes{};
    uint8_t sequencerIndex = 0, graphicsIndex = 0, crtcIndex = 0;
    std::array<uint8_t, 8> sequencer{};
    std::array<uint8_t, 9> graphics{};
    std::array<uint8_t, 25> crtc{};
    bool attributeFlipFlopData = false;
    uint8_t attributeAddress = AttributeDisplayOn;
    // The DAC: 6-bit levels, an index and a sub-index for each direction.
    std::array<uint8_t, 768> dac{};
    uint8_t dacWriteIndex = 0, dacWritePhase = 0, dacReadIndex = 0, dacReadPhase = 0;
    uint8_t lastStatus = 0xFF;
};

extern VgaState vga;

// Port access. A word write puts the low byte to `port` and the high byte to `port + 1`.
void OutByte(uint16_t port, uint8_t value);
void OutWord(uint16_t port, uint16_t value);
uint8_t InByte(uint16_t port);
// The ports the stand-in decodes, each as its register block would take it.
void WritePort(uint16_t port, uint8_t value);
uint8_t ReadPort(uint16_t port);

// The DAC's data port: three transfers an entry, red, green, blue, then the next entry.
inline void WriteDacData(uint8_t value) {
    vga.dac[std::size_t(vga.dacWriteIndex) * 3 + vga.dacWritePhase] = value & 0x3F;
    if (++vga.dacWritePhase == 3) {
        vga.dacWritePhase = 0;
        ++vga.dacWriteIndex;  // wraps after entry 255, as the DAC does
    }
}

inline uint8_t ReadDacData() {
    const uint8_t v = vga.dac[std::size_t(vga.dacReadIndex) * 3 + vga.dacReadPhase];
    if (++vga.dacReadPhase == 3) {
        vga.dacReadPhase = 0;
        ++vga.dacReadIndex;
    }
    return v;
}

// `count` reads of the DAC's data port in one burst, as a string input from the port would make
// them: the same bytes, and the DAC's read index and sub-index left where those reads leave them.
// A read of the data port changes nothing else.
void ReadDacBlock(uint8_t* out, std::size_t count);
// `count` writes to the data port in one burst: the same levels stored (six bits each), the write
// index and sub-index left as those writes leave them, and the status read afresh after it, as
// after any port write.
void WriteDacBlock(const uint8_t* values, std::size_t count);

// The palette work of every frame goes through the DAC's data port: short and inline.
inline void OutByte(uint16_t port, uint8_t value) {
    if (port == PortDacData) {
        vga.lastStatus = 0xFF;
        WriteDacData(value);
        return;
    }
    WritePort(port, value);
}

inline uint8_t InByte(uint16_t port) {
    if (port == PortDacData) return ReadDacData();
    return ReadPort(port);
}

// The processor's window on video memory at segment A000h (and A800h for the upper 32 KiB).
// Writes land in the planes that the Map Mask enables; reads come from the Read Map Select plane.
void WriteVideo(uint16_t segment, uint16_t offset, uint8_t value);
uint8_t ReadVideo(uint16_t segment, uint16_t offset);

// The Mode X driver selects a plane with one word write before every pixel: these two paths
// are kept short and inline; everything else goes through the full port and memory model.
inline void OutWord(uint16_t port, uint16_t value) {
    const auto index = uint8_t(value & 0xFF), data = uint8_t(value >> 8);
    if (port == PortSequencerIndex && index == SeqMapMask) {
        vga.lastStatus = 0xFF;
        vga.sequencerIndex = index;
        vga.sequencer[SeqMapMask] = data;
        return;
    }
    if (port == PortGraphicsIndex && index == GcReadMapSelect) {
        vga.lastStatus = 0xFF;
        vga.graphicsIndex = index;
        vga.graphics[GcReadMapSelect] = data;
        return;
    }
    OutByte(port, index);
    OutByte(uint16_t(port + 1), data);
}

// A memory access through the Memory Mode and the Map Mask: chain 4, or any set of planes.
void WriteVideoPlanes(uint32_t address, uint8_t value);
uint8_t ReadVideoPlanes(uint32_t address);

inline uint32_t VideoAddress(uint16_t segment, uint16_t offset) {
    return (uint32_t(uint16_t(segment - VideoSegment)) * 16 + offset) & 0xFFFF;
}

inline void WriteVideo(uint16_t segment, uint16_t offset, uint8_t value) {
    const uint32_t address = VideoAddress(segment, offset);
    const uint8_t mask = vga.sequencer[SeqMapMask] & 0x0F;
    const bool unchained = (vga.sequencer[SeqMemoryMode] & MemoryModeChain4) == 0;
    if (unchained && mask != 0 && (mask & (mask - 1)) == 0) {
        vga.planes[std::countr_zero(mask)][address] = value;
        return;
    }
    WriteVideoPlanes(address, value);
}

inline uint8_t ReadVideo(uint16_t segment, uint16_t offset) {
    const uint32_t address = VideoAddress(segment, offset);
    if ((vga.sequencer[SeqMemoryMode] & MemoryModeChain4) == 0)
        return vga.planes[vga.graphics[GcReadMapSelect] & 3][address];
    return ReadVideoPlanes(address);
}

// The video BIOS mode sets (int 10h AH 00h): 03h text, 13h 320 x 200 in 256 colours. Both clear
// their memory and load the standard palette of the mode.
void SetVgaMode(uint8_t mode);

uint16_t DisplayStart();
bool DisplayBlanked();
// Lines of video memory that the display shows and how many scan lines each takes.
int ShownMemoryLines();

// Input Status #1 as it reads at machine time t.
uint8_t StatusAt(int64_t t);

void ResetVga();

}  // namespace pc
