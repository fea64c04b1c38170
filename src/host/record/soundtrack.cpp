#include "host/record/soundtrack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "host/files.h"
#include "pc/clock.h"

namespace host::record::soundtrack {

namespace {

// Under `mutex`: the real clock mixes on the audio thread.
struct Sound {
    bool listening = false;
    int64_t origin = 0;            // machine time of the recording's time 0
    int rate = 0, channels = 0;    // the recording's format, 0 until the kit opens its output
    int64_t taken = 0;             // sample frames taken
    std::vector<int16_t> pending;  // sample frames from `taken` on, not yet taken
    bool streamOpen = false;
    int64_t streamStart = 0;  // machine time of the stream's sample frame 0
    int64_t streamBase = 0;   // its place in the recording
    bool outOfMemory = false;
};

std::mutex mutex;
Sound sound;

// The recording's sample frame at machine time t (rounded to the nearest).
int64_t SampleAt(int64_t t, int rate) {
    const int64_t since = t - sound.origin;
    const int64_t whole = since / pc::NanosPerSecond, part = since % pc::NanosPerSecond;
    return whole * rate + (part * rate + pc::NanosPerSecond / 2) / pc::NanosPerSecond;
}

// Makes the pending sound reach sample frame `end` (silence where nothing was mixed).
void Grow(int64_t end) {
    const int64_t have = sound.taken + int64_t(sound.pending.size()) / sound.channels;
    if (end > have) sound.pending.resize(size_t((end - sound.taken) * sound.channels), 0);
}

// Takes the sound up to sample frame `end` out of the pending buffer. Silence is known up to
// `end` when no stream plays, and up to the start of the one that does.
std::vector<int16_t> Take(int64_t end, bool silenceIfMissing) {
    if (sound.channels == 0) return {};
    Grow(silenceIfMissing ? end : std::min(end, sound.streamBase));
    const int64_t have = int64_t(sound.pending.size()) / sound.channels;
    const int64_t n = std::clamp<int64_t>(end - sound.taken, 0, have);
    std::vector<int16_t> out(sound.pending.begin(), sound.pending.begin() + n * sound.channels);
    sound.pending.erase(sound.pending.begin(), sound.pending.begin() + n * sound.channels);
    sound.taken += n;
    return out;
}

}  // namespace

void Reset(bool listening) {
    std::lock_guard lock(mutex);
    sound = Sound{};
    sound.listening = listening;
}

void SetOrigin(int64_t machineTime) {
    std::lock_guard lock(mutex);
    sound.origin = machineTime;
    if (!sound.streamOpen || !sound.rate) return;
    const int64_t oldBase = sound.streamBase;
    sound.streamBase = SampleAt(sound.streamStart, sound.rate);
    // Sound mixed before the origin was known (a run that starts later than the machine) moves
    // with its stream, and what lies before the new time 0 goes.
    const int64_t shift = oldBase - sound.streamBase;
    if (shift > 0 && sound.taken == 0 && sound.channels) {
        const size_t drop = std::min(sound.pending.size(), size_t(shift * sound.channels));
        sound.pending.erase(sound.pending.begin(), sound.pending.begin() + ptrdiff_t(drop));
    }
}

bool Format(int& rate, int& channels, bool orFallback) {
    std::lock_guard lock(mutex);
    if (sound.channels == 0 && orFallback) {
        sound.rate = FallbackRate;
        sound.channels = FallbackChannels;
    }
    rate = sound.rate;
    channels = sound.channels;
    return channels != 0;
}

std::vector<int16_t> TakeBefore(int64_t t) {
    std::lock_guard lock(mutex);
    if (sound.channels == 0) return {};
    return Take(SampleAt(t, sound.rate), !sound.streamOpen);
}

std::vector<int16_t> TakeAllBefore(int64_t t) {
    std::lock_guard lock(mutex);
    sound.streamOpen = false;
    return Take(SampleAt(t, sound.rate), true);
}

void OutputOpened(int rate, int channels) {
    std::lock_guard lock(mutex);
    if (!sound.listening || sound.channels) return;
    sound.rate = rate;
    sound.channels = channels;
}

void StreamStarted(int64_t streamStart) {
    std::lock_guard lock(mutex);
    if (!sound.listening) return;
    sound.streamOpen = true;
    sound.streamStart = streamStart;
    sound.streamBase = SampleAt(streamStart, sound.rate ? sound.rate : FallbackRate);
}

namespace {

void Place(int64_t streamStart, int64_t streamFrame, const int16_t* frames, size_t count, int rate,
           int channels) {
    if (sound.channels == 0) {
        sound.rate = rate;
        sound.channels = channels;
    }
    if (!sound.streamOpen || streamStart != sound.streamStart) {
        sound.streamOpen = true;
        sound.streamStart = streamStart;
        sound.streamBase = SampleAt(streamStart, sound.rate);
    }
    // The stream's sample frame i lands on the recording's frame streamBase + i (at another rate
    // or channel count than the recording's, the nearest sample is taken).
    const auto place = [&](int64_t i) { return sound.streamBase + i * sound.rate / rate; };
    const int64_t from = std::max(place(streamFrame), sound.taken);
    const int64_t to = place(streamFrame + int64_t(count));
    if (to <= from) return;
    Grow(to);
    for (int64_t j = from; j < to; ++j) {
        int64_t i = (j - sound.streamBase) * rate / sound.rate - streamFrame;
        i = std::clamp<int64_t>(i, 0, int64_t(count) - 1);
        const int16_t* in = frames + i * channels;
        int16_t* out = sound.pending.data() + (j - sound.taken) * sound.channels;
        if (channels == sound.channels) {
            std::memcpy(out, in, size_t(channels) * sizeof(int16_t));
        } else if (sound.channels == 1) {
            out[0] = int16_t((int32_t{in[0]} + in[1]) / 2);
        } else {
            out[0] = out[1] = in[0];
        }
    }
}

}  // namespace

bool OutOfMemory() {
    std::lock_guard lock(mutex);
    return sound.outOfMemory;
}

void Mixed(int64_t streamStart, int64_t streamFrame, const int16_t* frames, size_t count, int rate,
           int channels) {
    std::lock_guard lock(mutex);
    if (!sound.listening || count == 0 || sound.outOfMemory) return;
    try {
        Place(streamStart, streamFrame, frames, count, rate, channels);
    } catch (const std::bad_alloc&) {
        sound.outOfMemory = true;
    }
}

void StreamStopped() {
    std::lock_guard lock(mutex);
    sound.streamOpen = false;
}

// ---- WAV ----------------------------------------------------------------------------------------

namespace {

// The format the file is written in: the recording's, or the fallback while it is not known.
void FileFormat(int& rate, int& channels) {
    std::lock_guard lock(mutex);
    rate = sound.rate ? sound.rate : FallbackRate;
    channels = sound.channels ? sound.channels : FallbackChannels;
}

std::array<uint8_t, 44> WavHeader(int64_t frames) {
    int rate, channels;
    FileFormat(rate, channels);
    const uint32_t data = uint32_t(frames * channels * 2);
    std::array<uint8_t, 44> h;
    const auto put = [&](int at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h[size_t(at + i)] = uint8_t(v >> (8 * i));
    };
    std::memcpy(h.data(), "RIFF", 4);
    put(4, 36 + data, 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, uint32_t(channels), 2);
    put(24, uint32_t(rate), 4);
    put(28, uint32_t(rate * channels * 2), 4);
    put(32, uint32_t(channels * 2), 2);
    put(34, 16, 2);
    std::memcpy(h.data() + 36, "data", 4);
    put(40, data, 4);
    return h;
}

}  // namespace

bool WavFile::Open(const files::Directory& directory, const std::string& name,
                   const std::string& shownPath, std::string& error) {
    path = shownPath;
    frames = headerFrames = 0;
    const int fd = files::OpenIn(directory, name, files::Opening::Replace);
    if (fd < 0) return Failed(error);
    file = files::StreamOf(fd, "wb");
    if (!file) {
        const int why = errno;
        files::Close(fd);
        errno = why;
        return Failed(error);
    }
    const std::array<uint8_t, 44> header = WavHeader(0);
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) return Failed(error);
    return true;
}

bool WavFile::Append(const std::vector<int16_t>& samples, std::string& error) {
    if (!file || samples.empty()) return true;
    if (std::fwrite(samples.data(), 2, samples.size(), file) != samples.size())
        return Failed(error);
    int rate, channels;
    FileFormat(rate, channels);
    frames += int64_t(samples.size()) / channels;
    return frames - headerFrames < rate || UpdateHeader(error);
}

bool WavFile::Close(std::string& error) {
    if (!file) return true;
    const bool ok = UpdateHeader(error);
    const int closed = std::fclose(file);
    file = nullptr;
    if (ok && closed != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return ok;
}

bool WavFile::Failed(std::string& error) {
    error = path + ": " + std::strerror(errno);
    return false;
}

// The samples go to the file first, then the header that counts them.
bool WavFile::UpdateHeader(std::string& error) {
    if (std::fflush(file) != 0) return Failed(error);
    const std::array<uint8_t, 44> header = WavHeader(frames);
    if (!files::WriteAt(fileno(file), header.data(), header.size(), 0)) return Failed(error);
    headerFrames = frames;
    return true;
}

}  // namespace host::record::soundtrack
