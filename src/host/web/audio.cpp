#include "host/web/audio.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/web/page.h"
#include "pc/clock.h"

namespace host::web::audio {

namespace {

// The ring is kept this far ahead of what the worklet plays: room for the page's own pauses
// (drawing, layout, a slow timer) without running dry. The worklet starts once half of it is
// queued, and again after running dry.
constexpr int LeadMilliseconds = 100;
constexpr int StartMilliseconds = 50;
// How often the program thread looks at the ring: the clock asks at every poll.
constexpr int64_t TopUpNanos = 5 * pc::NanosPerMilli;
constexpr int ChunkFrames = 512;

bool open = false;
int rate = 0, channels = 2, bits = 16;
int64_t written = 0;  // sample frames handed to the page since Open
int64_t nextTopUp = 0;
std::vector<uint8_t> mixed;    // one chunk in the kit's format
std::vector<int16_t> samples;  // the same as 16-bit samples, for the page

bool Available() { return page::AudioRate() > 0; }

void Close() {
    if (!open) return;
    page::AudioClose();
    open = false;
}

bool Open(const kit::OutputFormat& wanted, int minRate, int maxRate, kit::OutputFormat& obtained,
          std::string& error) {
    Close();
    const int start = wanted.rate * StartMilliseconds / 1000;
    const int got = page::AudioOpen(wanted.rate, wanted.channels, start);
    if (got < minRate || got > maxRate) {
        if (got > 0) page::AudioClose();
        error = got > 0 ? "the page's sound output plays at a rate the mixer cannot"
                        : "the page has no sound output";
        return false;
    }
    open = true;
    rate = got;
    channels = wanted.channels;
    bits = wanted.bits;
    written = 0;
    nextTopUp = 0;
    mixed.assign(size_t(ChunkFrames * channels * 2), 0);
    samples.assign(size_t(ChunkFrames * channels), 0);
    obtained = wanted;
    obtained.rate = rate;
    obtained.bufferFrames = ChunkFrames;
    return true;
}

// Mixes `frames` more sample frames and hands them to the page.
void Write(int64_t frames) {
    while (frames > 0) {
        const int n = int(std::min<int64_t>(frames, ChunkFrames));
        kit::FillOutput(mixed.data(), n);
        const size_t count = size_t(n * channels);
        if (bits == 8) {
            for (size_t i = 0; i < count; ++i) samples[i] = int16_t(int8_t(mixed[i]) * 256);
        } else {
            std::memcpy(samples.data(), mixed.data(), count * sizeof(int16_t));
        }
        page::AudioWrite(samples.data(), n, channels);
        written += n;
        frames -= n;
    }
}

void Service(int64_t now, bool query) {
    if (!open || (!query && now < nextTopUp)) return;
    nextTopUp = now + TopUpNanos;
    const int64_t queued = written - int64_t(page::AudioPlayed());
    const int64_t lead = int64_t(rate) * LeadMilliseconds / 1000;
    if (queued < lead) Write(lead - queued);
}

// The worklet's count runs from Open; the mixer's from the start of the module, with silence
// handed over before it. Everything that left the mixer was handed over at once, so the two
// differ by what was handed over before the module played.
int64_t HeardFrame(int64_t, int64_t mixedFrames) {
    const double played = page::AudioPlayed() - page::AudioLatency() * rate;
    const int64_t heard = int64_t(played) - (written - mixedFrames);
    return heard < 0 ? -1 : std::min(heard, mixedFrames - 1);
}

}  // namespace

const kit::AudioOutput Output{
    .Available = Available,
    .Open = Open,
    .Close = Close,
    .Lock = nullptr,
    .Unlock = nullptr,
    .Service = Service,
    .HeardFrame = HeardFrame,
};

}  // namespace host::web::audio
