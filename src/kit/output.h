#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The kit's two seams to the host: the audio output it mixes into, in place of the sound card, and
// the one observer it tells what it mixed (the recorder, a test). Both are set by the host at
// start-up; the kit never names what fills them.
namespace kit {

struct OutputFormat {
    int rate = 44'100;
    int channels = 2;        // 1 or 2
    int bits = 16;           // 8 or 16, signed, in the machine's byte order
    int bufferFrames = 512;  // sample frames asked for at a time
};

// Something that plays the mixed stream. The host's audio device asks for each buffer from a
// thread of its own (FillOutput) and needs no Service; an output that the program thread feeds
// tops itself up in Service. Without a host output, or on the virtual clock, the kit's own clock
// output takes its place: the clock paces the mixer and the sound goes only to the observer.
struct AudioOutput {
    // Whether the host can play sound at all (a Sound Blaster is found only where it can).
    bool (*Available)() = nullptr;
    // Starts playing: FillOutput is asked for buffers from then until Close returns. The rate
    // (within minRate..maxRate), the channel count and the buffer size may come back changed.
    bool (*Open)(const OutputFormat& wanted, int minRate, int maxRate, OutputFormat& obtained,
                 std::string& error) = nullptr;
    void (*Close)() = nullptr;
    // Keep FillOutput out while the program thread changes the player (null: nothing to keep
    // out, the program thread is the only one that fills).
    void (*Lock)() = nullptr;
    void (*Unlock)() = nullptr;
    // The program thread's turn whenever the machine clock has moved (null: not needed).
    // `query`: the show is about to ask where the music is, so the mix must reach `now`.
    void (*Service)(int64_t now, bool query) = nullptr;
    // The sample frame of the stream heard at machine time `now`, given the frames the output
    // has asked for (a buffer being mixed included); -1 before anything is heard. HeardUnknown,
    // or null: the output cannot say, and the kit takes it that the buffer asked for last plays
    // after the one still queued.
    int64_t (*HeardFrame)(int64_t now, int64_t mixed) = nullptr;
    // The output took no sound for a second while the program was there to see it (a sound
    // server that stopped answering, a device that hangs): the kit has given it up and plays on
    // silently on the machine clock, from where the music was heard. From the call on (program
    // thread), FillOutput only writes silence and nothing else of the output is called but
    // Close, which still comes. Null: nothing to be told.
    void (*GivenUp)() = nullptr;
};

inline constexpr int64_t HeardUnknown = INT64_MIN;

// The host's output (null: none; the music still moves on the clock, silently).
void SetAudioOutput(const AudioOutput* output);

// The output's side: fills `frames` sample frames of the stream, in the format it was opened
// with, at `stream`; a buffer asked for now plays after the one the output still holds.
void FillOutput(void* stream, int frames);

// Told what the kit mixes, in the order it is heard: on the virtual clock in lock-step with
// machine time on the program thread, with a host output from whichever thread fills it. Any
// member may be null.
struct MixObserver {
    // The output was opened at this rate and channel count.
    void (*OutputOpened)(int rate, int channels) = nullptr;
    // A stream begins at machine time `streamStart`: what the kit mixes next is its frame 0.
    void (*StreamStarted)(int64_t streamStart) = nullptr;
    // `count` interleaved 16-bit sample frames of the stream that started at machine time
    // `streamStart`, beginning with its sample frame `streamFrame`.
    void (*Mixed)(int64_t streamStart, int64_t streamFrame, const int16_t* frames, size_t count,
                  int rate, int channels) = nullptr;
    // The stream ended: silence from here until the next one.
    void (*StreamStopped)() = nullptr;
    // The song position and row reported to the program (program thread).
    void (*PositionReported)(uint16_t songPosition, uint16_t row) = nullptr;
};

// An observer set while the music plays is told of the output and the stream at once.
void SetMixObserver(const MixObserver* observer);

// A pause (any thread): the host's output gets silence and the music stands where it is, until it
// is let go. What was given to the output before plays out.
void SetOutputPaused(bool paused);

// A run ahead: the machine runs on the virtual clock to a moment from which it plays in real time
// (a seek). Meanwhile the cards are detected as the host's output would have them and the music
// moves on the clock, silently; HandOverToHostOutput, called on the program thread once the clock
// has turned real, takes it on through the host's output from the sample it reached (where the
// output takes the stream's rate and channels as they are; else it goes on silently).
void RunAheadSilently(bool on);
void HandOverToHostOutput();

}  // namespace kit
