#pragma once
#include "kit/kit.h"

// The show's sound: the wrapper over the kit, module loading with format detection, and the
// kit's option syntax.
namespace sound {

// Reads the sound options, starts the kit, loads the music file and starts it playing, with the
// banner and the option lines on the text screen. Never returns on failure.
void StartSoundSystem(const char* fileName);
// The closing lines, then the music stopped and released and the kit closed.
void CloseSoundSystem();

// Kept from StartSoundSystem to CloseSoundSystem; the show only reads them.
extern kit::SoundDevice* currentDevice;
extern kit::Module* musicModule;
extern const kit::ModulePlayer* currentPlayer;
extern kit::ModuleInfo* musicInfo;

// Reads the first 1084 bytes of the file, lets the players of ModulePlayerTable judge them in
// order, loads the module with the first that accepts it and starts it playing.
kit::Module* LoadMusicModule(const char* fileName);

// One option, its letter first, into KitSettings; a refused option ends the program with
// "TYMPA parser error: " and the reason.
void KitParseOption(const char* option);
// The options of the TYMPA environment variable, each started by "-" or "/".
void KitParseEnvironment();

// The length of the header probe: enough to reach the MOD tag at bytes 1080..1083.
inline constexpr uint32_t HeaderProbeBytes = 1084;

}  // namespace sound
