#include "host/sdl/audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/player.h"
#include "host/pulse/stream.h"
#include "host/sdl/pulse.h"
#include "host/sdl/sdl.h"
#include "host/settings.h"

namespace host::audio {

namespace {

// The longest the program thread waits for SDL's audio: a driver whose sound server stopped
// answering waits for it for good, in its init, its open and its close.
constexpr auto CallLimit = std::chrono::milliseconds(1000);

// Runs `work` on a thread of its own and waits for it up to CallLimit. False when it had not
// finished by then: it is left to finish by itself, and `late` runs after it, on its thread.
bool CallWithin(std::function<void()> work, std::function<void()> late = {}) {
    struct Call {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false, left = false;
    };
    auto call = std::make_shared<Call>();
    std::thread([call, work = std::move(work), late = std::move(late)] {
        work();
        bool left = false;
        {
            std::lock_guard lock(call->mutex);
            call->done = true;
            left = call->left;
        }
        call->finished.notify_one();
        if (left && late) late();
    }).detach();
    std::unique_lock lock(call->mutex);
    if (call->finished.wait_for(lock, CallLimit, [&] { return call->done; })) return true;
    call->left = true;
    return false;
}

// ---- SDL's device ------------------------------------------------------------------------------

SDL_AudioDeviceID device = 0;
// A call into SDL's audio did not come back in time: SDL's audio is not touched again.
std::atomic<bool> sdlHung{false};
int bytesPerFrame = 4;
int sampleBits = 16;
// Sample frames handed to the device since it opened, counted as the device asks for them, as
// the kit counts them for HeardFrame.
std::atomic<int64_t> given{0};
// False from the start of a close: a device that was not closed in time and comes back only
// gets silence.
std::atomic<bool> live{false};

void SDLCALL Callback(void*, Uint8* stream, int bytes) {
    if (!live.load(std::memory_order_acquire)) {
        std::memset(stream, 0, size_t(bytes));
        return;
    }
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
int64_t SdlHeardFrame(int64_t now, int64_t mixed) {
    const int64_t played = pulse::Played(now);
    if (played == kit::HeardUnknown) return kit::HeardUnknown;
    const int64_t handed = given.load(std::memory_order_acquire);
    const int64_t heard = mixed - (handed - std::min(played, handed));
    return std::clamp<int64_t>(heard, -1, mixed - 1);
}

bool StartSubsystem() { return sdl::StartSubsystems(SDL_INIT_AUDIO); }

// A sound server that is there but does not answer would hold SDL's drivers that reach it (its
// pulseaudio driver, and its alsa driver through the pulse plugin) for good.
std::atomic<bool> serverSilent{false};

bool UserDriver() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    return driver && *driver;
}

// The drivers to try, in SDL's order: SDL starts the first that loads and stays with it even
// where it has no device (its alsa driver with no card, beside a PipeWire whose PulseAudio
// service is gone), so each is tried in turn. Its disk and dummy drivers, which play to no one,
// only when asked for; the user's SDL_AUDIODRIVER alone when given ("": as SDL chooses).
std::vector<std::string> Drivers() {
    if (UserDriver()) return {""};
    std::vector<std::string> drivers;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        const std::string name = SDL_GetAudioDriver(i);
        if (name == "dummy" || name == "disk") continue;
        if (serverSilent.load() && (name == "pulseaudio" || name == "alsa")) continue;
        drivers.push_back(name);
    }
    return drivers;
}

// Starts SDL's audio on `driver` (""; as it stands).
bool StartDriver(const std::string& driver) {
    if (!driver.empty()) SDL_SetHint(SDL_HINT_AUDIODRIVER, driver.c_str());
    return StartSubsystem();
}

// Whether SDL's audio subsystem starts and has a playback device (or a driver that needs none,
// as SDL's dummy and disk drivers).
bool SdlAvailable() {
    if (device != 0) return true;
    if (sdlHung.load()) return false;
    auto available = std::make_shared<std::atomic<bool>>(false);
    if (!CallWithin([available, drivers = Drivers()] {
            for (const std::string& name : drivers) {
                if (!StartDriver(name)) continue;
                const char* driver = SDL_GetCurrentAudioDriver();
                const bool deviceless = driver && (std::strcmp(driver, "dummy") == 0 ||
                                                   std::strcmp(driver, "disk") == 0);
                available->store(deviceless || SDL_GetNumAudioDevices(0) > 0);
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
                if (available->load()) return;
            }
        })) {
        sdlHung.store(true);
        return false;
    }
    return available->load();
}

void SdlClose();

bool SdlOpen(const kit::OutputFormat& wanted, int minRate, int maxRate, kit::OutputFormat& obtained,
             std::string& error) {
    if (device != 0) SdlClose();
    if (sdlHung.load()) {
        error = "SDL's audio did not answer before";
        return false;
    }
    struct Opening {
        SDL_AudioDeviceID device = 0;
        SDL_AudioSpec have{};
        std::string error;
    };
    auto opening = std::make_shared<Opening>();
    const auto open = [opening, wanted, minRate, maxRate, drivers = Drivers()] {
        for (const std::string& name : drivers) {
            if (!StartDriver(name)) {
                opening->error = SDL_GetError();
                continue;
            }
            SDL_AudioSpec want{};
            want.freq = wanted.rate;
            want.format = wanted.bits == 8 ? AUDIO_S8 : AUDIO_S16SYS;
            want.channels = Uint8(wanted.channels);
            want.samples = Uint16(wanted.bufferFrames);
            want.callback = Callback;
            SDL_AudioSpec& have = opening->have;
            SDL_AudioDeviceID id = SDL_OpenAudioDevice(
                nullptr, 0, &want, &have,
                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
            if (id != 0 && (have.channels < 1 || have.channels > 2 || have.freq < minRate ||
                            have.freq > maxRate)) {
                SDL_CloseAudioDevice(id);
                id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            }
            opening->device = id;
            if (id != 0) return;
            opening->error = SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        if (drivers.empty()) opening->error = "SDL has no audio driver to try";
    };
    // An open that comes back too late is closed again, unheard: it starts paused.
    const auto late = [opening] {
        if (opening->device == 0) return;
        SDL_CloseAudioDevice(opening->device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    };
    if (!CallWithin(open, late)) {
        sdlHung.store(true);
        error = "SDL's audio driver does not answer";
        return false;
    }
    if (opening->device == 0) {
        error = opening->error;
        return false;
    }
    device = opening->device;
    const SDL_AudioSpec& have = opening->have;
    obtained.rate = have.freq;
    obtained.channels = have.channels;
    obtained.bits = wanted.bits;
    obtained.bufferFrames = have.samples;
    bytesPerFrame = have.channels * wanted.bits / 8;
    sampleBits = wanted.bits;
    given.store(0);
    pulse::Start(have.freq);
    live.store(true, std::memory_order_release);
    SDL_PauseAudioDevice(device, 0);
    return true;
}

// Returns when no callback runs any more, or after CallLimit, the device left to close by itself
// (its callback then only writes silence).
void SdlClose() {
    live.store(false, std::memory_order_release);
    const SDL_AudioDeviceID closing = device;
    device = 0;
    if (closing == 0) return;
    if (!CallWithin([closing] {
            SDL_CloseAudioDevice(closing);
            pulse::Stop();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }))
        sdlHung.store(true);
}

// Given up by the kit, its driver waiting on something that does not answer: closed in the
// background, so that the show's end does not wait for it, and not used again.
void SdlGivenUp() {
    live.store(false, std::memory_order_release);
    sdlHung.store(true);
    const SDL_AudioDeviceID closing = device;
    device = 0;
    if (closing == 0) return;
    std::thread([closing] {
        SDL_CloseAudioDevice(closing);
        pulse::Stop();
    }).detach();
}

void SdlLock() {
    if (device != 0) SDL_LockAudioDevice(device);
}

void SdlUnlock() {
    if (device != 0) SDL_UnlockAudioDevice(device);
}

// ---- The choice --------------------------------------------------------------------------------

enum class Path : uint8_t { Stream, Sdl };

const kit::AudioOutput* current = nullptr;
Path currentPath = Path::Sdl;

struct Choice {
    AudioOutputKind kind = AudioOutputKind::Auto;
    bool say = false;         // QUORVANE_AUDIO was given
    bool userDriver = false;  // SDL_AUDIODRIVER was given
};

Choice ReadChoice() {
    Choice choice;
    if (const auto value = ProcessEnvironment("QUORVANE_AUDIO"); value && !value->empty()) {
        choice.say = true;
        if (!ReadAudioOutput(*value, choice.kind)) choice.kind = AudioOutputKind::Auto;
    }
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    choice.userDriver = driver && *driver;
    return choice;
}

bool StreamFirst(const Choice& choice) {
    return choice.kind == AudioOutputKind::Pulse ||
           (choice.kind == AudioOutputKind::Auto && !choice.userDriver);
}

// SDL is then left to its other drivers, unless the user named one.
void KeepSdlFromSilentServer() { serverSilent.store(true); }

void Say(const std::string& line) { std::fprintf(stderr, "quorvane: %s\n", line.c_str()); }

bool Available() {
    const Choice choice = ReadChoice();
    if (choice.kind == AudioOutputKind::None) return false;
    std::string why;
    if (StreamFirst(choice)) {
        const pulse::Reach reach = pulse::Probe(why);
        if (reach == pulse::Reach::Answers) return true;
        if (reach == pulse::Reach::Silent) KeepSdlFromSilentServer();
    }
    const bool available = SdlAvailable();
    if (!available && choice.say) Say("no sound output; the music plays silently");
    return available;
}

bool Open(const kit::OutputFormat& wanted, int minRate, int maxRate, kit::OutputFormat& obtained,
          std::string& error) {
    const Choice choice = ReadChoice();
    current = nullptr;
    if (choice.kind == AudioOutputKind::None) {
        error = "QUORVANE_AUDIO=none";
        if (choice.say) Say("no sound output (QUORVANE_AUDIO=none); the music plays silently");
        return false;
    }
    std::string streamError;
    // A server found silent a moment ago (Available) is not waited for again.
    if (StreamFirst(choice) && pulse::ServerSilent()) {
        streamError = "the sound server does not answer";
        KeepSdlFromSilentServer();
    } else if (StreamFirst(choice)) {
        if (pulse::StreamOutput.Open(wanted, minRate, maxRate, obtained, streamError)) {
            current = &pulse::StreamOutput;
            currentPath = Path::Stream;
            if (choice.say) Say("sound through " + pulse::ServerName() + ", a stream of its own");
            return true;
        }
        if (pulse::ServerSilent()) KeepSdlFromSilentServer();
    }
    if (SdlOpen(wanted, minRate, maxRate, obtained, error)) {
        current = &SdlOutput;
        currentPath = Path::Sdl;
        if (choice.say) {
            const char* driver = SDL_GetCurrentAudioDriver();
            Say(std::string("sound through SDL's ") + (driver ? driver : "audio") + " driver");
        }
        return true;
    }
    if (!streamError.empty()) error = streamError + "; " + error;
    if (choice.say) Say("no sound output (" + error + "); the music plays silently");
    return false;
}

void Close() {
    if (current) current->Close();
    current = nullptr;
}

void Lock() {
    if (current && current->Lock) current->Lock();
}

void Unlock() {
    if (current && current->Unlock) current->Unlock();
}

int64_t HeardFrame(int64_t now, int64_t mixed) {
    return current && current->HeardFrame ? current->HeardFrame(now, mixed) : kit::HeardUnknown;
}

void GivenUp() {
    Say(currentPath == Path::Stream
            ? "the sound server stopped taking sound; the show goes on silently"
            : "the sound output stopped taking sound; the show goes on silently");
    if (current && current->GivenUp) current->GivenUp();
}

}  // namespace

const kit::AudioOutput SdlOutput{
    .Available = SdlAvailable,
    .Open = SdlOpen,
    .Close = SdlClose,
    .Lock = SdlLock,
    .Unlock = SdlUnlock,
    .Service = nullptr,
    .HeardFrame = SdlHeardFrame,
    .GivenUp = SdlGivenUp,
};

const kit::AudioOutput Output{
    .Available = Available,
    .Open = Open,
    .Close = Close,
    .Lock = Lock,
    .Unlock = Unlock,
    .Service = nullptr,
    .HeardFrame = HeardFrame,
    .GivenUp = GivenUp,
};

}  // namespace host::audio
