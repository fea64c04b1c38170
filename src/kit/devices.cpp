/*
 * Fills SoundDeviceTable, where each entry joins a card's names and current values to the
 * functions that drive it. Detection reads the environment and writes port, IRQ, DMA and card type
 * into the entry; Init passes only a rate and an output mode on to the engine, so those card
 * values do not shape the sound. The devices share one channel count and one list of pans.
 * Channels must be opened before they are panned, since Pan refuses a channel at or past the open
 * count, which starts at 0.
 */
#include <string>
#include <string_view>

#include "kit/devices.h"
#include "kit/digits.h"
#include "kit/engine.h"
#include "kit/kit.h"
#include "pc/clock.h"
#include "pc/dos.h"

// The five sound devices. All of them play through the kit's one mixer; they differ in how they
// find their card, which settings screens they ask for and what output they can do.
namespace kit {

namespace {

constexpr uint16_t AllModes = OutputMono | OutputStereo | Output8Bit | Output16Bit;
constexpr uint16_t AllScreens =
    ConfigPort | ConfigIrq | ConfigDma | ConfigMixingRate | ConfigOutputMode;

constexpr const char* UltraSoundTypes[] = {"Gravis UltraSound (GF1 hardware mixing)"};
constexpr const char* ProAudioTypes[] = {"Pro Audio Spectrum", "Pro Audio Spectrum plus",
                                         "Pro Audio Spectrum 16"};
constexpr const char* WindowsSoundTypes[] = {"Windows Sound System (Crystal/Analog CODEC)"};
// The card type counts these names from 1, so 3 is the Sound Blaster 2.0 and 5 the Sound Blaster
// 16.
constexpr const char* SoundBlasterTypes[] = {
    "Sound Blaster 1.0 or clone (DSP v1.xx)", "Sound Blaster 1.5 (DSP v2.00)",
    "Sound Blaster 2.0 (DSP v2.01)", "Sound Blaster Pro (DSP v3.xx)",
    "Sound Blaster 16 (DSP v4.00+)"};
constexpr const char* NoSoundTypes[] = {"No Sound"};

constexpr uint16_t UltraSoundPorts[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260};
constexpr uint16_t ProAudioPorts[] = {0x388, 0x384, 0x38C, 0x288};
constexpr uint16_t WindowsSoundPorts[] = {0x530, 0x604, 0xE80, 0xF40};
constexpr uint16_t SoundBlasterPorts[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260};

// What the device was started with and what it was told.
uint16_t openChannels = 0;
// Pans as the caller gave them, -64 to 64 or 128 for surround. The size matches the limit in
// OpenChannels and the bound in ChannelPanning; change the three together.
int16_t channelPans[64] = {};

// A field of ULTRASND or BLASTER: a number of 16 bits at most, blanks before it skipped.
bool ReadNumber(std::string_view text, int base, uint32_t& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // ReadDigits takes empty text as 0, so a field with no digits has to be refused here.
    if (text.empty()) return false;
    // Leading zeros aside, more digits than 16 bits have can only be too large.
    const size_t significant = text.find_first_not_of('0');
    // ReadDigits wraps at 32 bits: hexadecimal 100000220 would come out as 0x220 and pass the
    // range check below. Five decimal digits can still reach 99999, so that check is needed too.
    if (significant != std::string_view::npos && text.size() - significant > (base == 16 ? 4u : 5u))
        return false;
    return ReadDigits(text, base, value) && value <= 0xFFFF;
}

// ULTRASND=port,dma,dma,irq,irq (the port in hexadecimal).
int DetectUltraSound(int* detected) {
    *detected = 0;
    const auto value = pc::GetEnvironment("ULTRASND");
    // A missing or unreadable variable is not an error: the call succeeds with *detected left at
    // 0.
    if (!value) return errOk;
    uint32_t fields[5];
    size_t from = 0;
    for (int i = 0; i < 5; ++i) {
        // The fifth field runs to the end of the text, so a sixth value leaves a comma in it and
        // ReadNumber rejects the whole setting.
        const size_t comma = i < 4 ? value->find(',', from) : value->size();
        if (comma == std::string::npos) return errOk;
        std::string field = value->substr(from, comma - from);
        while (!field.empty() && field.back() == ' ') field.pop_back();
        if (!ReadNumber(field, i == 0 ? 16 : 10, fields[i])) return errOk;
        from = comma + 1;
    }
    // The table is touched only once all five fields have been read, so a bad setting leaves the
    // earlier values whole. ULTRASND=220,1,1,5,5 gives port 0x220, DMA 1 and IRQ 5; the third and
    // fifth fields must be readable but are not kept.
    SoundDevice& d = SoundDeviceTable[DeviceUltraSound];
    d.port = uint16_t(fields[0]);
    d.dma = uint8_t(fields[1]);
    d.irq = uint8_t(fields[3]);
    d.cardType = 1;
    *detected = 1;
    return errOk;
}

// BLASTER=A220 I5 D1 T6: all four fields readable; else a Sound Blaster 16 at the usual place
// when the host can play.
int DetectSoundBlaster(int* detected) {
    *detected = 0;
    SoundDevice& d = SoundDeviceTable[DeviceSoundBlaster];
    if (const auto value = pc::GetEnvironment("BLASTER")) {
        uint32_t port = 0, irq = 0, dma = 0, type = 0;
        bool hasA = false, hasI = false, hasD = false, hasT = false, bad = false;
        size_t i = 0;
        while (i < value->size()) {
            if ((*value)[i] == ' ') {
                ++i;
                continue;
            }
            size_t end = value->find(' ', i);
            if (end == std::string::npos) end = value->size();
            // Clearing bit 0x20 turns a lower-case letter into its capital, so a220 reads like
            // A220.
            const char key = char((*value)[i] & ~0x20);
            const std::string field = value->substr(i + 1, end - i - 1);
            // clang-format off
            switch (key) {
                // Once set, bad stays set, so a later good field with the same letter does not
                // rescue the setting. Fields with other letters are skipped.
                case 'A': hasA = ReadNumber(field, 16, port); bad |= !hasA; break;
                case 'I': hasI = ReadNumber(field, 10, irq); bad |= !hasI; break;
                case 'D': hasD = ReadNumber(field, 10, dma); bad |= !hasD; break;
                case 'T': hasT = ReadNumber(field, 10, type); bad |= !hasT; break;
                default: break;
            }
            // clang-format on
            i = end;
        }
        // An incomplete or bad setting falls through to the host check below, just as a missing
        // one does.
        if (hasA && hasI && hasD && hasT && !bad) {
            // BLASTER's T: 1 SB 1.x, 2 and 4 and 5 SB Pro, 3 SB 2.0, 6 SB 16.
            static constexpr uint16_t cardOfType[] = {1, 1, 4, 3, 4, 4, 5};
            d.port = uint16_t(port);
            d.irq = uint8_t(irq);
            d.dma = uint8_t(dma);
            // T4 gives card 4, the Sound Blaster Pro; T6 and anything above it give card 5, the
            // Sound Blaster 16.
            d.cardType = type < 7 ? cardOfType[type] : 5;
            *detected = 1;
            return errOk;
        }
    }
    if (engine::HostCanPlay()) {
        d.port = 0x220;
        d.irq = 5;
        d.dma = 1;
        d.cardType = 5;
        *detected = 1;
    }
    return errOk;
}

// The Pro Audio Spectrum and the Windows Sound System are not looked for: they answer only
// when chosen, and then keep their table values.
int DetectOnlyWhenChosen(int* detected) {
    *detected = 0;
    return errOk;
}

// There is nothing to look for, so this device always reports itself found.
int DetectNoSound(int* detected) {
    *detected = 1;
    return errOk;
}

// A card plays through the host's output when it has one; else it plays silently, the music
// still moving.
int InitCard(uint16_t mixingRate, uint16_t outputMode) {
    // The current device must be chosen before this call, since its modeBits decide which sample
    // sizes are accepted.
    const SoundDevice* d = currentSoundDevice;
    uint16_t mode = outputMode;
    // With no sample size the card can do, the channel bits are kept and 16-bit is put in. The
    // UltraSound has no 8-bit mode, so mono 8-bit becomes mono 16-bit, while a mode of 0 ends up
    // as stereo 16-bit after the next step.
    if (mode == 0 || !(mode & d->modeBits & (Output8Bit | Output16Bit)))
        mode = uint16_t((mode & (OutputMono | OutputStereo)) | Output16Bit);
    if (!(mode & (OutputMono | OutputStereo))) mode |= OutputStereo;
    return engine::OpenOutput(mixingRate, mode, engine::HostCanPlay());
}

// The requested mode is ignored. Passing false keeps the engine on its clock output, so the song
// position still advances without a host device.
int InitNoSound(uint16_t mixingRate, uint16_t) {
    return engine::OpenOutput(mixingRate, OutputStereo | Output16Bit, false);
}

// Closing the output also stops a module that is playing. With the count at 0, panning is refused
// until channels are opened again.
int CloseDevice() {
    engine::CloseOutput();
    openChannels = 0;
    return errOk;
}

// Sets every pan back to centre, so none carries over from the previous module. A refused count
// leaves the old channels and pans as they were.
int OpenChannels(uint16_t count) {
    if (count == 0 || count > 64) return errNoChannels;
    openChannels = count;
    for (int16_t& p : channelPans) p = 0;
    return errOk;
}

// The UltraSound mixes in hardware: 32 voices, two a channel with twoVoices.
int OpenUltraSoundChannels(uint16_t count) {
    // Two voices a channel halve the 32 voices to 16 channels.
    if (count > (KitSettings.twoVoices ? 16 : 32)) return errNoChannels;
    return OpenChannels(count);
}

int CloseChannels() {
    openChannels = 0;
    return errOk;
}

// Checks and records the pan, then converts it to the engine's scale, where 128 is the centre: -64
// becomes 0, 32 becomes 192, and 64 becomes 256, which the engine clamps to 255. The value 128
// asks for surround and is passed on as centre, with the surround flag only if surroundPlays. The
// engine ignores the call when nothing is playing, but the recorded pan remains.
int Pan(uint16_t channel, int16_t pan, bool surroundPlays) {
    if (channel >= openChannels) return errInvalidChannel;
    if (pan != 128 && (pan < -64 || pan > 64)) return errInvalidArguments;
    channelPans[channel] = pan;
    if (pan == 128 && surroundPlays)
        engine::SetChannelPan(channel, 128, true);
    else if (pan == 128)
        engine::SetChannelPan(channel, 128, false);
    else
        engine::SetChannelPan(channel, 128 + pan * 2, false);
    return errOk;
}

int SetPanningMixed(uint16_t channel, int16_t pan) { return Pan(channel, pan, true); }

// Surround needs the second voice of each channel; without it the channel plays centred.
int SetPanningUltraSound(uint16_t channel, int16_t pan) {
    // The setting is read at each call, so a change to it affects a channel only when that channel
    // is next panned.
    return Pan(channel, pan, KitSettings.twoVoices != 0);
}

// At 64 the engine leaves samples unscaled. Starting a module puts the level back to 64, so a
// level set before that does not last.
int SetAmplification(int16_t level) {
    engine::SetLevel(level);
    return errOk;
}

// The values each device holds before detection.
struct DeviceDefaults {
    uint16_t port;
    uint8_t irq, dma;
};
// Indexed by the Device constants, so the rows must keep the order of SoundDeviceTable. The
// assertion below checks only their number.
constexpr DeviceDefaults Defaults[] = {
    {0x220, 0, 0}, {0x388, 15, 5}, {0x530, 9, 3}, {0x220, 5, 1}, {0, 0, 0}};
static_assert(std::size(Defaults) == NumSoundDevices);

}  // namespace

// The entries stand in the order of the Device constants, because detection and ResetDeviceValues
// find them by index. The table is writable: port, IRQ, DMA and card type change at run time.
SoundDevice SoundDeviceTable[] = {
    {
        .name = "Gravis UltraSound",
        .cardTypeNames = UltraSoundTypes,
        .portList = UltraSoundPorts,
        .port = Defaults[DeviceUltraSound].port,
        .irq = Defaults[DeviceUltraSound].irq,
        .dma = Defaults[DeviceUltraSound].dma,
        .cardType = 1,
        .configBits = ConfigPort | ConfigOutputMode,
        .modeBits = OutputMono | OutputStereo | Output16Bit,
        .Detect = DetectUltraSound,
        .Init = InitCard,
        .Close = CloseDevice,
        .OpenChannels = OpenUltraSoundChannels,
        .CloseChannels = CloseChannels,
        .SetPanning = SetPanningUltraSound,
        .SetAmplification = SetAmplification,
    },
    {
        .name = "Pro Audio Spectrum",
        .cardTypeNames = ProAudioTypes,
        .portList = ProAudioPorts,
        .port = Defaults[DeviceProAudioSpectrum].port,
        .irq = Defaults[DeviceProAudioSpectrum].irq,
        .dma = Defaults[DeviceProAudioSpectrum].dma,
        .cardType = 1,
        .configBits = AllScreens,
        .modeBits = AllModes,
        .Detect = DetectOnlyWhenChosen,
        .Init = InitCard,
        .Close = CloseDevice,
        .OpenChannels = OpenChannels,
        .CloseChannels = CloseChannels,
        .SetPanning = SetPanningMixed,
        .SetAmplification = SetAmplification,
    },
    {
        .name = "Windows Sound System",
        .cardTypeNames = WindowsSoundTypes,
        .portList = WindowsSoundPorts,
        .port = Defaults[DeviceWindowsSound].port,
        .irq = Defaults[DeviceWindowsSound].irq,
        .dma = Defaults[DeviceWindowsSound].dma,
        .cardType = 1,
        .configBits = AllScreens,
        .modeBits = AllModes,
        .Detect = DetectOnlyWhenChosen,
        .Init = InitCard,
        .Close = CloseDevice,
        .OpenChannels = OpenChannels,
        .CloseChannels = CloseChannels,
        .SetPanning = SetPanningMixed,
        .SetAmplification = SetAmplification,
    },
    {
        .name = "Sound Blaster",
        .cardTypeNames = SoundBlasterTypes,
        .portList = SoundBlasterPorts,
        .port = Defaults[DeviceSoundBlaster].port,
        .irq = Defaults[DeviceSoundBlaster].irq,
        .dma = Defaults[DeviceSoundBlaster].dma,
        .cardType = 1,
        .configBits = AllScreens,
        .modeBits = AllModes,
        .Detect = DetectSoundBlaster,
        .Init = InitCard,
        .Close = CloseDevice,
        .OpenChannels = OpenChannels,
        .CloseChannels = CloseChannels,
        .SetPanning = SetPanningMixed,
        .SetAmplification = SetAmplification,
    },
    {
        .name = "No Sound",
        .cardTypeNames = NoSoundTypes,
        .portList = {},
        .port = Defaults[DeviceNoSound].port,
        .irq = Defaults[DeviceNoSound].irq,
        .dma = Defaults[DeviceNoSound].dma,
        .cardType = 1,
        .configBits = 0,
        .modeBits = 0,
        .Detect = DetectNoSound,
        .Init = InitNoSound,
        .Close = CloseDevice,
        .OpenChannels = OpenChannels,
        .CloseChannels = CloseChannels,
        .SetPanning = SetPanningMixed,
        .SetAmplification = SetAmplification,
    },
};

// Undoes what detection wrote. Without it, a search that finds nothing would leave the values of
// an earlier one in place.
void ResetDeviceValues() {
    for (int i = 0; i < NumSoundDevices; ++i) {
        SoundDeviceTable[i].port = Defaults[i].port;
        SoundDeviceTable[i].irq = Defaults[i].irq;
        SoundDeviceTable[i].dma = Defaults[i].dma;
        SoundDeviceTable[i].cardType = 1;
    }
}

// Gives the pan as it was set, not on the engine's scale, so 128 comes back even where surround
// was played as centre. The test is against the array's size, not the open count: after the
// channels close, the last pans can still be read until the next opening clears them.
int16_t ChannelPanning(uint16_t channel) { return channel < 64 ? channelPans[channel] : 0; }

}  // namespace kit
