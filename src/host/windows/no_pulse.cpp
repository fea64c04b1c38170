#include "host/sdl/pulse.h"

// Windows plays through SDL's own output (WASAPI or DirectSound), which no sound server stands
// behind: there is no server to ask how far it has played, and SDL's own estimate stands.
namespace host::pulse {

void Start(int) {}
void Stop() {}
void BeginCallback(int64_t) {}
void EndCallback() {}
int64_t Played(int64_t) { return kit::HeardUnknown; }

}  // namespace host::pulse
