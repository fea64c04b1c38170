#pragma once
// What the two option-parser targets promise alike: a refusal is the parser's line and the kit's
// failure status; settings that were taken are ones the kit can start with.
#include "fuzz_support.h"
#include "kit/kit.h"

namespace fuzz {

inline void CheckParserRefusal(const pc::ProgramExit& exit) {
    FUZZ_CHECK(exit.code == kit::FailureExitCode);
    FUZZ_CHECK(StartsWith(LastScreenLine(), "TYMPA parser error: "));
}

inline void CheckSettingsTaken() {
    const kit::Settings& s = kit::KitSettings;
    FUZZ_CHECK(s.deviceNumber >= -1 && s.deviceNumber < kit::NumSoundDevices);
    FUZZ_CHECK(s.mixingRate != 0);
    FUZZ_CHECK(s.amplification == -1 || s.amplification >= 1);
    FUZZ_CHECK((s.outputMode & ~0x0Fu) == 0);
}

}  // namespace fuzz
