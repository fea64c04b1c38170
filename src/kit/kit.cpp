/*
 * Carries out the kit's operations by driving the chosen SoundDevice and a ModulePlayer through
 * their function pointers. KitSettings is filled first, then KitInit starts a device,
 * KitLoadModule reads a file into a Module, and KitPlayModule opens channels and starts it. Three
 * file-local variables record what is running, and both normal closing and fatal errors unwind
 * from them. Operations return no error codes: a failure goes to KitFatalError, which closes what
 * is running and ends the program.
 */
#include "kit/kit.h"

#include <xmp.h>

#include <string>
#include <vector>

#include "kit/devices.h"
#include "kit/engine.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/text.h"

namespace kit {

namespace {

// Indexed by ErrorCode, so the order must match the enum. A missing string would still compile and
// leave a null entry at the end, which the std::string built from it cannot take.
constexpr const char* Messages[ErrorCodeCount] = {
    "OK",
    "Undefined error",
    "Out of conventional memory",
    "Conventional memory heap corrupted",
    "Invalid conventional memory block",
    "Out of EMS memory",
    "EMS memory heap corrupted",
    "Invalid EMS memory block",
    "Expanded Memory Manager failure",
    "Out of soundcard memory",
    "Soundcard memory heap corrupted",
    "Invalid soundcard memory block",
    "Out of instrument handles",
    "Unable to open file",
    "Unable to read file",
    "Invalid module file",
    "Invalid instrument in module",
    "Invalid pattern data in module",
    "Invalid channel number",
    "Invalid instrument handle",
    "Sound Device channels not open",
    "Sound Device hardware failure",
    "Invalid function arguments",
    "File does not exist",
    "Invalid file handle",
    "Access denied",
    "File exists",
    "Too many open files",
    "Disk full",
    "Unexpected end of file",
    "Invalid path",
    "Unable to write file",
    "Unable to lock Virtual DMA buffer",
    "Unable to use Virtual DMA Services",
    "Invalid Virtual DMA Service version",
    "DPMI failure",
    "Invalid segment descriptor",
    "Out of system resources",
};

// What is started, so that closing undoes exactly that, in reverse order.
bool deviceStarted = false;
bool channelsOpen = false;
// Null when nothing plays. The module is borrowed here; its player frees it.
Module* playingModule = nullptr;

// Each record is cleared before its call, so a step that fails is not tried again by a later
// close. The first error returns at once and leaves the remaining steps undone, their records
// still set.
int CloseAll() {
    if (playingModule) {
        Module* m = playingModule;
        playingModule = nullptr;
        if (const int error = m->player->StopModule()) return error;
    }
    if (channelsOpen) {
        channelsOpen = false;
        if (const int error = currentSoundDevice->CloseChannels()) return error;
    }
    if (deviceStarted) {
        deviceStarted = false;
        if (const int error = currentSoundDevice->Close()) return error;
    }
    return errOk;
}

// Goes straight to KitExit, because KitFatalError would start closing again from inside a failed
// close.
[[noreturn]] void UninitializationFailure(int code) {
    KitExit(("FATAL TYMPA uninitialization failure: " + std::string(ErrorMessage(code))).c_str());
}

int DosToKitError(uint16_t dos) {
    switch (dos) {
        case pc::DosFileNotFound: return errFileNotFound;
        case pc::DosPathNotFound: return errInvalidPath;
        case pc::DosAccessDenied: return errAccessDenied;
        case pc::DosInvalidHandle: return errInvalidFileHandle;
        default: return errFileOpen;
    }
}

}  // namespace

Settings KitSettings{};
SoundDevice* currentSoundDevice = nullptr;
const ModulePlayer* currentModulePlayer = nullptr;

const char* ErrorMessage(int code) {
    if (code < 0 || code >= ErrorCodeCount) return Messages[errUndefined];
    return Messages[code];
}

// The mode is set before the line is written, since setting a video mode normally clears the
// screen.
void KitExit(const char* message) {
    const std::string line(message);
    pc::SetVideoMode(3);
    pc::WriteLine(line);
    pc::Halt(FailureExitCode);
}

void KitFatalError(int code) {
    if (const int error = CloseAll()) UninitializationFailure(error);
    KitExit(("TYMPA Error: " + std::string(ErrorMessage(code))).c_str());
}

// Call this only while nothing is started: it nulls currentSoundDevice, which CloseAll
// dereferences as long as channels or a device are recorded as open.
void KitSetDefaults() {
    KitSettings = Settings{};
    KitSettings.deviceNumber = -1;
    KitSettings.port = KitSettings.irq = KitSettings.dma = KitSettings.cardType = NotGiven;
    KitSettings.mixingRate = 44'100;
    KitSettings.outputMode = 0;
    KitSettings.amplification = -1;
    KitSettings.noEms = 0;
    KitSettings.bpmTempos = 1;
    KitSettings.panningCommands = 1;
    KitSettings.twoVoices = 0;
    KitSettings.extendedOctaves = 0;
    KitSettings.useVds = 1;
    currentSoundDevice = nullptr;
    currentModulePlayer = nullptr;
    ResetDeviceValues();
}

int16_t DetectDevice() {
    for (int16_t i = 0; i < NumSoundDevices; ++i) {
        int detected = 0;
        if (const int error = SoundDeviceTable[i].Detect(&detected)) KitFatalError(error);
        if (detected) return i;
    }
    KitFatalError(errHardwareFailure);
}

void KitInit() {
    SoundDevice* device = nullptr;
    if (KitSettings.deviceNumber == -1) {
        device = &SoundDeviceTable[DetectDevice()];
    } else {
        if (KitSettings.deviceNumber < 0 || KitSettings.deviceNumber >= NumSoundDevices)
            KitFatalError(errInvalidArguments);
        device = &SoundDeviceTable[KitSettings.deviceNumber];
        // One given port, IRQ or DMA is enough to skip detection; the others then keep the values
        // in the device's record. A given card type alone does not skip it.
        if (KitSettings.port == NotGiven && KitSettings.irq == NotGiven &&
            KitSettings.dma == NotGiven) {
            int detected = 0;
            // Run for the values it stores in the record. Finding no card is accepted here, as the
            // device was chosen explicitly; only an error code is fatal.
            if (const int error = device->Detect(&detected)) KitFatalError(error);
        }
    }
    // Applied after detection so that given settings override what was found.
    if (KitSettings.port != NotGiven) device->port = KitSettings.port;
    if (KitSettings.irq != NotGiven) device->irq = uint8_t(KitSettings.irq);
    if (KitSettings.dma != NotGiven) device->dma = uint8_t(KitSettings.dma);
    if (KitSettings.cardType != NotGiven) device->cardType = KitSettings.cardType;
    currentSoundDevice = device;
    if (const int error = device->Init(KitSettings.mixingRate, KitSettings.outputMode))
        KitFatalError(error);
    // Set only after Init succeeds, so a failed start is not followed by Close.
    deviceStarted = true;
}

Module* KitLoadModule(const char* fileName, const ModulePlayer* player, void* callback) {
    if (!player || callback) KitFatalError(errInvalidArguments);
    int handle = -1;
    if (const uint16_t dos = pc::DosOpenRead(fileName, handle)) KitFatalError(DosToKitError(dos));
    // No module of the three formats comes near this size; a larger file would be read whole
    // into memory, and copied again for libxmp, for nothing.
    constexpr size_t MaxModuleBytes = size_t{64} << 20;
    std::vector<uint8_t> data;
    // Reads 64 KiB at a time until a short read marks the end: a 100,000-byte file gives 65,536
    // bytes, then 34,464, and stops. A file of an exact multiple needs one more read, which
    // returns 0.
    for (;;) {
        const size_t at = data.size();
        if (at > MaxModuleBytes) {
            // Closed by hand before each fatal error, since KitFatalError does not return to the
            // close below the loop.
            pc::DosClose(handle);
            KitFatalError(errOutOfMemory);
        }
        data.resize(at + 65'536);
        uint32_t got = 0;
        if (pc::DosRead(handle, data.data() + at, 65'536, got) != 0) {
            pc::DosClose(handle);
            KitFatalError(errFileRead);
        }
        data.resize(at + got);
        if (got < 65'536) break;
    }
    pc::DosClose(handle);
    Module* module = nullptr;
    if (const int error = player->LoadModule(data.data(), data.size(), &module))
        KitFatalError(error);
    return module;
}

void KitPlayModule(Module* module, uint16_t firstPosition) {
    if (!module || !deviceStarted) KitFatalError(errInvalidArguments);
    if (const int error = currentSoundDevice->OpenChannels(module->numChannels))
        KitFatalError(error);
    // Recorded before PlayModule, so its failure still closes the channels; playingModule is set
    // afterwards, so a module that never started is not stopped.
    channelsOpen = true;
    if (const int error = module->player->PlayModule(module, firstPosition)) KitFatalError(error);
    playingModule = module;
    currentModulePlayer = module->player;
    if (KitSettings.amplification != -1)
        currentSoundDevice->SetAmplification(KitSettings.amplification);
}

void KitStopModule(Module* module) {
    if (!module) KitFatalError(errInvalidArguments);
    // Stopping a module that isn't playing does nothing. The device stays started either way,
    // ready for another KitPlayModule.
    if (playingModule != module) return;
    playingModule = nullptr;
    if (const int error = module->player->StopModule()) KitFatalError(error);
    if (channelsOpen) {
        channelsOpen = false;
        if (const int error = currentSoundDevice->CloseChannels()) KitFatalError(error);
    }
}

void KitFreeModule(Module* module) {
    if (!module) KitFatalError(errInvalidArguments);
    // Playback must end first, while the module and its context still exist; this also clears
    // playingModule, which would otherwise dangle.
    if (playingModule == module) KitStopModule(module);
    if (const int error = module->player->FreeModule(module)) KitFatalError(error);
}

// Loaded modules are not freed here; each still needs KitFreeModule.
void KitClose() {
    if (const int error = CloseAll()) UninitializationFailure(error);
}

bool Started() { return deviceStarted; }

const char* PlayerLibraryVersion() { return xmp_version; }

MixFormat CurrentMixFormat() { return engine::Format(); }

}  // namespace kit
