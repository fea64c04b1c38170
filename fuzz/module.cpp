// A music file of arbitrary bytes through format identification, loading and a little playing:
// it plays, or the run ends with one of the kit's lines; nothing else can happen. Seeded with
// the three renderings of the composed song.
#include <string>

#include "fuzz_support.h"
#include "kit/kit.h"
#include "pc/clock.h"
#include "sound/sound.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FreshMachine();
    pc::SetDataDirectories({fuzz::ScratchDirectory().string()});
    fuzz::WriteFile(fuzz::ScratchDirectory() / "quorvane.dat", data, size);
    kit::KitSetDefaults();
    kit::Module* module = nullptr;
    try {
        // No Sound, and the settings the players honour chosen by the file's length, so that
        // every rendering of a song meets each of them.
        sound::KitParseOption("s5");
        if (size & 1) sound::KitParseOption("t");
        if (size & 2) sound::KitParseOption("g");
        if (size & 4) sound::KitParseOption("x");
        kit::KitInit();
        module = sound::LoadMusicModule("quorvane.dat");
        FUZZ_CHECK(module->numChannels >= 1 && module->numChannels <= 64);
        kit::ModuleInfo* info = nullptr;
        FUZZ_CHECK(kit::currentModulePlayer->GetInformation(&info) == kit::errOk);
        for (int step = 0; step < 8; ++step) {
            pc::WaitUntil(pc::MachineTime() + 25 * pc::NanosPerMilli);
            FUZZ_CHECK(kit::currentModulePlayer->GetInformation(&info) == kit::errOk);
            FUZZ_CHECK(info->numChannels == module->numChannels);
        }
        kit::KitStopModule(module);
        kit::KitFreeModule(module);
        module = nullptr;
        kit::KitClose();
    } catch (const pc::ProgramExit& exit) {
        FUZZ_CHECK(exit.code == kit::FailureExitCode);
        const std::string line = fuzz::LastScreenLine();
        FUZZ_CHECK(fuzz::StartsWith(line, "TYMPA Error: ") ||
                   line == "Error: Unknown module format");
        FUZZ_CHECK(!kit::Started());
    }
    pc::RunExitProcs();
    kit::KitClose();
    return 0;
}
