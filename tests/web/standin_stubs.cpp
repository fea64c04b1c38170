// Before the kit had an audio output and a mix observer of its own, the lower layers called the
// native hosts directly. For the stand-in in such a tree: no SDL audio device (the music moves on
// the virtual clock and its samples reach the page through the mixer's feed to the recorder), no
// recorder, and none of the native run loop, which the stand-in takes the place of. Declared
// here rather than through the native hosts' headers, which are not part of this build.
#if !__has_include("kit/output.h")
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/run.h"
#include "host/settings.h"
#include "standin.h"

// The clock asks Linux for less timer slack; the browser's libc has no prctl at all.
extern "C" int prctl(int, ...) {
    errno = ENOSYS;
    return -1;
}

namespace host {

namespace audio {
struct Format;
using Fill = void (*)(uint8_t* stream, int bytes);
bool Available() { return false; }
bool Open(const Format&, Fill, Format&, std::string& error) {
    error = "no audio device";
    return false;
}
void Lock() {}
void Unlock() {}
void Close() {}
}  // namespace audio

namespace record {
void MixOpened(int rate, int channels) { standin::MixOpened(rate, channels); }
void MixStarted(int64_t) {}
void MixedSamples(int64_t, int64_t, const int16_t* frames, size_t count, int, int channels) {
    standin::MixedSamples(frames, count, channels);
}
void MixStopped() {}
void NoteMusicPosition(uint16_t, uint16_t) {}
}  // namespace record

int Run(const Settings&, int (*program)()) { return program(); }
bool ReadSettings(const EnvironmentLookup&, Settings&, std::string&) { return true; }

}  // namespace host
#endif
