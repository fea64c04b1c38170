// The TYMPA variable on arbitrary text: every option in it is taken or the first refused one
// ends the run with the parser's line; nothing else can happen.
#include <string>

#include "kit/kit.h"
#include "parser_checks.h"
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
        fuzz::CheckParserRefusal(exit);
        return 0;
    }
    fuzz::CheckSettingsTaken();
    return 0;
}
