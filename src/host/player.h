#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/contract.h"
#include "host/keys.h"
#include "host/settings.h"

// The player's controls, the host's and never the machine's: pause, seek, volume, help and quit,
// the same keys in the window and the terminal (the page has its own controls, which call the
// same functions). The machine's keys stay the machine's: every key that is not one of these
// goes to it as it was.
//
// A seek is a fresh machine switched on and run ahead silently on the virtual clock, with the
// same seed and the key presses that came before the moment, to the retrace of that moment, where
// it is handed over to the real clock with the music from there.
namespace host::player {

// The player's keys, as --help, the help overlay and the README list them.
struct KeyHelp {
    const char* keys;
    const char* does;
};
extern const std::vector<KeyHelp> PlayerKeys;

// How far J and L seek; how far - and + move the volume, in percent.
inline constexpr int64_t SeekStepNanos = 5'000'000'000;
inline constexpr int VolumeStep = 10;

// Before the run (main thread): the settings' volume and start; whether the run can be paused
// and sought (not a recording: it plays as fast as it can, for nobody); whether the player takes
// its keys from the ones the host presses (the page takes its own); how Q ends the program.
void Configure(const Settings& settings, bool steerable, bool takesKeys, void (*quit)(int code));

// A key from the person (the thread that presents): true when it was a player key and has been
// acted on; it is then not the machine's.
bool TakeKey(const BiosKey& key);
// A key that went to the machine (the same thread), kept with its machine time: a seek presses it
// again on the way to a later moment.
void NoteMachineKey(const BiosKey& key);
// The host asked the program to end: no seek may start it again.
void NoteQuit(int code);

// The controls (the presenting thread).
void TogglePause();
bool Paused();
// To machine time `when` (0 at the least), or by `delta` from now. Not while the screen shows
// text (the start-up, the setup screens, the closing screen), nor in a run that cannot be steered.
void SeekTo(int64_t when);
void SeekBy(int64_t delta);
// A seek is on its way: the picture stays as it is until the moment's own frame comes.
bool Seeking();
void SetVolume(int percent);
void ToggleMute();
int Volume();  // 0..100, 0 while muted
bool Muted();
void ShowHelp();

// What to show over the picture now (the presenting thread): the player keys for a few seconds
// after the help key, or a line that says what a control just did; empty: nothing.
std::vector<std::string> Overlay();
// The overlay as it stands now, into `shown` (what the presenter last drew): true when it changed.
bool TakeOverlay(std::vector<std::string>& shown);

// The newest frame for a presenter to show, taken as TakeFrame takes it; false as well while a
// seek is on its way (the frame taken is then dropped): the screen stays until the moment's own
// frame comes.
bool TakeFrameToShow(std::unique_ptr<pc::VisibleFrame>& frame, uint64_t& serial);

// The volume, on what the host plays (the audio output's own thread): `samples` interleaved
// signed samples of `bits` (8 or 16) bits.
void ApplyVolume(void* stream, size_t samples, int bits);

// The program's run (the program thread): the program, and again from a fresh machine run ahead
// to the moment each time it ended for a seek; with a start set, the first run runs ahead to it
// too. What it left at its real end.
ProgramResult RunWithSeeks(int (*program)());

}  // namespace host::player
