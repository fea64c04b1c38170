#include "pc/vga.h"

#include <algorithm>

#include "pc/clock.h"
#include "pc/text.h"

namespace pc {

VgaState vga;

namespace {

// The standard VGA palette of mode 13h: the 16 EGA colours, 16 greys, then 9 blocks of 24 hues
// (three intensities, each at three saturations), and 8 black entries.
std::array<uint8_t, 768> DefaultMode13Palette() {
    std::array<uint8_t, 768> p{};
    auto set = [&](int i, int r, int g, int b) {
        p[size_t(3 * i)] = uint8_t(r);
        p[size_t(3 * i + 1)] = uint8_t(g);
        p[size_t(3 * i + 2)] = uint8_t(b);
    };
    for (int i = 0; i < 16; ++i) {
        const auto& c = TextModeColours[size_t(i)];
        set(i, c[0], c[1], c[2]);
    }
    constexpr int greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i) set(16 + i, greys[i], greys[i], greys[i]);
    // Each block walks the colour wheel in 24 steps between a low and a high level.
    constexpr int levels[9][2] = {{0, 63},  {31, 63}, {45, 63}, {0, 28}, {14, 28},
                                  {20, 28}, {0, 16},  {8, 16},  {11, 16}};
    for (int block = 0; block < 9; ++block) {
        const int lo = levels[block][0], hi = levels[block][1];
        const int mid[3] = {lo + (hi - lo) / 4, lo + (hi - lo) / 2, lo + 3 * (hi - lo) / 4};
        const int ramp[5] = {lo, mid[0], mid[1], mid[2], hi};
        for (int k = 0; k < 24; ++k) {
            // Six sectors of four steps: blue up to magenta, red, yellow, green, cyan, back.
            const int sector = k / 4, step = k % 4;
            int r = 0, g = 0, b = 0;
            // clang-format off
            switch (sector) {
                case 0: r = ramp[step]; g = lo; b = hi; break;
                case 1: r = hi; g = lo; b = ramp[4 - step]; break;
                case 2: r = hi; g = ramp[step]; b = lo; break;
                case 3: r = ramp[4 - step]; g = hi; b = lo; break;
                case 4: r = lo; g = hi; b = ramp[step]; break;
                default: r = lo; g = ramp[4 - step]; b = hi; break;
            }
            // clang-format on
            set(32 + block * 24 + k, r, g, b);
        }
    }
    return p;
}

// The 16 text colours of the text mode's palette (EGA colours through the attribute controller).
void LoadTextPalette() {
    const auto p = DefaultMode13Palette();
    std::copy(p.begin(), p.begin() + 48, vga.dac.begin());
    std::fill(vga.dac.begin() + 48, vga.dac.end(), uint8_t{0});
}

uint8_t& SequencerReg(uint8_t i) { return vga.sequencer[i & 7]; }
uint8_t& GraphicsReg(uint8_t i) { return vga.graphics[std::min<size_t>(i, 8)]; }
uint8_t& CrtcReg(uint8_t i) { return vga.crtc[std::min<size_t>(i, 24)]; }

// The edges of Input Status #1 in the frame that begins with retrace `frame`: the end of the
// retrace, the end of blanking (top of the shown area), the start of blanking, and the next
// retrace. Status reads and waits both use these times, so they agree to the nanosecond.
struct FrameEdges {
    int64_t retraceStart, retraceEnd, blankEnd, blankStart, nextRetrace;
};

FrameEdges EdgesOf(int64_t frame) {
    FrameEdges e{};
    e.retraceStart = FrameStartTime(frame);
    e.nextRetrace = FrameStartTime(frame + 1);
    const int64_t span = e.nextRetrace - e.retraceStart;
    const auto at = [&](int64_t lines) { return e.retraceStart + span * lines / LinesPerFrame; };
    e.retraceEnd = at(RetraceEndLine - RetraceStartLine);
    e.blankEnd = at(LinesPerFrame - RetraceStartLine);
    e.blankStart = at(LinesPerFrame - RetraceStartLine + ShownLines);
    return e;
}

int64_t NextStatusChange(int64_t t) {
    const FrameEdges e = EdgesOf(FrameNumberAt(t));
    for (int64_t edge : {e.retraceEnd, e.blankEnd, e.blankStart})
        if (edge > t) return edge;
    return e.nextRetrace;
}

// Where the status poller stands: consecutive reads walk the edges one by one from here.
int64_t statusCursor = 0;

}  // namespace

uint8_t StatusAt(int64_t t) {
    const FrameEdges e = EdgesOf(FrameNumberAt(t));
    // The stand-in signals display-disabled for vertical blanking only: horizontal blanking comes
    // 31,469 times a second and no caller of the driver depends on it.
    if (t < e.retraceEnd) return StatusDisplayDisabled | StatusVerticalRetrace;
    if (t < e.blankEnd) return StatusDisplayDisabled;
    if (t < e.blankStart) return 0;
    return StatusDisplayDisabled;
}

void WritePort(uint16_t port, uint8_t value) {
    vga.lastStatus = 0xFF;
    switch (port) {
        case PortSequencerIndex: vga.sequencerIndex = value; break;
        case PortSequencerData: SequencerReg(vga.sequencerIndex) = value; break;
        case PortGraphicsIndex: vga.graphicsIndex = value; break;
        case PortGraphicsData: GraphicsReg(vga.graphicsIndex) = value; break;
        case PortCrtcIndex: vga.crtcIndex = value; break;
        case PortCrtcData: CrtcReg(vga.crtcIndex) = value; break;
        case PortDacWriteIndex:
            vga.dacWriteIndex = value;
            vga.dacWritePhase = 0;
            break;
        case PortDacReadIndex:
            vga.dacReadIndex = value;
            vga.dacReadPhase = 0;
            break;
        case PortDacData: WriteDacData(value); break;
        case PortAttribute:
            // The attribute controller alternates between its address and its data register.
            if (!vga.attributeFlipFlopData) vga.attributeAddress = value;
            vga.attributeFlipFlopData = !vga.attributeFlipFlopData;
            break;
        default: break;
    }
}

uint8_t ReadPort(uint16_t port) {
    switch (port) {
        case PortSequencerData: return SequencerReg(vga.sequencerIndex);
        case PortGraphicsData: return GraphicsReg(vga.graphicsIndex);
        case PortCrtcData: return CrtcReg(vga.crtcIndex);
        case PortDacData: return ReadDacData();
        case PortInputStatusMono: vga.attributeFlipFlopData = false; return StatusAt(MachineTime());
        case PortInputStatus: {
            vga.attributeFlipFlopData = false;
            Poll();
            const int64_t now = MachineTime();
            const int64_t frameNanos = FrameStartTime(1) - FrameStartTime(0);
            if (vga.lastStatus != 0xFF && statusCursor >= now - frameNanos) {
                // A program that reads the status again at once is waiting for it to change: the
                // read moves to the next change and reports what a poll at that moment would see,
                // so a sleep that wakes a little late still sees the two lines of the retrace.
                statusCursor = NextStatusChange(statusCursor);
                // The virtual clock jumps to every change. The real clock sleeps only to a retrace,
                // where a frame is published: an edge inside the frame is seen by nothing but the
                // next read of this port, which walks on from it, so the program thread wakes once
                // a frame however many edges its wait passes.
                const bool retrace = (StatusAt(statusCursor) & StatusVerticalRetrace) != 0;
                if (retrace || GetClockKind() == ClockKind::Virtual) WaitUntil(statusCursor);
            } else {
                // A read after other work: from now, or from the edge a real-clock wait reached
                // without sleeping to it (the status never goes back in time).
                statusCursor = std::max(now, statusCursor);
            }
            vga.lastStatus = StatusAt(statusCursor);
            return vga.lastStatus;
        }
        default: return 0xFF;
    }
}

void ReadDacBlock(uint8_t* out, std::size_t count) {
    // Whole runs up to the end of the table, then on from entry 0, where the read index wraps.
    while (count > 0) {
        if (vga.dacReadPhase != 0) {
            *out++ = ReadDacData();
            --count;
            continue;
        }
        const std::size_t at = std::size_t(vga.dacReadIndex) * 3;
        const std::size_t run = std::min(count, vga.dac.size() - at);
        std::copy_n(vga.dac.begin() + std::ptrdiff_t(at), run, out);
        out += run;
        count -= run;
        vga.dacReadIndex = uint8_t(vga.dacReadIndex + run / 3);
        vga.dacReadPhase = uint8_t(run % 3);
    }
}

void WriteDacBlock(const uint8_t* values, std::size_t count) {
    if (count == 0) return;
    vga.lastStatus = 0xFF;
    while (count > 0) {
        if (vga.dacWritePhase != 0) {
            WriteDacData(*values++);
            --count;
            continue;
        }
        const std::size_t at = std::size_t(vga.dacWriteIndex) * 3;
        const std::size_t run = std::min(count, vga.dac.size() - at);
        for (std::size_t k = 0; k < run; ++k) vga.dac[at + k] = values[k] & 0x3F;
        values += run;
        count -= run;
        vga.dacWriteIndex = uint8_t(vga.dacWriteIndex + run / 3);
        vga.dacWritePhase = uint8_t(run % 3);
    }
}

// Chain 4 (mode 13h) spreads consecutive addresses over the four planes; unchained, an address
// means the same byte in each plane that the Map Mask enables.
void WriteVideoPlanes(uint32_t address, uint8_t value) {
    if (vga.sequencer[SeqMemoryMode] & MemoryModeChain4) {
        vga.planes[address & 3][address >> 2] = value;
        return;
    }
    const uint8_t mask = vga.sequencer[SeqMapMask];
    for (int p = 0; p < 4; ++p)
        if (mask & (1 << p)) vga.planes[size_t(p)][address] = value;
}

uint8_t ReadVideoPlanes(uint32_t address) {
    if (vga.sequencer[SeqMemoryMode] & MemoryModeChain4)
        return vga.planes[address & 3][address >> 2];
    return vga.planes[vga.graphics[GcReadMapSelect] & 3][address];
}

void SetVgaMode(uint8_t mode) {
    if (mode == 0x13) NotifyTextLeave();  // the text mode set clears (and so reports) the screen
    for (auto& plane : vga.planes) plane.fill(0);
    vga.sequencer.fill(0);
    vga.graphics.fill(0);
    vga.crtc.fill(0);
    vga.attributeFlipFlopData = false;
    vga.attributeAddress = AttributeDisplayOn;
    vga.dacWriteIndex = vga.dacReadIndex = vga.dacWritePhase = vga.dacReadPhase = 0;
    if (mode == 0x13) {
        vga.mode = VideoMode::Graphics;
        vga.sequencer[SeqMapMask] = 0x0F;
        vga.sequencer[SeqMemoryMode] = 0x0E;   // chain 4, odd/even disabled, extended memory
        vga.graphics[GcGraphicsMode] = 0x40;   // 256-colour shift mode
        vga.graphics[GcMiscellaneous] = 0x05;  // graphics, memory at A000h
        vga.crtc[CrtcMaxScanLine] = 0x41;      // two scan lines a line: 200 lines on 400
        vga.crtc[CrtcOffset] = 0x28;
        vga.crtc[CrtcUnderline] = 0x40;  // double-word addressing
        vga.crtc[CrtcModeControl] = 0xA3;
        vga.dac = DefaultMode13Palette();
    } else {
        vga.mode = VideoMode::Text;
        vga.sequencer[SeqMapMask] = 0x03;
        vga.sequencer[SeqMemoryMode] = 0x02;
        vga.graphics[GcGraphicsMode] = 0x10;
        vga.graphics[GcMiscellaneous] = 0x0E;
        vga.crtc[CrtcMaxScanLine] = 0x4F;
        vga.crtc[CrtcOffset] = 0x28;
        vga.crtc[CrtcUnderline] = 0x1F;
        vga.crtc[CrtcModeControl] = 0xA3;
        LoadTextPalette();
        ClearTextScreen();
    }
}

uint16_t DisplayStart() {
    return uint16_t((vga.crtc[CrtcStartHigh] << 8) | vga.crtc[CrtcStartLow]);
}

bool DisplayBlanked() { return (vga.attributeAddress & AttributeDisplayOn) == 0; }

int ShownMemoryLines() {
    const uint8_t maxScan = vga.crtc[CrtcMaxScanLine];
    const int repeat = ((maxScan & 0x1F) + 1) * ((maxScan & 0x80) ? 2 : 1);
    return int(ShownLines) / repeat;
}

void ResetVga() {
    vga = VgaState{};
    statusCursor = 0;
    SetVgaMode(0x03);
}

}  // namespace pc
