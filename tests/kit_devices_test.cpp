// The cards' own detection: the UltraSound from ULTRASND (port,dma,dma,irq,irq, the port in
// hexadecimal) and the Sound Blaster from BLASTER (A port, I irq, D dma, T type), every field
// read into its own place, and the values a device keeps when its variable does not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

struct Found {
    int detected;
    uint16_t port;
    uint8_t irq, dma;
    uint16_t cardType;
    bool operator==(const Found&) const = default;
};
void PrintTo(const Found& f, std::ostream* os) {
    *os << (f.detected ? "found" : "not found") << std::hex << " port " << f.port << std::dec
        << " irq " << int(f.irq) << " dma " << int(f.dma) << " type " << f.cardType;
}

// Detection on a fresh machine on the virtual clock, where a card can be heard.
Found Detect(int16_t device, const std::string& variable) {
    pc::ResetMachine(pc::ClockKind::Virtual);
    pc::SetEnvironment({variable});
    kit::KitSetDefaults();
    kit::SoundDevice& d = kit::SoundDeviceTable[device];
    int detected = -1;
    EXPECT_EQ(d.Detect(&detected), kit::errOk);
    return {detected, d.port, d.irq, d.dma, d.cardType};
}

TEST(KitDevices, UltraSoundReadsPortFirstDmaAndFirstIrq) {
    struct Case {
        const char* variable;
        Found found;
    };
    // The table values of an UltraSound that did not answer: 220h, IRQ 0, DMA 0, type 1.
    constexpr Found Unread{0, 0x220, 0, 0, 1};
    // clang-format off
    const Case cases[] = {
        // The second DMA (record) and the second IRQ (MIDI) are not the ones it plays with.
        {"ULTRASND=250,1,6,11,12", {1, 0x250, 11, 1, 1}},
        {"ULTRASND=2a0,7,5,15,3", {1, 0x2A0, 15, 7, 1}},
        {"ULTRASND=2A0,7,5,15,3", {1, 0x2A0, 15, 7, 1}},
        {"ULTRASND= 260 , 3 , 1 ,2 , 9", {1, 0x260, 2, 3, 1}},
        {"ULTRASND=0240,05,06,07,12", {1, 0x240, 7, 5, 1}},
        {"ULTRASND=FFFF,0,1,2,3", {1, 0xFFFF, 2, 0, 1}},
        {"ULTRASND=250,1,6,11", Unread},
        {"ULTRASND=250,1,6,11,12,13", Unread},
        {"ULTRASND=250,1,6,11,x", Unread},
        {"ULTRASND=250,1,6,,12", Unread},
        {"ULTRASND=2G0,1,6,11,12", Unread},
        {"ULTRASND=10000,1,6,11,12", Unread},
        {"ULTRASND=250,1,6,70000,12", Unread},
        {"ULTRASND=250;1;6;11;12", Unread},
        {"ULTRASND=", Unread},
        {"OTHER=250,1,6,11,12", Unread},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        EXPECT_EQ(Detect(kit::DeviceUltraSound, c.variable), c.found);
    }
}

TEST(KitDevices, SoundBlasterReadsEachFieldAndEveryCardType) {
    struct Case {
        const char* variable;
        Found found;
    };
    // Without a readable BLASTER a Sound Blaster 16 answers at 220h, IRQ 5, DMA 1.
    constexpr Found Usual{1, 0x220, 5, 1, 5};
    // Card types of the kit, from 1: SB 1.0, SB 1.5, SB 2.0, SB Pro, SB 16.
    // clang-format off
    const Case cases[] = {
        {"BLASTER=A260 I10 D5 T1", {1, 0x260, 10, 5, 1}},
        {"BLASTER=A260 I10 D5 T2", {1, 0x260, 10, 5, 4}},
        {"BLASTER=A260 I10 D5 T3", {1, 0x260, 10, 5, 3}},
        {"BLASTER=A260 I10 D5 T4", {1, 0x260, 10, 5, 4}},
        {"BLASTER=A260 I10 D5 T5", {1, 0x260, 10, 5, 4}},
        {"BLASTER=A260 I10 D5 T6", {1, 0x260, 10, 5, 5}},
        {"BLASTER=A260 I10 D5 T7", {1, 0x260, 10, 5, 5}},
        {"BLASTER=A260 I10 D5 T9", {1, 0x260, 10, 5, 5}},
        {"BLASTER=T3 D6 I9 A280", {1, 0x280, 9, 6, 3}},                // any order
        {"BLASTER=a2a0 i11 d0 t6", {1, 0x2A0, 11, 0, 5}},              // either case
        {"BLASTER=A240 I7 D3 H7 P330 E620 T6", {1, 0x240, 7, 3, 5}},   // other fields skipped
        {"BLASTER=  A230   I2  D1 T3  ", {1, 0x230, 2, 1, 3}},
        {"BLASTER=A240 I7 D3", Usual},
        {"BLASTER=A240 I7 T6", Usual},
        {"BLASTER=A240 D3 T6", Usual},
        {"BLASTER=I7 D3 T6", Usual},
        {"BLASTER=A2G0 I7 D3 T6", Usual},
        {"BLASTER=A240 I7x D3 T6", Usual},
        {"BLASTER=A240 I7 D3 T", Usual},
        {"BLASTER=A240 I70000 D3 T6", Usual},
        {"BLASTER=", Usual},
        {"OTHER=A240 I7 D3 T6", Usual},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        EXPECT_EQ(Detect(kit::DeviceSoundBlaster, c.variable), c.found);
    }
}

}  // namespace
