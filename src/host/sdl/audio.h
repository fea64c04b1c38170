#pragma once
#include "kit/output.h"

// The host's audio output, chosen when the kit opens it, in this order:
//  - a stream of the program's own to a sound server that speaks the PulseAudio protocol
//    (PulseAudio, or PipeWire's PulseAudio service), whose own timing says what is heard;
//  - one SDL playback device, on the driver SDL_AUDIODRIVER names or the first of SDL's own
//    that works (its pipewire, pulseaudio or alsa driver);
//  - none: the music plays silently on the machine clock.
// An SDL_AUDIODRIVER of the user's own leaves the choice to SDL. QUORVANE_AUDIO (auto, pulse,
// sdl, none) chooses where to begin, and when it is given, one line on standard error says what
// plays. Whichever plays and stops taking sound for a second is given up by the kit; that is
// said on standard error too, once.
namespace host::audio {

extern const kit::AudioOutput Output;

// SDL's device alone, whose callback on SDL's audio thread asks the kit for each buffer. 8-bit
// sound plays as signed bytes, 16-bit in the machine's order. A device that would change the rate
// beyond what the kit can mix gets the wanted rate converted by SDL instead; so does any channel
// count but mono and stereo. No call into SDL's audio keeps the program thread for more than
// about a second: what has not finished by then is left to finish by itself, and SDL's audio is
// not used again.
extern const kit::AudioOutput SdlOutput;

}  // namespace host::audio
