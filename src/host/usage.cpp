/*
 * Handles a command line that asks about the program instead of running it, by printing to
 * standard output. AnswerInformationRequest compares the single parameter with the known requests,
 * hands over to one of the two printers and tells its caller whether it answered. The help is two
 * fixed texts with the table player::PlayerKeys printed between them, so a key added to that table
 * shows up here without an edit. Nothing is kept between calls.
 */
#include "host/usage.h"

#include <SDL_version.h>

#include <cstdio>
#include <string_view>

#include "host/player.h"
#include "kit/kit.h"

namespace host {

namespace {

// Ends right after the line that introduces the player's keys, with no blank line, because
// PrintUsage goes straight on with their table. The adjacent literals join into one string, so
// each line has to carry its own \n.
constexpr const char Usage[] =
    "Usage: quorvane [FIRST SECOND [-OPTION ...]]\n"
    "\n"
    "A self-running PC demo from the VGA days: tracker music through the sound\n"
    "card while a star field flies over a colour-cycling tunnel, with captions\n"
    "and tints keyed to the music. It ends by itself; a key during the main run\n"
    "goes on to the finale at once.\n"
    "\n"
    "The first two parameters are not read. Each one from the third on is a sound\n"
    "option: its first character (usually - or /) is dropped, the option letter\n"
    "follows with its argument.\n"
    "  -sN      sound device: 1 UltraSound, 2 Pro Audio Spectrum,\n"
    "           3 Windows Sound System, 4 Sound Blaster, 5 No Sound\n"
    "           (without it, the card is detected)\n"
    "  -pPORT   I/O port, hexadecimal\n"
    "  -iIRQ    IRQ number\n"
    "  -dDMA    DMA channel\n"
    "  -cTYPE   card type within the device, counted from 1\n"
    "  -mRATE   mixing rate in Hz (44100)\n"
    "  -oMODES  output mode: 8 8-bit, 1 16-bit, m mono, s stereo (-o8s)\n"
    "  -aLEVEL  amplification, 64 leaving the level as it is\n"
    "  -e       no expanded memory\n"
    "  -t       MOD speed commands set ticks per row, never beats per minute\n"
    "  -g       the module's panning commands ignored\n"
    "  -u       the UltraSound plays each channel on two voices (for surround)\n"
    "  -x       MOD notes in the extended octave range\n"
    "  -b       no Virtual DMA Services\n"
    "For example: quorvane x x -s4 -m22050 -o8s\n"
    "\n"
    "Settings in the environment:\n"
    "  QXPLAYER           CONFIG (the setup screens), HEADPHONES, SURROUND, MONO,\n"
    "                     AMPLIn (the level raised by n 64ths)\n"
    "  TYMPA              sound options as on the command line: \"-s4 -p220\"\n"
    "  ULTRASND           the UltraSound's port,dma,dma,irq,irq; without it the\n"
    "                     setup screens open\n"
    "  BLASTER            the Sound Blaster's fields: \"A220 I5 D1 T6\"\n"
    "  QUORVANE_DISPLAY   window, fullscreen, terminal or none\n"
    "  QUORVANE_TERMINAL  auto, symbols, sixel or kitty: the terminal's picture\n"
    "  QUORVANE_CLOCK     real or virtual\n"
    "  QUORVANE_RECORD    a .mp4, .mkv or .webm file, or a directory for PNG frames\n"
    "  QUORVANE_SEED      the star field's random seed, an unsigned integer\n"
    "  QUORVANE_KEYS      key presses at machine times: 20:x,21.5:enter\n"
    "  QUORVANE_START     seconds into the show to start at: 30\n"
    "  QUORVANE_VOLUME    0 to 100: the volume of what plays (100)\n"
    "  QUORVANE_AUDIO     auto, pulse, sdl or none: where the sound goes first (a\n"
    "                     stream to a PulseAudio or PipeWire server, SDL's device,\n"
    "                     nowhere); given, what plays is said in one line\n"
    "  QUORVANE_ROWLOG    a file: the time, song position and row of each query\n"
    "\n"
    "Keys: any key ends the main run and the finale plays; in the setup screens\n"
    "the arrows select, Enter confirms, Esc cancels. The player's own keys, which\n"
    "never reach the show:\n";

// After the player keys.
constexpr const char UsageEnd[] =
    "Exit statuses:\n"
    "  0                  the show ended, or the window was closed\n"
    "  1                  a sound failure, a recording that failed, the display gone\n"
    "  2, 3, 5, 100       the picture file: not found, its path not found, access\n"
    "                     denied, too short\n"
    "  64                 a QUORVANE_ setting that does not read\n"
    "  128 + n            ended in order by signal n: 130 Ctrl-C, 143 SIGTERM\n"
    "\n"
    "The manual page has the rest: man quorvane (or man -l docs/quorvane.6 in\n"
    "the sources).\n";

void PrintUsage() {
    // The text goes out through fputs, not as a printf format, so a percent sign added to it would
    // print as it stands.
    std::fputs(Usage, stdout);
    // The descriptions line up with those in the fixed texts: 2 spaces, 17 for the keys and 2 more
    // put them 21 characters in. Longer key names are not cut, they push their description to the
    // right.
    for (const player::KeyHelp& k : player::PlayerKeys)
        std::printf("  %-17s  %s\n", k.keys, k.does);
    // The last table row ends only its own line; this makes the blank line before the exit
    // statuses.
    std::fputs("\n", stdout);
    std::fputs(UsageEnd, stdout);
}

void PrintVersions() {
    SDL_version sdl{};
    // Gives the version of the SDL library in use at run time, which can differ from the headers
    // compiled against. It works without SDL_Init, so no subsystem is started.
    SDL_GetVersion(&sdl);
    std::printf("quorvane %s\nlibxmp %s\nSDL %u.%u.%u\n", QUORVANE_VERSION,
                kit::PlayerLibraryVersion(), unsigned(sdl.major), unsigned(sdl.minor),
                unsigned(sdl.patch));
}

}  // namespace

bool AnswerInformationRequest(int argc, const char* const* argv) {
    // argc counts the program's name too: "quorvane --help" gives 2, while "quorvane --help x"
    // gives 3 and goes to the show. The test also has to come before argv[1] is read.
    if (argc != 2) return false;
    // As a string_view, == compares the characters; on plain char pointers it would compare
    // addresses.
    const std::string_view parameter = argv[1];
    if (parameter == "--help" || parameter == "-h")
        PrintUsage();
    else if (parameter == "--version")
        PrintVersions();
    else
        return false;
    // Pushes out what stdio still buffers, so the text is written before the caller carries on to
    // end the program.
    std::fflush(stdout);
    return true;
}

}  // namespace host
