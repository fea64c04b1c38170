#pragma once
#include <cstdint>

// The browser host: the program runs on the browser's main thread, and every wait of the
// machine gives the page its turn (Asyncify unwinds the program's stack into the page and winds
// it back afterwards), so the page draws its frames, takes its keys and plays its sound between
// the program's own steps.
namespace host::web {

// The program's entry in the page: reads the port's settings from the environment the page gave
// (a setting that does not read shows its one line on the page, and nothing starts), switches
// the machine on with the command line and the data files in the current directory, runs
// `program` and leaves its last screen on the canvas. Returns the exit code.
int Main(int argc, char** argv, int (*program)());

// Whether the port's settings in the environment the page gave read (a setting that does not read
// shows its line on the page); when they do, the show is run once, silently on the virtual clock,
// to learn the timeline's outline. The page asks before its start gesture.
bool CheckSettings(int (*program)());

}  // namespace host::web

// What the page reads of the machine (Module._quorvane_*): whether the settings read (a setting
// that does not read shows its line on the page first), and for the browser tests the machine's
// own view of the frame it last handed to the page, how the run went, and the mix it kept.
extern "C" {
double quorvane_frames();                // frames published
int quorvane_frame_kind();               // pc::FrameKind of the frame on the canvas
unsigned quorvane_pixel(int x, int y);   // its pixel (graphics) as 0xRRGGBB
const char* quorvane_text_row(int row);  // its text row 1..25 (text) in UTF-8
double quorvane_run_ms();                // wall time of the whole program, once it ended
const int16_t* quorvane_mix_samples();   // the mix kept: interleaved 16-bit samples
int quorvane_mix_frames();
int quorvane_mix_rate();
int quorvane_mix_channels();
double quorvane_mix_stream_start();  // machine time of the stream's first sample (ns)

// The player's controls, as web/player.js says: 0 while they do not apply (text on the screen,
// before the program and after it), 1 playing, 2 paused; the frame on the canvas's moment on the
// show's timeline; pause or play on; a seek; the show's length and when each of its phases begins
// (seconds, from the run before the page's own: 0 and -1 while not known).
int quorvane_check_settings();  // CheckSettings with the show (src/host/web/main.cpp)
int quorvane_player_state();
double quorvane_player_time();
void quorvane_player_pause(int paused);
void quorvane_player_seek(double seconds);
double quorvane_timeline_length();
double quorvane_timeline_phase(int phase);
}
