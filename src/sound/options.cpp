#include <cstdint>
#include <string>

#include "kit/digits.h"
#include "kit/kit.h"
#include "pc/dos.h"
#include "sound/sound.h"

// The kit's option syntax: one letter, then its argument to the end of the text.
namespace sound {

namespace {

constexpr uint32_t Unreadable = 0xFFFF'FFFF;

// Reads the whole argument into a 32-bit accumulator; any character that is not a digit makes
// the value all ones. Empty reads as 0. The caller keeps the low 16 bits.
uint32_t ReadNumber(const char* text, bool hexadecimal) {
    uint32_t value = 0;
    return kit::ReadDigits(text, hexadecimal ? 16 : 10, value) ? value : Unreadable;
}

[[noreturn]] void Refuse(const char* message) {
    kit::KitExit(("TYMPA parser error: " + std::string(message)).c_str());
}

uint16_t Low16(uint32_t v) { return uint16_t(v & 0xFFFF); }

// Port, IRQ, DMA and card type take any value but all ones, the mark of a number that did not
// read.
void StoreCardValue(uint16_t& field, const char* argument, bool hexadecimal, const char* message) {
    field = Low16(ReadNumber(argument, hexadecimal));
    if (field == 0xFFFF) Refuse(message);
}

}  // namespace

void KitParseOption(const char* option) {
    kit::Settings& s = kit::KitSettings;
    const char letter = option[0];
    const char* argument = letter ? option + 1 : option;
    switch (letter) {
        case 's': {
            const int16_t device = int16_t(Low16(ReadNumber(argument, false) - 1));
            if (device < 0 || device >= kit::NumSoundDevices) Refuse("Illegal Sound Device number");
            s.deviceNumber = device;
            break;
        }
        case 'p': StoreCardValue(s.port, argument, true, "Illegal Sound Device port"); break;
        case 'i': StoreCardValue(s.irq, argument, false, "Illegal Sound Device IRQ"); break;
        case 'd': StoreCardValue(s.dma, argument, false, "Illegal Sound Device DMA"); break;
        case 'c': StoreCardValue(s.cardType, argument, false, "Illegal sound card number"); break;
        case 'm':
            s.mixingRate = Low16(ReadNumber(argument, false));
            if (s.mixingRate == 0) Refuse("Invalid mixing rate");
            break;
        case 'o':
            for (const char* c = argument; *c; ++c) {
                // clang-format off
                switch (*c) {
                    case '8': s.outputMode = uint16_t((s.outputMode | kit::Output8Bit) & ~kit::Output16Bit); break;
                    case '1': s.outputMode = uint16_t((s.outputMode | kit::Output16Bit) & ~kit::Output8Bit); break;
                    case 'm': s.outputMode = uint16_t((s.outputMode | kit::OutputMono) & ~kit::OutputStereo); break;
                    case 's': s.outputMode = uint16_t((s.outputMode | kit::OutputStereo) & ~kit::OutputMono); break;
                    default: Refuse("Invalid output mode character");
                }
                // clang-format on
            }
            break;
        case 'a':
            s.amplification = int16_t(Low16(ReadNumber(argument, false)));
            if (s.amplification < 1) Refuse("Invalid amplification level");
            break;
        case 'e': s.noEms = 1; break;
        case 't': s.bpmTempos = 0; break;
        case 'g': s.panningCommands = 0; break;
        case 'u': s.twoVoices = 1; break;
        case 'x': s.extendedOctaves = 17; break;
        case 'b': s.useVds = 0; break;
        default: Refuse("Unknown option character");
    }
}

void KitParseEnvironment() {
    const auto value = pc::GetEnvironment("TYMPA");
    if (!value) return;
    // The copy is cut into options in place: a blank becomes the end of the one before it.
    std::string buffer = *value;
    buffer.push_back('\0');
    const size_t end = value->size();
    size_t current = std::string::npos;
    for (size_t i = 0;; ++i) {
        if (i == end) {
            if (current != std::string::npos && current < end) KitParseOption(&buffer[current]);
            break;
        }
        const char c = buffer[i];
        if (c == '-' || c == '/') {
            current = i + 1;
        } else if (c == ' ') {
            buffer[i] = '\0';
            if (current != std::string::npos) KitParseOption(&buffer[current]);
            current = std::string::npos;
        }
    }
}

}  // namespace sound
