#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// The module-music kit: its settings, its sound devices and module players, and the operations
// the sound wrapper calls. Inside, libxmp plays and mixes the module and the host's audio output
// (or nothing, or the virtual clock) takes the place of the sound card and its timer interrupt.
namespace kit {

// ---- Error codes and their messages ------------------------------------------------------------

enum ErrorCode : int {
    errOk = 0,
    errUndefined = 1,
    errOutOfMemory = 2,
    errHeapCorrupted = 3,
    errInvalidBlock = 4,
    errOutOfEms = 5,
    errEmsHeapCorrupted = 6,
    errInvalidEmsBlock = 7,
    errEmmFailure = 8,
    errOutOfCardMemory = 9,
    errCardHeapCorrupted = 10,
    errInvalidCardBlock = 11,
    errNoInstrumentHandles = 12,
    errFileOpen = 13,
    errFileRead = 14,
    errInvalidModule = 15,
    errInvalidInstrument = 16,
    errInvalidPattern = 17,
    errInvalidChannel = 18,
    errInvalidInstrumentHandle = 19,
    errNoChannels = 20,
    errHardwareFailure = 21,
    errInvalidArguments = 22,
    errFileNotFound = 23,
    errInvalidFileHandle = 24,
    errAccessDenied = 25,
    errFileExists = 26,
    errTooManyFiles = 27,
    errDiskFull = 28,
    errEndOfFile = 29,
    errInvalidPath = 30,
    errFileWrite = 31,
    errVdsLock = 32,
    errVdsUse = 33,
    errVdsVersion = 34,
    errDpmiFailure = 35,
    errInvalidSegment = 36,
    errOutOfResources = 37,
};
inline constexpr int ErrorCodeCount = 38;

// The message of a code ("Undefined error" for a code outside the table).
const char* ErrorMessage(int code);

// Every failure of the kit ends the program with exit status 1 (a failure is never reported as
// success).
inline constexpr int FailureExitCode = 1;

// Text mode 3, the message as one console line, and the end of the program.
[[noreturn]] void KitExit(const char* message);
// KitClose, then KitExit with "TYMPA Error: " and the code's message.
[[noreturn]] void KitFatalError(int code);

// ---- Settings ----------------------------------------------------------------------------------

inline constexpr uint16_t NotGiven = 0xFFFF;  // -1 in a 16-bit setting

// outputMode bits.
inline constexpr uint16_t OutputMono = 1, OutputStereo = 2, Output8Bit = 4, Output16Bit = 8;
// The setup screens a device asks for.
inline constexpr uint16_t ConfigPort = 1, ConfigIrq = 2, ConfigDma = 4, ConfigMixingRate = 8,
                          ConfigOutputMode = 16;

struct Settings {
    int16_t deviceNumber;  // index into SoundDeviceTable; -1 = detect at KitInit
    uint16_t port;
    uint16_t irq;
    uint16_t dma;
    uint16_t cardType;  // counted from 1
    uint16_t mixingRate;
    uint16_t outputMode;
    int16_t amplification;  // 64 = unchanged; -1 = not given
    uint8_t noEms;
    uint8_t bpmTempos;
    uint8_t panningCommands;
    uint8_t twoVoices;
    uint16_t extendedOctaves;  // 0, or 17 with the option
    uint8_t useVds;
};

extern Settings KitSettings;

// All settings to their defaults; forgets the chosen sound device and module player.
void KitSetDefaults();

// ---- Sound devices -----------------------------------------------------------------------------

struct SoundDevice {
    const char* name;
    std::span<const char* const> cardTypeNames;  // card type n (from 1) is entry n - 1
    std::span<const uint16_t> portList;
    // The device's values: table defaults until detection or the settings change them.
    uint16_t port;
    uint8_t irq;
    uint8_t dma;
    uint16_t cardType;
    uint16_t configBits;
    uint16_t modeBits;  // output modes the device can do (outputMode bits)

    // Looks for the card; sets *detected to 1 and the device's values when it answers.
    int (*Detect)(int* detected);
    // Starts the device's output at a mixing rate and output mode (0 = the device's choice).
    int (*Init)(uint16_t mixingRate, uint16_t outputMode);
    int (*Close)();
    int (*OpenChannels)(uint16_t numChannels);
    int (*CloseChannels)();
    // pan: -64 full left, 0 centre, 64 full right, 128 surround.
    int (*SetPanning)(uint16_t channel, int16_t pan);
    // The mixed output is scaled by level / 64 (negative levels play silent).
    int (*SetAmplification)(int16_t level);
};

inline constexpr int NumSoundDevices = 5;
inline constexpr int16_t DeviceUltraSound = 0, DeviceProAudioSpectrum = 1, DeviceWindowsSound = 2,
                         DeviceSoundBlaster = 3, DeviceNoSound = 4;
// Each record carries the values its card was found with, so the table itself is the kit's state.
extern SoundDevice SoundDeviceTable[NumSoundDevices];

// The device in use from KitInit (or the setup screens' card choice) on; nullptr before.
extern SoundDevice* currentSoundDevice;

// ---- Modules and their players -----------------------------------------------------------------

struct ChannelInfo {
    uint8_t note;  // 0 = none
    uint8_t instrument;
    uint8_t volume;
    uint8_t command;
};

// The music position record of the playing module, as it is being heard.
struct ModuleInfo {
    uint16_t numChannels;
    uint16_t newRow;  // 1 if a row began since the previous call; the call resets it
    uint16_t speed;   // ticks per row
    uint16_t tempo;   // beats per minute
    uint16_t songPosition;
    uint16_t pattern;
    uint16_t row;
    uint16_t loopCount;
    ChannelInfo* channels;
};

struct Module;

struct ModulePlayer {
    const char* name;
    // Judges the first 1084 bytes of a file; sets *recognised to 1 when they are its format.
    int (*Identify)(const uint8_t* header, int* recognised);
    // Loads a whole file (already read) as this player's format.
    int (*LoadModule)(const uint8_t* data, size_t size, Module** module);
    int (*FreeModule)(Module* module);
    int (*PlayModule)(Module* module, uint16_t firstPosition);
    int (*StopModule)();
    // Stores the address of the player's ModuleInfo, refreshed to what is being heard.
    int (*GetInformation)(ModuleInfo** info);
};

inline constexpr int NumModulePlayers = 3;
// In asking order: S3M, MOD, MTM.
extern const ModulePlayer* const ModulePlayerTable[NumModulePlayers];
extern const ModulePlayer* currentModulePlayer;

struct Module {
    const ModulePlayer* player;
    uint16_t numChannels;
    uint16_t songLength;
    char name[32];
    void* context;  // the libxmp context that holds the loaded module
};

// ---- The operations ----------------------------------------------------------------------------

// Asks the devices in table order to detect their hardware and gives the index of the first that
// answers; a device's failure, or none answering, ends the program through KitFatalError.
int16_t DetectDevice();
// Chooses and starts the sound device and the timer; currentSoundDevice is then the one in use.
void KitInit();
// Opens the file (looked up as a data file), reads it and loads it with the player. The callback
// of the original interface is not used and must be null.
Module* KitLoadModule(const char* fileName, const ModulePlayer* player, void* callback);
// Opens the module's channels from 0, plays from the position, makes its player current.
void KitPlayModule(Module* module, uint16_t firstPosition);
void KitStopModule(Module* module);
void KitFreeModule(Module* module);
// Undoes what was started, in reverse order (playing, channels, device, timer). Safe to call
// when nothing is started.
void KitClose();
// Whether KitInit ran and KitClose has not.
bool Started();

// The version of the module library the kit plays with, as it runs (not as it was built).
const char* PlayerLibraryVersion();

// ---- For a recorder and for tests --------------------------------------------------------------

struct MixFormat {
    int rate = 0;          // sample frames a second
    int channels = 0;      // 1 or 2
    int bits = 0;          // what the device plays: 8 or 16 (the tap always gets 16-bit samples)
    bool audible = false;  // a host output plays it (else silent: No Sound, no output, virtual)
};
MixFormat CurrentMixFormat();

// The panning last handed to the device (the kit's own record of it).
int16_t ChannelPanning(uint16_t channel);

}  // namespace kit
