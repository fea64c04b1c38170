#pragma once
#include <cstdint>

// The page around the machine (web/page.js), as the browser host calls it: the functions of
// Module.quorvane. Every call runs on the program's own thread, the browser's main thread.
namespace host::web::page {

// The newest frame: width x height 0xAARRGGBB words, rows top to bottom, left in place until the
// next call; the page draws it at its next animation frame.
void Frame(const uint32_t* pixels, int width, int height);

// The next key pressed on the page, packed as web/keys.js packs it (the kind in the top byte), or
// -1 when none is waiting.
int TakeKey();
enum KeyKind : int { KeyBios = 0, KeyCharacter = 1, KeyControl = 2, KeyAlt = 3 };

// The sound output: its own rate (0 when the page has none); a stream of 1 or 2 channels at
// `rate` that plays once `startFrames` are queued, giving the rate it plays at (0: none);
// interleaved 16-bit frames (copied); the frames of the stream played so far; the seconds from
// played to heard; the end of the stream.
int AudioRate();
int AudioOpen(int rate, int channels, int startFrames);
void AudioWrite(const int16_t* samples, int frames, int channels);
double AudioPlayed();
double AudioLatency();
void AudioClose();

// True once the page has failed: the program ends in order.
bool StopRequested();
// One line on the page in place of the show; the run ends with it.
void Error(const char* line);
// The program ended with `code`: its last screen stays, the page offers another run.
void End(int code);

// For the browser tests.
// The machine time of the retrace whose frame the page wants held on the canvas (-1: none).
double HoldAt();
// The frame of the retrace at `retraceTime` is on its way to the canvas; the machine waits while
// the page holds it.
void Held(double retraceTime);
bool Holding();
// How many seconds of the mix to keep for the page (0: none).
double MixSeconds();

}  // namespace host::web::page
