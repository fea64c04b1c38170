#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/output.h"
#include "pc/clock.h"
#include "pc/frame.h"

// The recorder: every retrace's frame and the music mixed beside it, to a video file through
// the ffmpeg command or to a directory of PNG frames with audio.wav. Sound is placed by machine
// time, not by when it arrives (soundtrack.h).
namespace host::record {

// The video's frame rate, 70.086 a second: the dot clock over the dots of a frame.
inline constexpr int64_t FrameRateNumerator = pc::DotClockHz;
inline constexpr int64_t FrameRateDenominator = pc::DotsPerFrame;

struct Options {
    std::string path;       // a video file, or a directory
    bool video = false;     // path names a video file (.mp4, .mkv, .webm)
    bool progress = false;  // a progress line on standard error
};

// Starts a recording. A directory is made if need be and locked for the run (a second run
// recording into it is refused), and frames of an earlier recording in it are removed. A video
// file needs the ffmpeg command (it is started once the kit's mixing rate is known); it is
// written under a name of its own beside the file and takes the file's place only once ffmpeg
// has finished it, so a recording that fails leaves an earlier file as it was. False with one
// line when the recording cannot start.
bool Start(const Options& options, std::string& error);
bool Active();
// Turns the progress line off (the terminal became the display) or on.
void SetProgressLine(bool on);

// The machine's publish hook: one frame per retrace (program thread). A retrace that was not
// published (the real clock fell behind) repeats the frame before it, so the video keeps time.
void AddFrame(const pc::VisibleFrame& frame);

// After the program has ended: the screen it ended on (the closing lines, as the console shows
// them at the end) for about a second after the last frame, its sound silent.
void AddClosingScreen();

// What the kit mixes and reports, placed by machine time (any thread; the position on the
// program thread).
extern const kit::MixObserver Observer;

// Ends the recording: the rest of the sound, the files closed, ffmpeg waited for, the video put
// in place. `line` names the file and its length, or says what went wrong (then the result is
// false). `quitAsked` (null: none) tells of a quit asked for while this runs, after the program
// has ended: like a quit asked for before, it leaves ffmpeg a short while only to finish the
// file. An allocation that fails anywhere in the recorder fails it, "out of memory".
bool Finish(std::string& line, bool (*quitAsked)() = nullptr);

// The progress line's text for a terminal `columns` wide: at most columns - 1 characters, so
// that it never wraps, the file name shortened from its middle (and the words after it cut
// short) where the whole does not fit.
std::string ProgressLine(const std::string& path, int64_t machineTime, int position, int row,
                         int64_t frames, int columns);

// How long `frames` frames last, in seconds.
double FramesToSeconds(int64_t frames);

}  // namespace host::record
