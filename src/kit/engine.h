#pragma once
#include <cstdint>

#include "kit/kit.h"

// The kit's "timer interrupt" and mixer: it advances libxmp tick by tick, mixes into the audio
// output (the host's, or the kit's own clock output when there is none), keeps a record of where
// in the output stream each row began and tells the program thread which row is being heard.
namespace kit::engine {

// Whether a card would be heard: the host has an audio output that can play, or the virtual
// clock takes the sound (the recorder).
bool HostCanPlay();

// Starts the output. `audible`: the device plays sound (not No Sound). The rate is brought into
// what libxmp and the output can do; mode bits as outputMode (mono or stereo, 8 or 16 bits).
int OpenOutput(uint16_t mixingRate, uint16_t mode, bool audible);
void CloseOutput();

// Plays the libxmp context (a loaded module) from a position.
int Play(void* context, uint16_t numChannels, uint16_t firstPosition);
void Stop();
bool Playing();

// Refreshes `info` to the row being heard (brings the mix up to now first where the program
// thread feeds the output).
void Query(ModuleInfo& info);

// libxmp pan 0..255 (128 centre) and the surround flag of one channel: the module's channel
// default, which the player re-reads when the song restarts; set during the first row, the
// song restarts so that it counts from the start.
void SetChannelPan(uint16_t channel, int pan, bool surround);
void SetLevel(int16_t level);

MixFormat Format();

// The clock turned real after a run ahead: the music goes on through the host's output.
void HandOverToHost();

}  // namespace kit::engine
