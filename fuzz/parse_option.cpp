// One sound option on arbitrary text: it is taken or refused with the parser's line, and the
// settings it leaves are ones the kit can start with.
#include <string>

#include "fuzz_support.h"
#include "kit/kit.h"
#include "sound/sound.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::FreshMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A zero byte ends the option, as it would in the zero-terminated text the kit is handed.
    const std::string text(reinterpret_cast<const char*>(data), size);
    kit::KitSetDefaults();
    try {
        sound::KitParseOption(text.c_str());
    } catch (const pc::ProgramExit& exit) {
        FUZZ_CHECK(exit.code == kit::FailureExitCode);
        FUZZ_CHECK(fuzz::StartsWith(fuzz::LastScreenLine(), "TYMPA parser error: "));
        return 0;
    }
    const kit::Settings& s = kit::KitSettings;
    FUZZ_CHECK(s.deviceNumber >= -1 && s.deviceNumber < kit::NumSoundDevices);
    FUZZ_CHECK(s.mixingRate != 0);
    FUZZ_CHECK(s.amplification == -1 || s.amplification >= 1);
    FUZZ_CHECK((s.outputMode & ~0x0Fu) == 0);
    return 0;
}
