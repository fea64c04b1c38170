#include "host/sdl/audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/player.h"
#include "host/sdl/pulse.h"
#include "host/sdl/sdl.h"

namespace host::audio {

namespace {

SDL_AudioDeviceID device = 0;
bool subsystemStarted = false;
int bytesPerFrame = 4;
int sampleBits = 16;
// Sample frames handed to the device since it opened, counted as the device asks for them, as
// the kit counts them for HeardFrame.
std::atomic<int64_t> given{0};

void SDLCALL Callback(void*, Uint8* stream, int bytes) {
    const int frames = bytes / bytesPerFrame;
    const int64_t before = given.load(std::memory_order_relaxed);
    pulse::BeginCallback(before);
    given.store(before + frames, std::memory_order_release);
    kit::FillOutput(stream, frames);
    player::ApplyVolume(stream, size_t(bytes / (sampleBits / 8)), sampleBits);
    pulse::EndCallback();
}

// Where the server can say how far it has played: what the device was handed and has not played
// is the newest of what the kit mixed.
int64_t HeardFrame(int64_t now, int64_t mixed) {
    const int64_t played = pulse::Played(now);
    if (played == kit::HeardUnknown) return kit::HeardUnknown;
    const int64_t handed = given.load(std::memory_order_acquire);
    const int64_t heard = mixed - (handed - std::min(played, handed));
    return std::clamp<int64_t>(heard, -1, mixed - 1);
}

bool StartSubsystem() {
    if (subsystemStarted) return true;
    if (!sdl::StartSubsystems(SDL_INIT_AUDIO)) return false;
    subsystemStarted = true;
    return true;
}

void StopSubsystem() {
    if (!subsystemStarted) return;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystemStarted = false;
}

void Close();

// Whether SDL's audio subsystem starts and has a playback device (or a driver that needs none,
// as SDL's dummy and disk drivers).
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

bool Open(const kit::OutputFormat& wanted, int minRate, int maxRate, kit::OutputFormat& obtained,
          std::string& error) {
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
    device =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device != 0 &&
        (have.channels < 1 || have.channels > 2 || have.freq < minRate || have.freq > maxRate)) {
        SDL_CloseAudioDevice(device);
        device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (device == 0) {
        error = SDL_GetError();
        StopSubsystem();
        return false;
    }
    obtained.rate = have.freq;
    obtained.channels = have.channels;
    obtained.bits = wanted.bits;
    obtained.bufferFrames = have.samples;
    bytesPerFrame = have.channels * wanted.bits / 8;
    sampleBits = wanted.bits;
    given.store(0);
    pulse::Start(have.freq);
    SDL_PauseAudioDevice(device, 0);
    return true;
}

// Returns when no callback runs any more.
void Close() {
    if (device != 0) {
        SDL_CloseAudioDevice(device);
        device = 0;
    }
    pulse::Stop();
    StopSubsystem();
}

void Lock() {
    if (device != 0) SDL_LockAudioDevice(device);
}

void Unlock() {
    if (device != 0) SDL_UnlockAudioDevice(device);
}

}  // namespace

const kit::AudioOutput Output{
    .Available = Available,
    .Open = Open,
    .Close = Close,
    .Lock = Lock,
    .Unlock = Unlock,
    .Service = nullptr,
    .HeardFrame = HeardFrame,
};

}  // namespace host::audio
