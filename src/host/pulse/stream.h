#pragma once
#include <string>

#include "kit/output.h"

// An output of the program's own to a sound server that speaks the PulseAudio protocol
// (PulseAudio, or PipeWire's PulseAudio service): one playback stream, filled from libpulse's
// own thread as the server asks for sound. The heard frame comes from the stream's own timing,
// which libpulse keeps up to date by itself and interpolates between the server's reports, so a
// query costs no round trip. 8-bit sound plays as unsigned bytes, which is what the protocol has.
namespace host::pulse {

extern const kit::AudioOutput StreamOutput;

// Whether a server answers on the default address (PULSE_SERVER, or the user's own), within
// about a second. Silent: it is there but does not answer (stopped, hung), and whatever else
// would reach it through the same protocol would wait as long, or for good.
enum class Reach { Answers, Absent, Silent };
Reach Probe(std::string& why);
// Whether the last attempt to reach the server, by Probe or Open, found it Silent.
bool ServerSilent();

// What plays, in a few words ("PulseAudio 16.1", "PulseAudio (on PipeWire 0.3.65)"), while the
// stream is open.
std::string ServerName();

}  // namespace host::pulse
