#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The ffmpeg command as the recorder's encoder: a child process that reads the pictures on its
// descriptor 3 and the sound on its descriptor 4 and writes the video file. One at a time.
namespace host::record::ffmpeg {

// Where the ffmpeg command is found on PATH (empty: not found).
std::string Locate();

// Its command line for a video file named `target` (whose extension says the format), written at
// `output`, of sound at this rate and channel count.
std::vector<std::string> Arguments(const std::string& target, const std::string& output, int rate,
                                   int channels);

// Starts it; false with the reason.
bool Start(const std::string& target, const std::string& output, int rate, int channels,
           std::string& error);
bool Started();

// The next frame's picture (yuv420p), handed to a writer thread of its own: false with the reason
// once writing failed.
bool SendPicture(const std::vector<uint8_t>& picture, std::string& error);
// Sound, 16-bit interleaved, written before this returns: false with the reason.
bool SendSound(const std::vector<int16_t>& samples, std::string& error);

// From here on `quitAsked` (null: nothing) also tells of a quit asked for since the program ended,
// which no one else hears by then: every wait on ffmpeg is then cut short, as for a quit asked
// while the program ran.
void WatchQuit(bool (*quitAsked)());

// Closes the pipes and waits for ffmpeg to finish the file: false with the reason when it did not
// end well. It gets a short while only when the recording has `failed` already. Once a quit is
// asked for, the rest of the writing and this wait together get QuitPatienceMillis, and a file
// not finished by then is given up.
bool End(bool failed, std::string& error);
inline constexpr int64_t QuitPatienceMillis = 1000;

// A finished .webm, open for writing: its display size made the picture's exact 4:3. False when
// the header is not as ffmpeg writes it (it is then left as it is).
bool TagExactAspect(int fd);

// The last line ffmpeg wrote on its standard error, for a failure message.
std::string LastLine();

}  // namespace host::record::ffmpeg
