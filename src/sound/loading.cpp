/*
 * Turns a file name into a playing module that the caller must later stop and free, as StopMusic
 * does; the header probe uses its own file handle, closed before the module is loaded by name.
 */
#include <array>

#include "kit/kit.h"
#include "pc/dos.h"
#include "sound/sound.h"

namespace sound {

kit::Module* LoadMusicModule(const char* fileName) {
    std::array<uint8_t, HeaderProbeBytes> header{};
    int handle = -1;
    if (pc::DosOpenRead(fileName, handle) != 0) kit::KitFatalError(kit::errFileNotFound);
    uint32_t got = 0;
    const uint16_t readError = pc::DosRead(handle, header.data(), HeaderProbeBytes, got);
    // Closed before either check, so a failed or short read does not leave the handle open.
    pc::DosClose(handle);
    if (readError != 0) kit::KitFatalError(kit::errInvalidFileHandle);
    if (got < HeaderProbeBytes) kit::KitFatalError(kit::errEndOfFile);

    const kit::ModulePlayer* chosen = nullptr;
    for (const kit::ModulePlayer* player : kit::ModulePlayerTable) {
        int recognised = 0;
        // A nonzero result is an error and ends the search; a player that merely declines leaves
        // recognised at 0 and the next one is asked.
        if (const int error = player->Identify(header.data(), &recognised))
            kit::KitFatalError(error);
        if (recognised == 1) {
            chosen = player;
            break;
        }
    }
    if (!chosen) {
        kit::KitClose();
        kit::KitExit("Error: Unknown module format");
    }
    kit::Module* module = kit::KitLoadModule(fileName, chosen, nullptr);
    try {
        kit::KitPlayModule(module, 0);
    } catch (const pc::ProgramExit&) {
        // Not playing, so the kit's closing does not know it: the module is still ours to free.
        kit::KitFreeModule(module);
        // musicModule is assigned only after a normal return, so StopMusic finds it null on this
        // way out and does not free the module again.
        throw;
    }
    return module;
}

}  // namespace sound
