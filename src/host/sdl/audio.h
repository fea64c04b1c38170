#pragma once
#include <cstdint>
#include <string>

// The host's audio output: one SDL playback device driven by a callback on SDL's audio thread.
// The sound kit is its only user; it mixes into the buffers the device asks for.
namespace host::audio {

struct Format {
    int rate = 44'100;
    int channels = 2;        // 1 or 2
    int bits = 16;           // 8 (signed) or 16 (signed, native order)
    int bufferFrames = 512;  // sample frames the device asks for at a time
    // Rates the caller can mix at; a device that would change the rate beyond them gets the
    // wanted rate converted by SDL instead.
    int minRate = 4'000, maxRate = 48'000;
};

// Fills `bytes` bytes of the stream (SDL's audio thread).
using Fill = void (*)(uint8_t* stream, int bytes);

// Whether the host can play sound at all: SDL's audio subsystem starts and has a playback
// device (or a driver that needs none, as SDL's dummy and disk drivers).
bool Available();

// Opens the device. The rate (within minRate..maxRate) and the channel count may come back
// changed to what the device does; the sample format is converted by SDL if need be. Playing starts
// at once.
bool Open(const Format& wanted, Fill fill, Format& obtained, std::string& error);
bool IsOpen();
// Stops the callback and closes the device (returns when no callback runs any more).
void Close();

// Keeps the callback out while the program thread changes what it reads.
void Lock();
void Unlock();

}  // namespace host::audio
