// A picture file of arbitrary bytes: a record that is whole loads, anything shorter ends the run
// with the run-time library's short-read error; the loader never reads past what it was given.
#include <string>

#include "display/modex.h"
#include "display/picture.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::FreshMachine();
    pc::SetDataDirectories({fuzz::ScratchDirectory().string()});
    // Mode X once: clearing all of video memory on every input would cost more than the load,
    // and it reads nothing of the file.
    display::InitModeX();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteFile(fuzz::ScratchDirectory() / "Quorvane.tmc", data, size);
    // Record 0 as the show loads it (Mode X already set), then record 1 into the other half
    // without the palette.
    struct Load {
        int16_t index;
        uint8_t setMode, keepOn, loadPal, page;
    };
    constexpr Load loads[] = {{0, 0, 0, 1, 1}, {1, 0, 1, 0, 0}};
    for (const Load& l : loads) {
        const size_t needed = size_t(l.index + 1) * size_t(display::PictureRecordBytes);
        try {
            display::LoadPicture("Quorvane.tmc", l.index, l.setMode, l.keepOn, l.loadPal, l.page);
            FUZZ_CHECK(size >= needed);
        } catch (const pc::ProgramExit& exit) {
            FUZZ_CHECK(size < needed);
            FUZZ_CHECK(exit.code == pc::DosShortRead);
            FUZZ_CHECK(fuzz::StartsWith(exit.line, "Runtime error 100 at 1B2E:"));
        }
    }
    return 0;
}
