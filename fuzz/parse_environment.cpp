// The TYMPA variable on arbitrary text: every option in it is taken or the first refused one
// ends the run with the parser's line; nothing else can happen.
#include <string>

#include "fuzz_support.h"
#include "kit/kit.h"
#include "sound/sound.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::FreshMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    pc::SetEnvironment({"TYMPA=" + text});
    kit::KitSetDefaults();
    try {
        sound::KitParseEnvironment();
    } catch (const pc::ProgramExit& exit) {
        FUZZ_CHECK(exit.code == kit::FailureExitCode);
        FUZZ_CHECK(fuzz::StartsWith(fuzz::LastScreenLine(), "TYMPA parser error: "));
        return 0;
    }
    const kit::Settings& s = kit::KitSettings;
    FUZZ_CHECK(s.deviceNumber >= -1 && s.deviceNumber < kit::NumSoundDevices);
    FUZZ_CHECK(s.mixingRate != 0);
    FUZZ_CHECK(s.amplification == -1 || s.amplification >= 1);
    return 0;
}
