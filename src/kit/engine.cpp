#include "kit/engine.h"

#include <xmp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "kit/output.h"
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
constexpr int ClockBufferFrames = 512;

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
    std::atomic<int64_t> requestTime{0};    // machine time the output last asked for sound
    std::atomic<int64_t> requestStart{0};   // first sample frame it asked for
    std::atomic<int64_t> requestFrames{0};  // how many
};

const AudioOutput* hostOutput = nullptr;
const AudioOutput* output = nullptr;  // the one in use, from OpenOutput to CloseOutput
bool openedAudible = false;           // OpenOutput's `audible`: the card is heard
// Running ahead on the virtual clock to where the host plays for real (RunAheadSilently).
bool runningAhead = false;
// The host's output is given silence and the music stands (SetOutputPaused).
std::atomic<bool> outputPaused{false};
const MixObserver* observer = nullptr;
int rate = 44'100, channels = 2, bits = 16;
int bufferFrames = ClockBufferFrames;

xmp_context context = nullptr;
const xmp_module* module = nullptr;
uint16_t numChannels = 0, startPosition = 0;
std::atomic<bool> playing{false};
int level = 64;
int64_t playStartTime = 0;  // machine time of the first sample on the clock output
// Where the clock output counts its frames from: playStartTime, or, for an output given up, the
// moment the music would have begun had it been heard all along as it was heard last.
int64_t clockStart = 0;

// An output that takes no sound for StallLimit is given up; one that has not yet taken a quarter
// of a second of it is still starting (SDL's alsa driver through the pulse plugin waits more
// than a second at its start), and has StartLimit. The time counts only while the program thread
// looks in at least every AwayLimit: a program that was itself held up (stopped, starved) counts
// again from when it is back.
constexpr int64_t StallLimit = pc::NanosPerSecond;
constexpr int64_t StartLimit = 5 * pc::NanosPerSecond;
constexpr int64_t AwayLimit = pc::NanosPerSecond / 4;
// FillOutput's way in, and the program thread's to give the output up: never both at once.
enum FillState : int { FillIdle, FillBusy, FillGivenUp };
std::atomic<int> fillState{FillIdle};
std::atomic<int64_t> requested{0};     // sample frames asked for since the output opened
const AudioOutput* givenUp = nullptr;  // until it is closed
int64_t seenRequested = 0;             // the program thread's watch
int64_t quietSince = 0, lastLook = 0;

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
// The latest heard frame that moved on while the output was taking sound, and placed inside what
// it had taken, and when: where the music goes on from if the output is given up. (An output
// that stopped taking sound soon says that all it took has been heard, or stops moving on, and
// a program that was not looking sees neither happen: neither tells when the sound stopped.)
int64_t anchorHeard = -1, anchorAt = 0;

// Keeps the output's own thread out while the program thread changes the player.
class PullGuard {
  public:
    PullGuard() {
        if (output && output->Lock) output->Lock();
    }
    ~PullGuard() {
        if (output && output->Unlock) output->Unlock();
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

void PublishRequest(int64_t time, int64_t start, int64_t frames) {
    BeginPublish();
    published.requestTime.store(time, std::memory_order_relaxed);
    published.requestStart.store(start, std::memory_order_relaxed);
    published.requestFrames.store(frames, std::memory_order_relaxed);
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

// Mixes the next `frames` sample frames a buffer at a time, tells the observer of each, and
// writes them to `stream` in the output's format (null: they only go to the observer).
void Mix(uint8_t* stream, int64_t frames) {
    while (frames > 0) {
        const int64_t chunk = std::min<int64_t>(frames, bufferFrames);
        const int64_t first = produced;
        Pull(mixBuffer.data(), chunk);
        if (observer && observer->Mixed)
            observer->Mixed(playStartTime, first, mixBuffer.data(), size_t(chunk), rate, channels);
        if (stream) {
            const size_t samples = size_t(chunk * channels);
            if (bits == 8) {
                for (size_t i = 0; i < samples; ++i) stream[i] = uint8_t(int8_t(mixBuffer[i] >> 8));
            } else {
                std::memcpy(stream, mixBuffer.data(), samples * sizeof(int16_t));
            }
            stream += samples * size_t(bits / 8);
        }
        frames -= chunk;
    }
    PublishCounts();
}

int64_t FramesAt(int64_t machineTime) {
    const int64_t elapsed = std::max<int64_t>(machineTime - clockStart, 0);
    return elapsed / pc::NanosPerSecond * rate +
           (elapsed % pc::NanosPerSecond) * rate / pc::NanosPerSecond;
}

// ---- The clock output: no device, the machine clock paces the mixer ----------------------------

bool ClockOpen(const OutputFormat& wanted, int, int, OutputFormat& obtained, std::string&) {
    obtained = wanted;
    obtained.bufferFrames = ClockBufferFrames;
    return true;
}

void ClockClose() {}

// The music keeps up with machine time a buffer at a time; before a query, to the sample.
void ClockService(int64_t now, bool query) {
    if (!playing.load(std::memory_order_relaxed)) return;
    const int64_t target = FramesAt(now);
    if (query) {
        if (target > 0 || produced > 0) Mix(nullptr, std::max(target + 1, produced) - produced);
    } else if (target - produced >= bufferFrames) {
        Mix(nullptr, target - produced);
    }
}

int64_t ClockHeardFrame(int64_t now, int64_t mixed) { return std::min(FramesAt(now), mixed - 1); }

constexpr AudioOutput ClockOutput{
    .Available = nullptr,
    .Open = ClockOpen,
    .Close = ClockClose,
    .Lock = nullptr,
    .Unlock = nullptr,
    .Service = ClockService,
    .HeardFrame = ClockHeardFrame,
};

void ServiceOutput(int64_t now) { output->Service(now, false); }

// A host output opened now is watched from now on.
void WatchFromNow() {
    fillState.store(FillIdle);
    requested.store(0);
    seenRequested = 0;
    quietSince = lastLook = pc::MachineTime();
}

// The host's output has taken nothing for StallLimit: it is left (but for its Close) and the
// clock output plays on, the music moving from the frame heard last at its own pace, so the show
// keeps its timing.
void WatchOutput(int64_t now) {
    if (!output || output != hostOutput) return;
    const int64_t count = requested.load(std::memory_order_relaxed);
    if (count != seenRequested || now - lastLook > AwayLimit) {
        seenRequested = count;
        quietSince = now;
    }
    lastLook = now;
    if (now - quietSince <= (count >= rate / 4 ? StallLimit : StartLimit)) return;
    int idle = FillIdle;
    if (!fillState.compare_exchange_strong(idle, FillGivenUp, std::memory_order_acq_rel)) return;
    givenUp = output;
    output = &ClockOutput;
    if (anchorHeard >= 0) clockStart = anchorAt - anchorHeard * pc::NanosPerSecond / rate;
    pc::SetTimeHook(ServiceOutput);
    if (givenUp->GivenUp) givenUp->GivenUp();
}

// The sample frame being heard now: what the output says, or where it cannot say, a buffer asked
// for at requestTime plays after the one still queued in the device.
int64_t HeardFrame(int64_t mixed, int64_t requestTime, int64_t requestStart,
                   int64_t requestFrames) {
    const int64_t now = pc::MachineTime();
    if (output->HeardFrame) {
        // A buffer being mixed counts as given to the output, as it counts it from the request.
        const int64_t heard =
            output->HeardFrame(now, std::max(mixed, requestStart + requestFrames));
        if (heard != HeardUnknown) return heard;
    }
    if (requestFrames == 0) return -1;
    const int64_t since = std::max<int64_t>(now - requestTime, 0);
    const int64_t heard = requestStart - requestFrames + since * rate / pc::NanosPerSecond;
    return std::clamp(heard, requestStart - requestFrames, requestStart + requestFrames - 1);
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

bool HostCanPlay() {
    if (pc::GetClockKind() == pc::ClockKind::Virtual && !runningAhead) return true;
    return hostOutput && hostOutput->Available && hostOutput->Available();
}

int OpenOutput(uint16_t mixingRate, uint16_t mode, bool audible) {
    CloseOutput();
    rate = std::clamp<int>(mixingRate, XMP_MIN_SRATE, 48'000);
    channels = (mode & OutputMono) && !(mode & OutputStereo) ? 1 : 2;
    bits = (mode & Output8Bit) && !(mode & Output16Bit) ? 8 : 16;
    // Room for the largest buffer a device may ask for, made before any request can come.
    mixBuffer.assign(size_t(MaxBufferFrames * 2), 0);
    produced = 0;
    markCount = 0;
    PublishCounts();
    PublishRequest(0, 0, 0);
    openedAudible = audible;
    WatchFromNow();
    // On the virtual clock the mix keeps lock-step with machine time whatever plays it.
    const OutputFormat wanted{rate, channels, bits, ClockBufferFrames};
    OutputFormat have = wanted;
    std::string error;
    if (audible && hostOutput && pc::GetClockKind() == pc::ClockKind::Real &&
        hostOutput->Open(wanted, XMP_MIN_SRATE, XMP_MAX_SRATE, have, error)) {
        output = hostOutput;
        PullGuard guard;
        rate = std::clamp(have.rate, XMP_MIN_SRATE, XMP_MAX_SRATE);
        channels = have.channels;
        bufferFrames = std::clamp(have.bufferFrames, 64, MaxBufferFrames);
    } else {
        output = &ClockOutput;
        ClockOutput.Open(wanted, XMP_MIN_SRATE, XMP_MAX_SRATE, have, error);
        bufferFrames = have.bufferFrames;
    }
    if (output->Service) pc::SetTimeHook(ServiceOutput);
    if (observer && observer->OutputOpened) observer->OutputOpened(rate, channels);
    return errOk;
}

void CloseOutput() {
    Stop();
    if (!output) return;
    if (output->Service) pc::SetTimeHook(nullptr);
    output->Close();
    if (givenUp) givenUp->Close();
    givenUp = nullptr;
    output = nullptr;
}

int Play(void* ctx, uint16_t channelCount, uint16_t firstPosition) {
    if (!output) return errNoChannels;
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
    anchorHeard = -1;
    level = 64;
    playStartTime = clockStart = pc::MachineTime();
    if (observer && observer->StreamStarted) observer->StreamStarted(playStartTime);
    // The stream restarts its count with the module, so the marks count from its first sample.
    produced = 0;
    PublishCounts();
    PublishRequest(0, 0, 0);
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
    if (observer && observer->StreamStopped) observer->StreamStopped();
}

bool Playing() { return playing.load(); }

void Query(ModuleInfo& out) {
    info.numChannels = numChannels;
    info.channels = channelInfo;
    if (playing.load()) WatchOutput(pc::MachineTime());
    if (output && output->Service && playing.load()) output->Service(pc::MachineTime(), true);
    for (;;) {
        const uint32_t s1 = published.sequence.load(std::memory_order_acquire);
        if (s1 & 1) continue;
        const uint64_t count = published.markCount.load(std::memory_order_relaxed);
        const int64_t producedNow = published.produced.load(std::memory_order_relaxed);
        const int64_t requestTime = published.requestTime.load(std::memory_order_relaxed);
        const int64_t requestStart = published.requestStart.load(std::memory_order_relaxed);
        const int64_t requestFrames = published.requestFrames.load(std::memory_order_relaxed);
        const int64_t now = pc::MachineTime();
        int64_t heard =
            output ? HeardFrame(producedNow, requestTime, requestStart, requestFrames) : -1;
        const bool anchor = heard >= 0 && heard > lastHeard &&
                            heard < std::max(producedNow, requestStart + requestFrames) - 1 &&
                            requestFrames > 0 && now - requestTime < AwayLimit;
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
        if (anchor) {
            anchorHeard = heard;
            anchorAt = now;
        }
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
    if (observer && observer->PositionReported)
        observer->PositionReported(info.songPosition, info.row);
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
        if (output == &ClockOutput && produced > 0) {
            // The clock output: the stream counts again from the restart.
            playStartTime = clockStart = pc::MachineTime();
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
    if (!output) return {};
    return {rate, channels, bits, output == hostOutput};
}

void HandOverToHost() {
    if (output != &ClockOutput || !openedAudible || !hostOutput || !hostOutput->Open) return;
    // The mix up to now, to the sample, as before a query: the host's output goes on from there.
    if (playing.load()) ClockService(pc::MachineTime(), true);
    // The stream keeps its rate and channels: the output must take them as they are.
    const OutputFormat wanted{rate, channels, bits, ClockBufferFrames};
    OutputFormat have = wanted;
    std::string error;
    WatchFromNow();
    if (!hostOutput->Open(wanted, rate, rate, have, error)) return;
    if (have.rate != rate || have.channels != channels) {
        hostOutput->Close();
        return;
    }
    pc::SetTimeHook(nullptr);
    output = hostOutput;
    PullGuard guard;
    bufferFrames = std::clamp(have.bufferFrames, 64, MaxBufferFrames);
}

}  // namespace kit::engine

namespace kit {

void SetAudioOutput(const AudioOutput* newOutput) { engine::hostOutput = newOutput; }

void FillOutput(void* stream, int frames) {
    using namespace engine;
    int idle = FillIdle;
    if (!fillState.compare_exchange_strong(idle, FillBusy, std::memory_order_acquire)) {
        // Given up: the program thread mixes on the clock now, and this gets silence.
        std::memset(stream, 0, size_t(frames) * size_t(channels * bits / 8));
        return;
    }
    requested.fetch_add(frames, std::memory_order_relaxed);
    // Paused: silence, taken as sound is, so the output is not taken for one that stopped.
    if (outputPaused.load(std::memory_order_relaxed)) {
        std::memset(stream, 0, size_t(frames) * size_t(channels * bits / 8));
        fillState.store(FillIdle, std::memory_order_release);
        return;
    }
    PublishRequest(pc::MachineTime(), produced, frames);
    Mix(static_cast<uint8_t*>(stream), frames);
    fillState.store(FillIdle, std::memory_order_release);
}

void SetMixObserver(const MixObserver* newObserver) {
    engine::PullGuard guard;
    engine::observer = newObserver;
    // An observer that comes while the music plays hears of the output and the stream first.
    if (!newObserver || !engine::playing.load()) return;
    if (newObserver->OutputOpened) newObserver->OutputOpened(engine::rate, engine::channels);
    if (newObserver->StreamStarted) newObserver->StreamStarted(engine::playStartTime);
}

void SetOutputPaused(bool paused) { engine::outputPaused.store(paused); }

void RunAheadSilently(bool on) { engine::runningAhead = on; }

void HandOverToHostOutput() { engine::HandOverToHost(); }

}  // namespace kit
