#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "kit/output.h"

// How far a sound server has played this process's stream. SDL cannot say how much sound the
// server still holds beyond its own buffer; PulseAudio can be asked (and so can PipeWire's
// PulseAudio service): for the stream, the sound queued for it and the time the device takes to
// play what it was given, at the moment it answers.
namespace host::pulse {

// The played position of a stream from the server's answers: `given` device frames had been
// written when it answered, at machine time `at`, that the last of them would be heard `latency`
// nanoseconds later; between answers the device plays on at its rate. An answer that missed a
// write on its way puts the sound further on than it is, so the clock goes by whichever of the
// last answers puts it least far: it never runs ahead of the sound on their account, and when
// the server falls behind (an underrun) the next answer takes the clock back at once.
struct PlayedClock {
    // Answers kept: about three seconds of them at SDL's usual 512-frame buffers. Through ALSA's
    // pulse plugin most answers miss the write just made on the plugin's own connection, and
    // one that saw it can be a second or more in coming; the clock must not lose it before the
    // next. A sink whose clock runs fast (a null sink's ran 0.6 ms a second ahead of the machine's)
    // leaves the clock up to two milliseconds behind the sound: a little late, never early.
    static constexpr int Window = 256;

    int rate = 44'100;
    std::array<int64_t, Window> origins{};  // each answer's frames played at machine time 0
    int count = 0, next = 0;
    std::atomic<int64_t> origin{kit::HeardUnknown};  // the least of them
};

void ResetClock(PlayedClock& clock, int rate);
// From one thread at a time.
void AddAnswer(PlayedClock& clock, int64_t given, int64_t latency, int64_t at);
// Device frames played by machine time `now`, from any thread; kit::HeardUnknown before the first
// answer.
int64_t ClockPlayed(const PlayedClock& clock, int64_t now);

// Starts asking the server behind SDL's audio driver, if it is SDL's pulseaudio driver (whose
// server may be PulseAudio or PipeWire's PulseAudio service) or its alsa driver (whose device
// may be the pulse plugin, which plays to such a server); otherwise, or where libpulse cannot be
// loaded or the server has no stream of this process's, nothing is asked and Played stays
// unknown. `rate` is the device's.
void Start(int rate);
void Stop();

// The device's callback, on SDL's audio thread: at its start, everything given before has been
// written to the server, and nothing more will be until it returns. Begin asks the server now and
// then; End waits a moment for the answer, so that it comes before the next write.
void BeginCallback(int64_t given);
void EndCallback();

// Device frames played by machine time `now`, or kit::HeardUnknown.
int64_t Played(int64_t now);

}  // namespace host::pulse
