#include "host/sdl/pulse.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/pulse/library.h"
#include "pc/clock.h"

namespace host::pulse {

namespace {

// How long a callback waits for the answer; one that comes later may have seen the next write.
constexpr auto AnswerWait = std::chrono::milliseconds(2);
// A stream that plays has sound in the server; an answer of none at all says nothing. After this
// many of them in a row nothing more is asked.
constexpr int EmptyAnswersToGiveUp = 50;

int64_t FramesIn(int64_t nanos, int rate) {
    return nanos / pc::NanosPerSecond * rate +
           nanos % pc::NanosPerSecond * rate / pc::NanosPerSecond;
}

const Library* pa = nullptr;
pa_threaded_mainloop* loop = nullptr;
pa_context* context = nullptr;
PlayedClock played;

// The stream's index on the server, found by this process's id (PA_INVALID_INDEX: not yet).
std::atomic<uint32_t> streamIndex{PA_INVALID_INDEX};
bool listing = false;                     // under the loop's lock
uint32_t listedIndex = PA_INVALID_INDEX;  // the loop's thread
int emptyAnswers = 0;                     // the audio thread
// Listings that found no stream of this process's (the alsa driver on a device of its own): after
// EmptyAnswersToGiveUp of them nothing more is asked.
std::atomic<int> fruitlessListings{0};
// Whether the server has been found, and whether it is PipeWire's PulseAudio service (0.3.65),
// which answers that it holds nothing for a stream.
std::atomic<bool> serverAnswers{false};
std::atomic<bool> pipeWire{false};

// The question out and its answer.
std::mutex answerMutex;
std::condition_variable answerArrived;
uintptr_t askedSerial = 0, lastSerial = 0;  // 0: nothing asked
int64_t askedGiven = 0, answeredAt = 0;
bool answered = false;
int64_t answerLatency = 0;

void OnListed(pa_context*, const pa_sink_input_info* info, int eol, void*) {
    if (info) {
        const char* pid = pa->proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        // The newest of this process's streams is the device SDL has open.
        if (pid && std::strtoll(pid, nullptr, 10) == getpid() &&
            (listedIndex == PA_INVALID_INDEX || info->index > listedIndex))
            listedIndex = info->index;
        return;
    }
    if (eol) {
        if (listedIndex == PA_INVALID_INDEX) fruitlessListings.fetch_add(1);
        streamIndex.store(listedIndex);
        listedIndex = PA_INVALID_INDEX;
        listing = false;
    }
}

// PipeWire's service says what it keeps for the stream in its properties instead: the buffer the
// stream asked for (pulse.attr.tlength, which the server keeps filled) and its node's cycle
// (node.latency). As much as that is taken to be unheard, in ns: the most it can hold, so the
// picture comes after the sound rather than before.
int64_t HeldByPipeWire(const pa_sink_input_info& info) {
    const char* tlength = pa->proplist_gets(info.proplist, "pulse.attr.tlength");
    const char* cycle = pa->proplist_gets(info.proplist, "node.latency");
    const size_t frameBytes = pa->frame_size(&info.sample_spec);
    if (!tlength || frameBytes == 0 || info.sample_spec.rate == 0) return 0;
    int64_t frames = std::strtoll(tlength, nullptr, 10) / int64_t(frameBytes);
    long long cycleFrames = 0, perSecond = 0;
    if (cycle && std::sscanf(cycle, "%lld/%lld", &cycleFrames, &perSecond) == 2 && perSecond > 0)
        frames += cycleFrames * info.sample_spec.rate / perSecond;
    return frames * pc::NanosPerSecond / info.sample_spec.rate;
}

void OnStream(pa_context*, const pa_sink_input_info* info, int eol, void* serial) {
    if (eol < 0) {
        streamIndex.store(PA_INVALID_INDEX);  // gone: look for it again
        return;
    }
    if (!info) return;
    std::lock_guard lock(answerMutex);
    if (reinterpret_cast<uintptr_t>(serial) != askedSerial) return;
    // The server measured a moment before this: taken as this moment, the sound is at most that
    // little less far on than the answer says, so the picture comes after it rather than before.
    answeredAt = pc::MachineTime();
    answerLatency = pipeWire.load() ? HeldByPipeWire(*info)
                                    : int64_t(info->buffer_usec + info->sink_usec) * 1000;
    answered = true;
    answerArrived.notify_one();
}

void ListStreams(pa_context* c) {
    listing = true;
    if (pa_operation* op = pa->context_get_sink_input_info_list(c, OnListed, nullptr))
        pa->operation_unref(op);
    else
        listing = false;
}

void OnServer(pa_context* c, const pa_server_info* info, void*) {
    if (!info) return;
    pipeWire.store(info->server_name && std::strstr(info->server_name, "PipeWire"));
    serverAnswers.store(true);
    ListStreams(c);
}

void OnContextState(pa_context* c, void*) {
    if (pa->context_get_state(c) != PA_CONTEXT_READY) return;
    if (pa_operation* op = pa->context_get_server_info(c, OnServer, nullptr))
        pa->operation_unref(op);
}

// SDL's pulseaudio driver, and its alsa driver where ALSA's device is the pulse plugin, which
// plays through a stream of this process's own too (SDL gives no way to ALSA's own delay). SDL's
// own PipeWire driver plays from PipeWire's real-time thread, which must not wait for answers,
// and no server answers for its streams yet.
bool DriverAnswers() {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver && (std::strcmp(driver, "pulseaudio") == 0 || std::strcmp(driver, "alsa") == 0);
}

}  // namespace

void ResetClock(PlayedClock& clock, int rate) {
    clock.rate = rate;
    clock.count = clock.next = 0;
    clock.origin.store(kit::HeardUnknown);
}

void AddAnswer(PlayedClock& clock, int64_t given, int64_t latency, int64_t at) {
    // Rounded so that the sound is taken to be no further on than it is.
    const int64_t unheard = (latency * clock.rate + pc::NanosPerSecond - 1) / pc::NanosPerSecond;
    clock.origins[size_t(clock.next)] = given - unheard - FramesIn(at, clock.rate);
    clock.next = (clock.next + 1) % PlayedClock::Window;
    clock.count = std::min(clock.count + 1, PlayedClock::Window);
    clock.origin.store(
        *std::min_element(clock.origins.begin(), clock.origins.begin() + clock.count));
}

int64_t ClockPlayed(const PlayedClock& clock, int64_t now) {
    const int64_t origin = clock.origin.load();
    if (origin == kit::HeardUnknown) return kit::HeardUnknown;
    return origin + FramesIn(now, clock.rate);
}

void Start(int rate) {
    Stop();
    ResetClock(played, rate);
    emptyAnswers = 0;
    fruitlessListings.store(0);
    if (!DriverAnswers() || !(pa = Load())) return;
    loop = pa->threaded_mainloop_new();
    if (!loop) return;
    context = pa->context_new(pa->threaded_mainloop_get_api(loop), "Quorvane");
    if (!context) {
        Stop();
        return;
    }
    pa->context_set_state_callback(context, OnContextState, nullptr);
    if (pa->context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa->threaded_mainloop_start(loop) < 0)
        Stop();
}

void Stop() {
    if (loop) pa->threaded_mainloop_stop(loop);
    if (context) {
        pa->context_disconnect(context);
        pa->context_unref(context);
        context = nullptr;
    }
    if (loop) {
        pa->threaded_mainloop_free(loop);
        loop = nullptr;
    }
    streamIndex.store(PA_INVALID_INDEX);
    listing = false;
    serverAnswers.store(false);
    pipeWire.store(false);
    ResetClock(played, played.rate);
}

void BeginCallback(int64_t given) {
    if (!context || !serverAnswers.load() || emptyAnswers >= EmptyAnswersToGiveUp) return;
    pa->threaded_mainloop_lock(loop);
    if (pa->context_get_state(context) == PA_CONTEXT_READY) {
        const uint32_t index = streamIndex.load();
        if (index == PA_INVALID_INDEX) {
            if (!listing && fruitlessListings.load() < EmptyAnswersToGiveUp) ListStreams(context);
        } else {
            uintptr_t serial = 0;
            {
                std::lock_guard lock(answerMutex);
                serial = askedSerial = ++lastSerial;
                askedGiven = given;
                answered = false;
            }
            if (pa_operation* op = pa->context_get_sink_input_info(context, index, OnStream,
                                                                   reinterpret_cast<void*>(serial)))
                pa->operation_unref(op);
        }
    }
    pa->threaded_mainloop_unlock(loop);
}

void EndCallback() {
    std::unique_lock lock(answerMutex);
    if (askedSerial == 0) return;
    answerArrived.wait_for(lock, AnswerWait, [] { return answered; });
    if (answered && answerLatency == 0) {
        // The server has stopped saying: the kit's own estimate stands until it says again.
        ++emptyAnswers;
        ResetClock(played, played.rate);
    } else if (answered) {
        emptyAnswers = 0;
        AddAnswer(played, askedGiven, answerLatency, answeredAt);
    }
    askedSerial = 0;
}

int64_t Played(int64_t now) { return ClockPlayed(played, now); }

}  // namespace host::pulse
