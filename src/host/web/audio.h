#pragma once
#include "kit/output.h"

// The browser host's audio output: the page's Web Audio worklet, which plays from a ring that the
// program thread keeps topped up as the machine clock moves (there is no audio thread to ask for
// buffers). What is heard is what the worklet has played, less the context's output latency.
namespace host::web::audio {

extern const kit::AudioOutput Output;

}  // namespace host::web::audio
