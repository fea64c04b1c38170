#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/files.h"

// The recording's sound: what the kit mixed, placed by machine time, and the WAV file of a frame
// directory.
//
// Sample n of a stream that the kit started at machine time T belongs at T + n / rate, and the
// recording's time 0 is the retrace of its first frame. On the virtual clock the kit mixes in
// lock-step with machine time, so each frame's interval holds exactly the samples mixed for it; on
// the real clock the samples are placed the same way, as near as the audio device lets the kit
// know. Every function may be called from any thread.
namespace host::record::soundtrack {

// Used when the recording ends before the kit ever opened its output.
inline constexpr int FallbackRate = 44'100, FallbackChannels = 2;

// Forgets everything; `listening`: the mix observer's calls count from now on (else ignored).
void Reset(bool listening);

// Time 0 of the recording, once its first frame is known. A stream already playing keeps its
// place.
void SetOrigin(int64_t machineTime);

// The recording's format: false while the kit has not said (with `orFallback`, the fallback
// format is taken from then on instead).
bool Format(int& rate, int& channels, bool orFallback);

// The sound up to machine time `t` that is not yet taken, as far as it is mixed (or known to be
// silent: where no stream plays, and before the start of the one that does).
std::vector<int16_t> TakeBefore(int64_t t);
// All the sound up to `t`, silence where the mix stopped short; nothing after it is kept.
std::vector<int16_t> TakeAllBefore(int64_t t);

// Whether sound was lost for want of memory since the last Reset (the mix observer's calls come
// from the kit, which cannot be handed the failure).
bool OutOfMemory();

// The mix observer's side.
void OutputOpened(int rate, int channels);
void StreamStarted(int64_t streamStart);
void Mixed(int64_t streamStart, int64_t streamFrame, const int16_t* frames, size_t count, int rate,
           int channels);
void StreamStopped();

// A 16-bit PCM WAV file of the recording's sound. The header's lengths are brought up to date
// about once a second of sound, with what is in the file by then, so that a recording cut short
// (the program killed) still plays as far as it got. False with the reason, the file's path first.
class WavFile {
  public:
    // `name` in the directory open on `directory`; `shownPath` names it in errors.
    bool Open(const files::Directory& directory, const std::string& name,
              const std::string& shownPath, std::string& error);
    bool Append(const std::vector<int16_t>& samples, std::string& error);
    // The header as it ends, and the file closed (also after a failure).
    bool Close(std::string& error);
    bool IsOpen() const { return file != nullptr; }

  private:
    bool Failed(std::string& error);
    bool UpdateHeader(std::string& error);
    std::string path;
    std::FILE* file = nullptr;
    int64_t frames = 0;        // sample frames written
    int64_t headerFrames = 0;  // as the header says
};

}  // namespace host::record::soundtrack
