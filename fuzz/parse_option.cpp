// One sound option on arbitrary text: it is taken or refused with the parser's line, and the
// settings it leaves are ones the kit can start with.
#include <string>

#include "kit/kit.h"
#include "parser_checks.h"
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
        fuzz::CheckParserRefusal(exit);
        return 0;
    }
    fuzz::CheckSettingsTaken();
    return 0;
}
