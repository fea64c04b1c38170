#include "kit/engine.h"

#include <xmp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/record/record.h"
#include "host/sdl/audio.h"
#include "pc/clock.h"

namespace kit::engine {

namespace {

// Where each row began in the output stream. The pulling side writes marks into slots past the
// published count and then publishes the count under a sequence lock; a reader looks at most
// MarkWindow marks back, so the slot being written is never one it reads.
constexpr int MarkSlots = 64;
constexpr int MarkWindow = 48;
constexpr int MaxChannels = XMP_MAX_CHANNELS;
constexpr int MaxBufferFrames = 16384;

struct Mark {
    std::atomic<int64_t> start{0};   // sample frame of the stream where the row began
    std::atomic<uint64_t> where{0};  // position, pattern, row, speed
    std::atomic<uint64_t> pace{0};   // tempo, loop count
    std::array<std::atomic<uint32_t>, MaxChannels> channels{};
};

struct Published {
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint64_t> markCount{0};
    std::atomic<int64_t> produced{0};       // sample frames that left the mixer
    std::atomic<int64_t> callbackTime{0};   // machine time of the last audio callback
    std::atomic<int64_t> callbackStart{0};  // first sample frame it asked for
    std::atomic<int64_t> callbackFrames{0};
};

Pace pace = Pace::Off;
int rate = 44'100, channels = 2, bits = 16;
bool audible = false;
int bufferFrames = 512;
MixTap tap = nullptr;

xmp_context context = nullptr;
const xmp_module* module = nullptr;
uint16_t numChannels = 0, startPosition = 0;
std::atomic<bool> playing{false};
int level = 64;
int64_t playStartTime = 0;  // machine time of the first sample (virtual clock and timer)

// The pulling side (under PullGuard).
const int16_t* pending = nullptr;
int64_t pendingFrames = 0;
int64_t produced = 0;
uint64_t markCount = 0;
uint16_t lastMarkPosition = 0xFFFF, lastMarkRow = 0xFFFF;
xmp_frame_info frameInfo;
std::vector<int16_t> mixBuffer;

Mark marks[MarkSlots];
Published published;

// The program thread's side of the reading.
ModuleInfo info{};
ChannelInfo channelInfo[MaxChannels]{};
uint64_t lastHeardSerial = 0;
int64_t lastHeard = -1;

// The timer thread.
std::thread timer;
std::mutex pullMutex;
std::condition_variable timerWake;
bool timerStop = false;

// Keeps the other pulling thread out while the program thread changes the player.
class PullGuard {
  public:
    PullGuard() {
        if (pace == Pace::Callback) host::audio::Lock();
        if (pace == Pace::Timer) pullMutex.lock();
    }
    ~PullGuard() {
        if (pace == Pace::Callback) host::audio::Unlock();
        if (pace == Pace::Timer) pullMutex.unlock();
    }
    PullGuard(const PullGuard&) = delete;
    PullGuard& operator=(const PullGuard&) = delete;
};

void BeginPublish() {
    published.sequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}
void EndPublish() { published.sequence.fetch_add(1, std::memory_order_release); }

void PublishCounts() {
    BeginPublish();
    published.markCount.store(markCount, std::memory_order_relaxed);
    published.produced.store(produced, std::memory_order_relaxed);
    EndPublish();
}

void AddMark(const xmp_frame_info& fi) {
    Mark& m = marks[markCount % MarkSlots];
    m.start.store(produced, std::memory_order_relaxed);
    m.where.store(uint64_t(uint16_t(fi.pos)) | uint64_t(uint16_t(fi.pattern)) << 16 |
                      uint64_t(uint16_t(fi.row)) << 32 | uint64_t(uint16_t(fi.speed)) << 48,
                  std::memory_order_relaxed);
    m.pace.store(uint64_t(uint16_t(fi.bpm)) | uint64_t(uint16_t(fi.loop_count)) << 16,
                 std::memory_order_relaxed);
    for (int c = 0; c < numChannels && c < MaxChannels; ++c) {
        const xmp_channel_info& ci = fi.channel_info[c];
        m.channels[size_t(c)].store(uint32_t(ci.note) | uint32_t(ci.instrument) << 8 |
                                        uint32_t(ci.volume) << 16 | uint32_t(ci.event.fxt) << 24,
                                    std::memory_order_relaxed);
    }
    ++markCount;
    lastMarkPosition = uint16_t(fi.pos);
    lastMarkRow = uint16_t(fi.row);
}

// Scales by level / 64 with saturation, as the card's output stage would clip.
void CopyScaled(int16_t* out, const int16_t* in, size_t samples) {
    if (level == 64) {
        std::memcpy(out, in, samples * sizeof(int16_t));
        return;
    }
    const int32_t l = std::max<int32_t>(level, 0);
    for (size_t i = 0; i < samples; ++i)
        out[i] = int16_t(std::clamp<int32_t>(in[i] * l / 64, -32768, 32767));
}

// Mixes `frames` sample frames into out (interleaved 16-bit), advancing libxmp a tick at a
// time and marking every row that begins.
void Pull(int16_t* out, int64_t frames) {
    while (frames > 0) {
        if (!playing.load(std::memory_order_relaxed)) {
            std::memset(out, 0, size_t(frames * channels) * sizeof(int16_t));
            return;
        }
        if (pendingFrames == 0) {
            if (xmp_play_frame(context) != 0) {
                std::memset(out, 0, size_t(frames * channels) * sizeof(int16_t));
                produced += frames;
                return;
            }
            xmp_get_frame_info(context, &frameInfo);
            if (frameInfo.frame == 0 || frameInfo.pos != lastMarkPosition ||
                frameInfo.row != lastMarkRow)
                AddMark(frameInfo);
            pending = static_cast<const int16_t*>(frameInfo.buffer);
            pendingFrames = frameInfo.buffer_size / int(sizeof(int16_t)) / channels;
        }
        const int64_t n = std::min(frames, pendingFrames);
        CopyScaled(out, pending, size_t(n * channels));
        out += n * channels;
        pending += n * channels;
        pendingFrames -= n;
        produced += n;
        frames -= n;
    }
}

// Pulls up to sample frame `target` into the mix buffer and hands it to the tap.
void PullTo(int64_t target) {
    while (produced < target) {
        const int64_t chunk = std::min<int64_t>(target - produced, bufferFrames);
        const int64_t first = produced;
        Pull(mixBuffer.data(), chunk);
        if (tap) tap(mixBuffer.data(), size_t(chunk), rate, channels);
        host::record::MixedSamples(playStartTime, first, mixBuffer.data(), size_t(chunk), rate,
                                   channels);
    }
    PublishCounts();
}

int64_t FramesAt(int64_t machineTime) {
    const int64_t elapsed = std::max<int64_t>(machineTime - playStartTime, 0);
    return elapsed / pc::NanosPerSecond * rate +
           (elapsed % pc::NanosPerSecond) * rate / pc::NanosPerSecond;
}

// The virtual clock's timer: the music keeps up with machine time in chunks.
void VirtualTimeHook(int64_t now) {
    if (!playing.load(std::memory_order_relaxed)) return;
    const int64_t target = FramesAt(now);
    if (target - produced >= bufferFrames) PullTo(target);
}

void TimerLoop() {
    std::unique_lock lock(pullMutex);
    while (!timerStop) {
        if (playing.load(std::memory_order_relaxed)) PullTo(FramesAt(pc::MachineTime()) + 1);
        timerWake.wait_for(lock, std::chrono::milliseconds(2));
    }
}

void SDLFill(uint8_t* stream, int bytes) {
    const int bytesPerFrame = channels * bits / 8;
    int64_t frames = bytes / bytesPerFrame;
    const int64_t now = pc::MachineTime();
    BeginPublish();
    published.callbackTime.store(now, std::memory_order_relaxed);
    published.callbackStart.store(produced, std::memory_order_relaxed);
    published.callbackFrames.store(frames, std::memory_order_relaxed);
    EndPublish();
    while (frames > 0) {
        const int64_t chunk = std::min<int64_t>(frames, bufferFrames);
        const int64_t first = produced;
        Pull(mixBuffer.data(), chunk);
        if (tap) tap(mixBuffer.data(), size_t(chunk), rate, channels);
        host::record::MixedSamples(playStartTime, first, mixBuffer.data(), size_t(chunk), rate,
                                   channels);
        const size_t samples = size_t(chunk * channels);
        if (bits == 8) {
            for (size_t i = 0; i < samples; ++i) stream[i] = uint8_t(int8_t(mixBuffer[i] >> 8));
        } else {
            std::memcpy(stream, mixBuffer.data(), samples * sizeof(int16_t));
        }
        stream += samples * size_t(bits / 8);
        frames -= chunk;
    }
    PublishCounts();
}

// The sample frame being heard now.
int64_t HeardFrame(const int64_t producedNow, const int64_t cbTime, const int64_t cbStart,
                   const int64_t cbFrames) {
    const int64_t now = pc::MachineTime();
    if (pace == Pace::Callback) {
        if (cbFrames == 0) return -1;
        // The buffer asked for at cbTime plays after the one still queued in the device.
        const int64_t since = std::max<int64_t>(now - cbTime, 0);
        const int64_t heard = cbStart - cbFrames + since * rate / pc::NanosPerSecond;
        return std::clamp(heard, cbStart - cbFrames, cbStart + cbFrames - 1);
    }
    return std::min(FramesAt(now), producedNow - 1);
}

void FillStartInfo() {
    info.songPosition = startPosition;
    info.pattern = module && startPosition < module->len ? module->xxo[startPosition] : 0;
    info.row = 0;
    info.speed = module ? uint16_t(module->spd) : 0;
    info.tempo = module ? uint16_t(module->bpm) : 0;
    info.loopCount = 0;
    std::memset(channelInfo, 0, sizeof channelInfo);
}

}  // namespace

int OpenOutput(uint16_t mixingRate, uint16_t mode, bool isAudible) {
    CloseOutput();
    rate = std::clamp<int>(mixingRate, XMP_MIN_SRATE, 48'000);
    channels = (mode & OutputMono) && !(mode & OutputStereo) ? 1 : 2;
    bits = (mode & Output8Bit) && !(mode & Output16Bit) ? 8 : 16;
    audible = isAudible;
    bufferFrames = 512;
    // Room for the largest buffer a device may ask for, made before any callback can run.
    mixBuffer.assign(size_t(MaxBufferFrames * 2), 0);
    if (pc::GetClockKind() == pc::ClockKind::Virtual) {
        pace = Pace::Virtual;
        audible = false;
        pc::SetTimeHook(VirtualTimeHook);
    } else {
        pace = Pace::Timer;
        if (audible) {
            host::audio::Format want{rate,         channels,      bits,
                                     bufferFrames, XMP_MIN_SRATE, XMP_MAX_SRATE},
                have;
            std::string error;
            if (host::audio::Open(want, SDLFill, have, error)) {
                pace = Pace::Callback;
                host::audio::Lock();
                rate = std::clamp(have.rate, XMP_MIN_SRATE, XMP_MAX_SRATE);
                channels = have.channels;
                bufferFrames = std::clamp(have.bufferFrames, 64, MaxBufferFrames);
                host::audio::Unlock();
            } else {
                audible = false;
            }
        }
    }
    produced = 0;
    markCount = 0;
    PublishCounts();
    BeginPublish();
    published.callbackFrames.store(0, std::memory_order_relaxed);
    EndPublish();
    host::record::MixOpened(rate, channels);
    if (pace == Pace::Timer) {
        timerStop = false;
        timer = std::thread(TimerLoop);
    }
    return errOk;
}

void CloseOutput() {
    Stop();
    if (pace == Pace::Timer && timer.joinable()) {
        {
            std::lock_guard lock(pullMutex);
            timerStop = true;
        }
        timerWake.notify_all();
        timer.join();
    }
    if (pace == Pace::Callback) host::audio::Close();
    if (pace == Pace::Virtual) pc::SetTimeHook(nullptr);
    pace = Pace::Off;
    audible = false;
}

Pace CurrentPace() { return pace; }

int Play(void* ctx, uint16_t channelCount, uint16_t firstPosition) {
    if (pace == Pace::Off) return errNoChannels;
    Stop();
    PullGuard guard;
    context = static_cast<xmp_context>(ctx);
    xmp_module_info mi;
    xmp_get_module_info(context, &mi);
    module = mi.mod;
    numChannels = channelCount;
    startPosition = firstPosition;
    const int format = channels == 1 ? XMP_FORMAT_MONO : 0;
    if (xmp_start_player(context, rate, format) != 0) return errHardwareFailure;
    if (firstPosition != 0) xmp_set_position(context, firstPosition);
    pending = nullptr;
    pendingFrames = 0;
    markCount = 0;
    lastMarkPosition = lastMarkRow = 0xFFFF;
    lastHeardSerial = 0;
    lastHeard = -1;
    level = 64;
    playStartTime = pc::MachineTime();
    host::record::MixStarted(playStartTime);
    // The stream restarts its count with the module, so the marks count from its first sample.
    produced = 0;
    PublishCounts();
    BeginPublish();
    published.callbackFrames.store(0, std::memory_order_relaxed);
    EndPublish();
    playing.store(true);
    return errOk;
}

void Stop() {
    if (!playing.load()) return;
    PullGuard guard;
    playing.store(false);
    xmp_end_player(context);
    context = nullptr;
    module = nullptr;
    markCount = 0;
    PublishCounts();
    host::record::MixStopped();
}

bool Playing() { return playing.load(); }

void Query(ModuleInfo& out) {
    info.numChannels = numChannels;
    info.channels = channelInfo;
    if (pace == Pace::Virtual && playing.load()) {
        const int64_t target = FramesAt(pc::MachineTime());
        if (target > 0 || produced > 0) PullTo(std::max(target + 1, produced));
    }
    for (;;) {
        const uint32_t s1 = published.sequence.load(std::memory_order_acquire);
        if (s1 & 1) continue;
        const uint64_t count = published.markCount.load(std::memory_order_relaxed);
        const int64_t producedNow = published.produced.load(std::memory_order_relaxed);
        const int64_t cbTime = published.callbackTime.load(std::memory_order_relaxed);
        const int64_t cbStart = published.callbackStart.load(std::memory_order_relaxed);
        const int64_t cbFrames = published.callbackFrames.load(std::memory_order_relaxed);
        int64_t heard = HeardFrame(producedNow, cbTime, cbStart, cbFrames);
        heard = std::max(heard, lastHeard);
        uint64_t found = 0;  // serial (index + 1) of the mark heard, 0 = none
        const uint64_t oldest = count > MarkWindow ? count - MarkWindow : 0;
        for (uint64_t i = count; i > oldest; --i)
            if (marks[(i - 1) % MarkSlots].start.load(std::memory_order_relaxed) <= heard) {
                found = i;
                break;
            }
        uint64_t where = 0, paceWord = 0;
        uint32_t chans[MaxChannels];
        if (found) {
            const Mark& m = marks[(found - 1) % MarkSlots];
            where = m.where.load(std::memory_order_relaxed);
            paceWord = m.pace.load(std::memory_order_relaxed);
            for (int c = 0; c < numChannels && c < MaxChannels; ++c)
                chans[c] = m.channels[size_t(c)].load(std::memory_order_relaxed);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (published.sequence.load(std::memory_order_relaxed) != s1) continue;
        lastHeard = heard;
        if (!found) {
            FillStartInfo();
        } else {
            info.songPosition = uint16_t(where);
            info.pattern = uint16_t(where >> 16);
            info.row = uint16_t(where >> 32);
            info.speed = uint16_t(where >> 48);
            info.tempo = uint16_t(paceWord);
            info.loopCount = uint16_t(paceWord >> 16);
            for (int c = 0; c < numChannels && c < MaxChannels; ++c)
                channelInfo[c] = {uint8_t(chans[c]), uint8_t(chans[c] >> 8),
                                  uint8_t(chans[c] >> 16), uint8_t(chans[c] >> 24)};
        }
        if (found != lastHeardSerial) info.newRow = 1;
        lastHeardSerial = found;
        break;
    }
    out = info;
    info.newRow = 0;
    host::record::NoteMusicPosition(info.songPosition, info.row);
}

void SetChannelPan(uint16_t channel, int pan, bool surround) {
    if (!playing.load() || channel >= numChannels) return;
    PullGuard guard;
    auto* mod = const_cast<xmp_module*>(module);
    mod->xxc[channel].pan = std::clamp(pan, 0, 255);
    if (surround)
        mod->xxc[channel].flg |= XMP_CHANNEL_SURROUND;
    else
        mod->xxc[channel].flg &= ~XMP_CHANNEL_SURROUND;
    // Still in the first row: start again so that the pans count from the first note. What has
    // left the mixer stays; the song begins anew at the next sample.
    if (markCount <= 1) {
        xmp_set_position(context, startPosition);
        if (startPosition == 0) xmp_restart_module(context);
        pending = nullptr;
        pendingFrames = 0;
        markCount = 0;
        lastMarkPosition = lastMarkRow = 0xFFFF;
        if (pace != Pace::Callback && produced > 0) {
            // Lock-step and timer: the stream counts again from the restart.
            playStartTime = pc::MachineTime();
            produced = 0;
            lastHeard = -1;
        }
        PublishCounts();
    }
}

void SetLevel(int16_t newLevel) {
    PullGuard guard;
    level = newLevel;
}

MixFormat Format() {
    if (pace == Pace::Off) return {};
    return {rate, channels, bits, audible};
}

void SetTap(MixTap newTap) {
    PullGuard guard;
    tap = newTap;
}

}  // namespace kit::engine
