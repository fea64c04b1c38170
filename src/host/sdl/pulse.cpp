#include "host/sdl/pulse.h"

#include <SDL.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

pa_threaded_mainloop* loop = nullptr;
pa_context* context = nullptr;
PlayedClock played;

// The stream's index on the server, found by this process's id (PA_INVALID_INDEX: not yet).
std::atomic<uint32_t> streamIndex{PA_INVALID_INDEX};
bool listing = false;                     // under the loop's lock
uint32_t listedIndex = PA_INVALID_INDEX;  // the loop's thread
int emptyAnswers = 0;                     // the audio thread
// Whether the server is one that says how much it holds: PipeWire's PulseAudio service (0.3.65)
// answers that it holds nothing, and is not asked.
std::atomic<bool> serverAnswers{false};

// The question out and its answer.
std::mutex answerMutex;
std::condition_variable answerArrived;
uintptr_t askedSerial = 0, lastSerial = 0;  // 0: nothing asked
int64_t askedGiven = 0, askedAt = 0;
bool answered = false;
int64_t answerLatency = 0;

void OnListed(pa_context*, const pa_sink_input_info* info, int eol, void*) {
    if (info) {
        const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        // The newest of this process's streams is the device SDL has open.
        if (pid && std::strtoll(pid, nullptr, 10) == getpid() &&
            (listedIndex == PA_INVALID_INDEX || info->index > listedIndex))
            listedIndex = info->index;
        return;
    }
    if (eol) {
        streamIndex.store(listedIndex);
        listedIndex = PA_INVALID_INDEX;
        listing = false;
    }
}

void OnStream(pa_context*, const pa_sink_input_info* info, int eol, void* serial) {
    if (eol < 0) {
        streamIndex.store(PA_INVALID_INDEX);  // gone: look for it again
        return;
    }
    if (!info) return;
    std::lock_guard lock(answerMutex);
    if (reinterpret_cast<uintptr_t>(serial) != askedSerial) return;
    answerLatency = int64_t(info->buffer_usec + info->sink_usec) * 1000;
    answered = true;
    answerArrived.notify_one();
}

void ListStreams(pa_context* c) {
    listing = true;
    if (pa_operation* op = pa_context_get_sink_input_info_list(c, OnListed, nullptr))
        pa_operation_unref(op);
    else
        listing = false;
}

void OnServer(pa_context* c, const pa_server_info* info, void*) {
    if (!info || (info->server_name && std::strstr(info->server_name, "PipeWire"))) return;
    serverAnswers.store(true);
    ListStreams(c);
}

void OnContextState(pa_context* c, void*) {
    if (pa_context_get_state(c) != PA_CONTEXT_READY) return;
    if (pa_operation* op = pa_context_get_server_info(c, OnServer, nullptr)) pa_operation_unref(op);
}

// SDL's own PipeWire driver plays from PipeWire's real-time thread, which must not wait for
// answers, and no server answers for its streams yet.
bool DriverAnswers() {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver && std::strcmp(driver, "pulseaudio") == 0;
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
    if (!DriverAnswers()) return;
    loop = pa_threaded_mainloop_new();
    if (!loop) return;
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Quorvane");
    if (!context) {
        Stop();
        return;
    }
    pa_context_set_state_callback(context, OnContextState, nullptr);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop) < 0)
        Stop();
}

void Stop() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    if (loop) {
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }
    streamIndex.store(PA_INVALID_INDEX);
    listing = false;
    serverAnswers.store(false);
    ResetClock(played, played.rate);
}

void BeginCallback(int64_t given) {
    if (!context || !serverAnswers.load() || emptyAnswers >= EmptyAnswersToGiveUp) return;
    pa_threaded_mainloop_lock(loop);
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
        const uint32_t index = streamIndex.load();
        if (index == PA_INVALID_INDEX) {
            if (!listing) ListStreams(context);
        } else {
            uintptr_t serial = 0;
            {
                std::lock_guard lock(answerMutex);
                serial = askedSerial = ++lastSerial;
                askedGiven = given;
                // The server answers for a moment after this: taken as this moment, the sound is
                // at most that little further on than the answer says.
                askedAt = pc::MachineTime();
                answered = false;
            }
            if (pa_operation* op = pa_context_get_sink_input_info(context, index, OnStream,
                                                                  reinterpret_cast<void*>(serial)))
                pa_operation_unref(op);
        }
    }
    pa_threaded_mainloop_unlock(loop);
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
        AddAnswer(played, askedGiven, answerLatency, askedAt);
    }
    askedSerial = 0;
}

int64_t Played(int64_t now) { return ClockPlayed(played, now); }

}  // namespace host::pulse
