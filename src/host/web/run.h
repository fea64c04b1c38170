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

}  // namespace host::web

// What the page reads of the machine (Module._quorvane_*): whether the settings read (a setting
// that does not read shows its line on the page first), and for the browser tests the machine's
// own view of the frame it last handed to the page, how the run went, and the mix it kept.
extern "C" {
int quorvane_check_settings();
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

// The player's controls (any time while the program runs): pause on or off, giving the state;
// whether a seek can be made now (the picture is up and no seek is on its way); a seek to a
// machine time, 1 when it was taken; the machine time now; and the machine time (s) at which
// phase 0 intro, 1 scroll-in, 2 main run, 3 finale, 4 end began in this run, -1 before it. A page
// learns the whole outline from a run on the virtual clock.
int quorvane_pause(int on);
int quorvane_paused();
int quorvane_seekable();
int quorvane_seek(double seconds);
double quorvane_machine_seconds();
double quorvane_phase_seconds(int phase);
}
