#include "host/sdl/audio.h"

#include <SDL.h>

#include <cstring>

namespace host::audio {

namespace {

SDL_AudioDeviceID device = 0;
bool subsystemStarted = false;
Fill fillProc = nullptr;

void SDLCALL Callback(void*, Uint8* stream, int bytes) {
    if (fillProc)
        fillProc(stream, bytes);
    else
        std::memset(stream, 0, size_t(bytes));
}

bool StartSubsystem() {
    if (subsystemStarted) return true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    subsystemStarted = true;
    return true;
}

void StopSubsystem() {
    if (!subsystemStarted) return;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystemStarted = false;
}

}  // namespace

bool Available() {
    if (device != 0) return true;
    if (!StartSubsystem()) return false;
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool deviceless =
        driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0);
    const bool available = deviceless || SDL_GetNumAudioDevices(0) > 0;
    StopSubsystem();
    return available;
}

bool Open(const Format& wanted, Fill fill, Format& obtained, std::string& error) {
    if (device != 0) Close();
    if (!StartSubsystem()) {
        error = SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = wanted.rate;
    want.format = wanted.bits == 8 ? AUDIO_S8 : AUDIO_S16SYS;
    want.channels = Uint8(wanted.channels);
    want.samples = Uint16(wanted.bufferFrames);
    want.callback = Callback;
    SDL_AudioSpec have{};
    fillProc = fill;
    device =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device == 0) {
        error = SDL_GetError();
        fillProc = nullptr;
        StopSubsystem();
        return false;
    }
    // Only mono and stereo at a rate within the caller's range are mixed; anything else SDL
    // converts.
    if (have.channels < 1 || have.channels > 2 || have.freq < wanted.minRate ||
        have.freq > wanted.maxRate) {
        SDL_CloseAudioDevice(device);
        device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device == 0) {
            error = SDL_GetError();
            fillProc = nullptr;
            StopSubsystem();
            return false;
        }
    }
    obtained.rate = have.freq;
    obtained.channels = have.channels;
    obtained.bits = wanted.bits;
    obtained.bufferFrames = have.samples;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

bool IsOpen() { return device != 0; }

void Close() {
    if (device != 0) {
        SDL_CloseAudioDevice(device);
        device = 0;
    }
    fillProc = nullptr;
    StopSubsystem();
}

void Lock() {
    if (device != 0) SDL_LockAudioDevice(device);
}

void Unlock() {
    if (device != 0) SDL_UnlockAudioDevice(device);
}

}  // namespace host::audio
