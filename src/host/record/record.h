#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/output.h"
#include "pc/clock.h"
#include "pc/frame.h"

// The recorder: every retrace's frame and the music mixed beside it, to a video file through
// the ffmpeg command or to a directory of PNG frames with audio.wav.
//
// Sound is placed by machine time, not by when it arrives: sample n of a stream that the kit
// started at machine time T belongs at T + n / rate, and the recording's time 0 is the retrace of
// its first frame. On the virtual clock the kit mixes in lock-step with machine time, so each
// frame's interval holds exactly the samples mixed for it; on the real clock the samples are
// placed the same way, as near as the audio device lets the kit know.
namespace host::record {

// The video's frame rate, 70.086 a second: the dot clock over the dots of a frame.
inline constexpr int64_t FrameRateNumerator = pc::DotClockHz;
inline constexpr int64_t FrameRateDenominator = pc::DotsPerFrame;

// The picture a video file is encoded at: each Mode X pixel as 2 x 2 (each text pixel as 1 x 2),
// so that no colour sample of the encoding straddles two pixels, with a sample aspect of 5:3 that
// players show as a 4:3 picture. A 4:3 frame of square pixels would need 5 x 3 per pixel
// (1600 x 1200): four times the encoding work, and no longer faster than the show on two cores.
inline constexpr int VideoWidth = 640, VideoHeight = 800;

struct Options {
    std::string path;       // a video file, or a directory
    bool video = false;     // path names a video file (.mp4, .mkv, .webm)
    bool progress = false;  // a progress line on standard error
};

// Whether the ffmpeg command is found on PATH.
bool FfmpegFound();

// Starts a recording. A directory is made if need be, and frames of an earlier recording in it
// are removed. A video file needs the ffmpeg command (it is started once the kit's mixing rate
// is known). False with one line when the recording cannot start.
bool Start(const Options& options, std::string& error);
bool Active();
// Turns the progress line off (the terminal became the display) or on.
void SetProgressLine(bool on);

// The machine's publish hook: one frame per retrace (program thread). A retrace that was not
// published (the real clock fell behind) repeats the frame before it, so the video keeps time.
void AddFrame(const pc::VisibleFrame& frame);

// What the kit mixes and reports, placed by machine time (any thread; the position on the
// program thread).
extern const kit::MixObserver Observer;

// Ends the recording: the rest of the sound, the files closed, ffmpeg waited for. `line` names
// the file and its length, or says what went wrong (then the result is false).
bool Finish(std::string& line);

// How long `frames` frames last, in seconds.
double FramesToSeconds(int64_t frames);

}  // namespace host::record
