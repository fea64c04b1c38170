#pragma once
#include <cstdint>

#include "kit/kit.h"

// The kit's "timer interrupt" and mixer: it advances libxmp tick by tick, mixes into whatever
// plays the sound (the host's audio callback, a timer thread that throws the sound away, or
// the virtual clock in lock-step), keeps a record of where in the output stream each row began
// and tells the program thread which row is being heard.
namespace kit::engine {

enum class Pace : uint8_t { Off, Virtual, Timer, Callback };

// Starts the output. `audible`: the device plays sound (not No Sound). The rate is brought into
// what libxmp and the output can do; mode bits as outputMode (mono or stereo, 8 or 16 bits).
int OpenOutput(uint16_t mixingRate, uint16_t mode, bool audible);
void CloseOutput();
Pace CurrentPace();

// Plays the libxmp context (a loaded module) from a position.
int Play(void* context, uint16_t numChannels, uint16_t firstPosition);
void Stop();
bool Playing();

// Refreshes `info` to the row being heard (advances the player first on the virtual clock).
void Query(ModuleInfo& info);

// libxmp pan 0..255 (128 centre) and the surround flag of one channel: the module's channel
// default, which the player re-reads when the song restarts; set during the first row, the
// song restarts so that it counts from the start.
void SetChannelPan(uint16_t channel, int pan, bool surround);
void SetLevel(int16_t level);

MixFormat Format();
void SetTap(MixTap tap);

}  // namespace kit::engine
