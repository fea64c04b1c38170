#include "host/pulse/stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/player.h"
#include "host/pulse/library.h"
#include "pc/clock.h"

namespace host::pulse {

namespace {

// The longest the program waits for the server at any step: connecting, the stream's start.
constexpr auto AnswerLimit = std::chrono::milliseconds(1000);
// What the stream asks the server to hold, counting the device: enough that a busy machine does
// not let it run dry. The heard frame counts it, so it costs no sync; PULSE_LATENCY_MSEC, which
// libpulse reads itself, takes its place.
constexpr int TargetLatencyMs = 40;

const Library* pa = nullptr;
pa_threaded_mainloop* loop = nullptr;
pa_context* context = nullptr;
pa_stream* stream = nullptr;

// Under the loop's lock (the loop's thread fills, the program thread asks).
int frameBytes = 4;
int rate = 44'100;
bool unsignedBytes = false;
int64_t handed = 0;  // sample frames written to the stream since it opened
// PipeWire's PulseAudio service counts a stream's sound as played once its graph has taken it,
// a cycle before the device plays it: the cycle the stream's node asked for (its node.latency,
// which the service derives from the stream's buffer) is counted as still unheard. Its timing
// otherwise put the picture about 7 ms before the sound.
int64_t graphFrames = 0;
int64_t openedAt = 0;  // machine time
std::string serverName;
std::atomic<bool> silent{false};  // the last connection found the server Silent

class LoopLock {
  public:
    LoopLock() { pa->threaded_mainloop_lock(loop); }
    ~LoopLock() { pa->threaded_mainloop_unlock(loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;
};

int64_t FramesIn(pa_usec_t usec) {
    return int64_t(usec / 1'000'000) * rate + int64_t(usec % 1'000'000) * rate / 1'000'000;
}

// Waits, the loop unlocked, until `done` says so or the limit passes; `done` runs under the lock.
// 1: done, 0: the limit passed, -1: `done` saw a failure.
template <typename Done>
int AwaitLoop(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + AnswerLimit;
    for (;;) {
        int state = 0;
        {
            LoopLock lock;
            state = done();
        }
        if (state != 0) return state;
        if (std::chrono::steady_clock::now() > deadline) return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void Disconnect() {
    if (!loop) return;
    {
        LoopLock lock;
        if (stream) {
            pa->stream_set_write_callback(stream, nullptr, nullptr);
            pa->stream_disconnect(stream);
            pa->stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            pa->context_disconnect(context);
            pa->context_unref(context);
            context = nullptr;
        }
    }
    // Sends nothing and waits for nothing from the server: it stops the loop's own thread.
    pa->threaded_mainloop_stop(loop);
    pa->threaded_mainloop_free(loop);
    loop = nullptr;
}

Reach Connect(std::string& why) {
    Disconnect();
    silent.store(false);
    pa = Load();
    if (!pa) {
        why = "libpulse cannot be loaded";
        return Reach::Absent;
    }
    loop = pa->threaded_mainloop_new();
    if (!loop) {
        why = "libpulse has no main loop";
        return Reach::Absent;
    }
    context = pa->context_new(pa->threaded_mainloop_get_api(loop), "Quorvane");
    if (!context || pa->context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa->threaded_mainloop_start(loop) < 0) {
        why = context ? pa->strerror(pa->context_errno(context)) : "no context";
        Disconnect();
        return Reach::Absent;
    }
    const int ready = AwaitLoop([] {
        const pa_context_state_t state = pa->context_get_state(context);
        return state == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(state) ? 0 : -1;
    });
    silent.store(ready == 0);
    if (ready == 1) return Reach::Answers;
    if (ready == 0) {
        why = "the sound server does not answer";
    } else {
        LoopLock lock;
        why = pa->strerror(pa->context_errno(context));
    }
    Disconnect();
    return ready == 0 ? Reach::Silent : Reach::Absent;
}

void OnServerInfo(pa_context*, const pa_server_info* info, void* done) {
    if (info) {
        serverName = info->server_name ? info->server_name : "a sound server";
        if (serverName == "pulseaudio") serverName = "PulseAudio";
        // PipeWire's service names itself "PulseAudio (on PipeWire x.y.z)" and gives the version
        // of the protocol it speaks.
        if (info->server_version && !std::strstr(serverName.c_str(), "(on "))
            serverName += std::string(" ") + info->server_version;
    }
    static_cast<std::atomic<bool>*>(done)->store(true);
}

void OnOwnInput(pa_context*, const pa_sink_input_info* info, int eol, void* done) {
    if (info) {
        const char* latency = pa->proplist_gets(info->proplist, "node.latency");
        long long frames = 0, perSecond = 0;
        if (latency && std::sscanf(latency, "%lld/%lld", &frames, &perSecond) == 2 && frames > 0 &&
            perSecond > 0)
            graphFrames = frames * rate / perSecond;
    }
    if (eol != 0 || !info) static_cast<std::atomic<bool>*>(done)->store(true);
}

// The server asks for `bytes` more: the kit mixes them straight into the stream's own memory.
void OnWrite(pa_stream* s, size_t bytes, void*) {
    while (bytes >= size_t(frameBytes)) {
        void* data = nullptr;
        size_t n = bytes;
        if (pa->stream_begin_write(s, &data, &n) < 0 || !data) return;
        n = std::min(n, bytes) / size_t(frameBytes) * size_t(frameBytes);
        if (n == 0) {
            pa->stream_cancel_write(s);
            return;
        }
        const int frames = int(n / size_t(frameBytes));
        handed += frames;
        kit::FillOutput(data, frames);
        const int bits = unsignedBytes ? 8 : 16;
        player::ApplyVolume(data, n / size_t(bits / 8), bits);
        if (unsignedBytes) {
            auto* bytesOut = static_cast<uint8_t*>(data);
            for (size_t i = 0; i < n; ++i) bytesOut[i] ^= 0x80;
        }
        pa->stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE);
        bytes -= n;
    }
}

bool Available() {
    std::string why;
    return Probe(why) == Reach::Answers;
}

bool Open(const kit::OutputFormat& wanted, int, int, kit::OutputFormat& obtained,
          std::string& error) {
    if (Connect(error) != Reach::Answers) return false;
    std::atomic<bool> named{false};
    {
        LoopLock lock;
        serverName = "a sound server";
        if (pa_operation* op = pa->context_get_server_info(context, OnServerInfo, &named))
            pa->operation_unref(op);
        else
            named.store(true);
    }
    AwaitLoop([&] { return named.load() ? 1 : 0; });

    pa_sample_spec spec{};
    spec.format = wanted.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16NE;
    spec.rate = uint32_t(wanted.rate);
    spec.channels = uint8_t(wanted.channels);
    frameBytes = wanted.channels * wanted.bits / 8;
    rate = wanted.rate;
    unsignedBytes = wanted.bits == 8;
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(int64_t(rate) * TargetLatencyMs / 1000 * frameBytes);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(wanted.bufferFrames * frameBytes);
    attr.fragsize = uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    {
        LoopLock lock;
        handed = 0;
        openedAt = pc::MachineTime();
        stream = pa->stream_new(context, "Quorvane", &spec, nullptr);
        if (stream) {
            pa->stream_set_write_callback(stream, OnWrite, nullptr);
            if (pa->stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
                pa->stream_unref(stream);
                stream = nullptr;
            }
        }
        if (!stream) error = pa->strerror(pa->context_errno(context));
    }
    if (!stream) {
        Disconnect();
        return false;
    }
    const int ready = AwaitLoop([] {
        const pa_stream_state_t state = pa->stream_get_state(stream);
        return state == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(state) ? 0 : -1;
    });
    if (ready != 1) {
        if (ready == 0) {
            error = "the sound server does not start the stream";
        } else {
            LoopLock lock;
            error = pa->strerror(pa->context_errno(context));
        }
        Disconnect();
        return false;
    }
    std::atomic<bool> asked{true};
    {
        LoopLock lock;
        graphFrames = 0;
        if (std::strstr(serverName.c_str(), "PipeWire")) {
            asked.store(false);
            if (pa_operation* op = pa->context_get_sink_input_info(
                    context, pa->stream_get_index(stream), OnOwnInput, &asked))
                pa->operation_unref(op);
            else
                asked.store(true);
        }
    }
    AwaitLoop([&] { return asked.load() ? 1 : 0; });
    obtained = wanted;
    {
        LoopLock lock;
        if (const pa_buffer_attr* granted = pa->stream_get_buffer_attr(stream))
            obtained.bufferFrames = std::max(int(granted->minreq) / frameBytes, 64);
    }
    return true;
}

// Returns when no write is under way, and none will come.
void Close() { Disconnect(); }

void Lock() {
    if (loop) pa->threaded_mainloop_lock(loop);
}

void Unlock() {
    if (loop) pa->threaded_mainloop_unlock(loop);
}

// What has been written and not yet played is the newest of what the kit mixed.
int64_t HeardFrame(int64_t now, int64_t mixed) {
    if (!loop) return kit::HeardUnknown;
    pa_usec_t played = 0;
    int64_t unheard = 0;
    bool known = false;
    {
        LoopLock lock;
        known = stream && pa->stream_get_time(stream, &played) == 0;
        unheard = handed - FramesIn(played) + graphFrames;
    }
    if (!known) {
        // No timing yet: the first of the sound is not out, or, long after the start, the
        // server gives none and the kit's own estimate stands.
        return now - openedAt < pc::NanosPerSecond ? -1 : kit::HeardUnknown;
    }
    // Less a millisecond: the server's reports and their interpolation are good to about that,
    // and a row should come a little after its sound rather than before it.
    const int64_t margin = rate / 1000;
    return std::clamp<int64_t>(mixed - std::max<int64_t>(unheard, 0) - margin, -1, mixed - 1);
}

}  // namespace

Reach Probe(std::string& why) {
    if (stream) return Reach::Answers;  // it is playing
    const Reach reach = Connect(why);
    Disconnect();
    return reach;
}

bool ServerSilent() { return silent.load(); }

std::string ServerName() {
    if (!loop) return {};
    LoopLock lock;
    return serverName;
}

const kit::AudioOutput StreamOutput{
    .Available = Available,
    .Open = Open,
    .Close = Close,
    .Lock = Lock,
    .Unlock = Unlock,
    .Service = nullptr,
    .HeardFrame = HeardFrame,
};

}  // namespace host::pulse
