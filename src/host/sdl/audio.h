#pragma once
#include "kit/output.h"

// The host's audio output: one SDL playback device, whose callback on SDL's audio thread asks
// the kit for each buffer. 8-bit sound plays as signed bytes, 16-bit in the machine's order.
namespace host::audio {

// A device that would change the rate beyond what the kit can mix gets the wanted rate converted
// by SDL instead; so does any channel count but mono and stereo.
extern const kit::AudioOutput Output;

}  // namespace host::audio
