#include "sound/sound.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/digits.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/text.h"
#include "sound/configure.h"

namespace sound {

kit::SoundDevice* currentDevice = nullptr;
kit::Module* musicModule = nullptr;
const kit::ModulePlayer* currentPlayer = nullptr;
kit::ModuleInfo* musicInfo = nullptr;

namespace {

enum class PanningMode : uint8_t { None, Headphones, Surround, Mono };

constexpr char Square = '\xFE';  // code page 437's small filled square

std::string Boxed(std::string_view text) {
    std::string line(1, Square);
    line += ' ';
    line += text;
    line += ' ';
    line += Square;
    return line;
}

// QXPLAYER, at most 255 characters, with a..z in upper case.
std::string ReadPlayerText() {
    std::string text = pc::GetEnvironment("QXPLAYER").value_or("");
    if (text.size() > 255) text.resize(255);
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// The run-time library's Val for a 32-bit integer: leading blanks, an optional sign, "$" for
// hexadecimal, and nothing but digits after; text that does not read gives 0.
int32_t ReadInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    uint32_t value = 0;
    if (i == text.size() || !kit::ReadDigits(text.substr(i), int(base), value)) return 0;
    return int32_t(negative ? 0u - value : value);
}

// Stops and releases the module, then shuts the kit down; once only, whichever way out comes
// first.
void StopMusic() {
    kit::Module* module = musicModule;
    musicModule = nullptr;
    if (module) {
        kit::KitStopModule(module);
        kit::KitFreeModule(module);
    }
    kit::KitClose();
}

// Any way out after the start (a picture file error, a quit request) stops the music and
// closes the kit and the audio device, without the closing lines.
void StopSoundOnExit() {
    try {
        StopMusic();
    } catch (const pc::ProgramExit&) {
        // Already on the way out; a second failure has nothing left to stop.
    }
}

}  // namespace

void StartSoundSystem(const char* fileName) {
    const std::string player = ReadPlayerText();
    const auto has = [&player](std::string_view word) {
        return player.find(word) != std::string::npos;
    };
    pc::AddExitProc(StopSoundOnExit);

    kit::KitSetDefaults();
    KitParseEnvironment();
    const auto ultraSound = pc::GetEnvironment("ULTRASND");
    if (has("CONFIG") || !ultraSound || ultraSound->empty()) KitConfigure();  // result ignored

    pc::SetVideoMode(3);
    pc::WriteLine();
    pc::WriteLine(Boxed("Initialiting QX Sound System 2.00"));
    pc::WriteLine(Boxed("Module music in S3M, MOD and MTM"));
    pc::WriteLine();

    PanningMode panning = PanningMode::None;
    if (has("HEADPHONES")) {
        panning = PanningMode::Headphones;
        pc::WriteLine(Boxed("Panning set for HEAD PHONES"));
    }
    if (has("SURROUND")) {
        panning = PanningMode::Surround;
        pc::WriteLine(Boxed("Panning set for SURROUND"));
    }
    if (has("MONO")) {
        panning = PanningMode::Mono;
        pc::WriteLine(Boxed("Panning set for MONO"));
    }

    int16_t amplification = 0;
    if (const size_t at = player.find("AMPLI"); at != std::string::npos) {
        // The character right after the keyword is taken whatever it is, then up to a blank.
        const size_t from = at + 5;
        size_t to = from;
        if (to < player.size()) ++to;
        while (to < player.size() && player[to] != ' ') ++to;
        const std::string value = player.substr(from, to - from);
        pc::WriteLine();
        pc::WriteLine("-=   AMPLIFY  " + value + " %   =-");
        amplification = int16_t(uint16_t(uint32_t(ReadInteger(value)) & 0xFFFF));
    }

    // Parameters 1 and 2 are not the kit's; from the third on each is one option, its first
    // character ("-" or "/") dropped.
    for (int i = 3; i <= pc::ParamCount(); ++i) {
        const std::string param = pc::ParamStr(i);
        KitParseOption(param.empty() ? "" : param.c_str() + 1);
    }

    kit::KitInit();
    currentDevice = kit::currentSoundDevice;
    musicModule = LoadMusicModule(fileName);
    currentPlayer = kit::currentModulePlayer;
    if (const int error = currentPlayer->GetInformation(&musicInfo)) kit::KitFatalError(error);

    const uint16_t channels = musicModule->numChannels;
    for (uint16_t c = 0; c < channels && panning != PanningMode::None; ++c) {
        int16_t pan = 0;
        switch (panning) {
            case PanningMode::Headphones: pan = c % 2 == 0 ? -30 : 30; break;
            case PanningMode::Surround: pan = 128; break;
            case PanningMode::Mono:
            case PanningMode::None: pan = 0; break;
        }
        currentDevice->SetPanning(c, pan);
    }
    if (amplification != 0) currentDevice->SetAmplification(int16_t(uint16_t(amplification + 64)));
}

void CloseSoundSystem() {
    pc::WriteLine();
    pc::WriteLine(std::string(1, Square) + " Closing QX Sound System  2.00 " + Square + " ");
    pc::WriteLine();
    StopMusic();
}

}  // namespace sound
