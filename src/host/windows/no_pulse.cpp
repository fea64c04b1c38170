#include "host/pulse/stream.h"
#include "host/sdl/pulse.h"

// Windows plays through SDL's own output (WASAPI or DirectSound), which no sound server stands
// behind: there is no server to ask how far it has played, and SDL's own estimate stands.
namespace host::pulse {

void Start(int) {}
void Stop() {}
void BeginCallback(int64_t) {}
void EndCallback() {}
int64_t Played(int64_t) { return kit::HeardUnknown; }

// Nor is there a stream of the program's own to a sound server: SDL's output plays.
namespace {
bool NoServer() { return false; }
bool NoStream(const kit::OutputFormat&, int, int, kit::OutputFormat&, std::string& error) {
    error = "no PulseAudio on Windows";
    return false;
}
void Nothing() {}
}  // namespace

const kit::AudioOutput StreamOutput{.Available = NoServer, .Open = NoStream, .Close = Nothing};

Reach Probe(std::string& why) {
    why = "no PulseAudio on Windows";
    return Reach::Absent;
}
bool ServerSilent() { return false; }
std::string ServerName() { return {}; }

}  // namespace host::pulse
