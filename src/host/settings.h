#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"

// The port's own settings, read from the environment (the command line belongs to the sound
// options).
namespace host {

enum class DisplayKind : uint8_t { Window, Terminal, None };

// How the terminal shows the Mode X picture: as it finds the terminal can, or as told.
enum class TerminalPicture : uint8_t { Auto, Symbols, Sixel, Kitty };

// Where the sound goes first: a stream of the program's own to a PulseAudio-protocol server
// (unless SDL_AUDIODRIVER names an SDL driver), SDL's device, or nowhere. Each falls back to
// the next, and at last to silence.
enum class AudioOutputKind : uint8_t { Auto, Pulse, Sdl, None };

struct KeyPress {
    int64_t when = 0;  // machine time in nanoseconds
    uint8_t ascii = 0, scan = 0;
};

struct Settings {
    DisplayKind display = DisplayKind::None;
    bool displayGiven = false;  // QUORVANE_DISPLAY was set
    bool fullscreen = false;    // the window opens fullscreen
    TerminalPicture terminalPicture = TerminalPicture::Auto;
    pc::ClockKind clock = pc::ClockKind::Real;
    std::string record;        // empty: not recording
    bool recordVideo = false;  // record names a video file (else a directory of frames)
    std::optional<uint32_t> seed;
    std::vector<KeyPress> keys;
    std::string rowLog;  // empty: no row log
    int volume = 100;    // percent, of what the host plays (the mix and recordings keep theirs)
    int64_t start = 0;   // machine time the run starts at, in nanoseconds (a run ahead to it)
    AudioOutputKind audio = AudioOutputKind::Auto;
    bool audioGiven = false;  // QUORVANE_AUDIO was set: what plays is said on standard error
};

// The exit code of a setting that does not read.
inline constexpr int SettingsExitCode = 64;

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// What the default display depends on, so that it can be decided without a real display. A
// host without a window or a terminal leaves them empty.
struct DisplayProbes {
    std::function<bool()> windowOpens;       // SDL video initialises
    std::function<bool()> outputIsTerminal;  // standard output is a terminal
    // A window needs a display server that DISPLAY or WAYLAND_DISPLAY names (X11, Wayland); on
    // Windows the desktop is always there, and SDL's video is asked at once.
    bool windowNeedsDisplayServer = true;
};

// Reads QUORVANE_DISPLAY, QUORVANE_TERMINAL, QUORVANE_CLOCK, QUORVANE_RECORD, QUORVANE_SEED,
// QUORVANE_KEYS, QUORVANE_VOLUME, QUORVANE_START, QUORVANE_ROWLOG and QUORVANE_AUDIO. On a value
// that does not read, returns false with one line that names the variable and what it takes.
// Without QUORVANE_DISPLAY the display is resolved as: window when one can be opened, else terminal
// when standard output is a terminal (on Windows: a console), else none.
bool ReadSettings(const EnvironmentLookup& lookup, const DisplayProbes& probes, Settings& settings,
                  std::string& error);

// Text from outside (a file name, another program's line) as a terminal may be sent it, on one
// line and moving no cursor: control characters, quotes, backslashes and bytes that are not UTF-8
// escaped as a setting's value is in its error line.
std::string ShownText(std::string_view text);

// QUORVANE_AUDIO's word: auto, pulse, sdl or none, in any case.
bool ReadAudioOutput(const std::string& value, AudioOutputKind& kind);

// ASCII letters in lower case, as settings and file names are compared.
std::string Lower(std::string_view text);

// The process environment, for ReadSettings.
std::optional<std::string> ProcessEnvironment(const std::string& name);

}  // namespace host
