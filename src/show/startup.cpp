#include "show/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display/modex.h"
#include "display/palette.h"
#include "display/picture.h"
#include "host/run.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "pc/text.h"
#include "pc/vga.h"
#include "show/timeline.h"
#include "show/timing.h"
#include "sound/sound.h"
#include "stars/flight.h"

extern char** environ;

namespace show {

namespace {
bool soundStarted = false;
}

void StartUp() {
    speedValue = 0;
    pc::SetVideoMode(3);
    speedValue = MeasureSpeed();
    rotationStep = 0;
    pc::SetVideoMode(3);
    sound::StartSoundSystem(MusicFileName);
    soundStarted = true;
    display::LoadPicture(PictureFileName, 0, 1, 0, 1, 1);
    display::CapturePalette();
    display::SetDisplayStartCoarse(0, 50);
    display::ScreenOn();
    stars::StartFlight();
    display::SetStarRamp(display::RampWhite);
    for (int i = 0; i < 6; ++i) {
        const FixedColour& c = CaptionColours[i];
        display::SetPaletteEntry(uint8_t(i + 1), c.red, c.green, c.blue);
    }
    display::CapturePalette();
    display::SetDisplayStartCoarse(0, 50);
    display::ScreenOn();
    display::SetDrawPage(1);
    display::CapturePalette();
}

void ShutDown() {
    if (pc::KeyPressed()) pc::ReadKey();
    pc::SetVideoMode(3);
    soundStarted = false;
    sound::CloseSoundSystem();
}

int Program() {
    soundStarted = false;
    try {
        StartUp();
        RunTimeline();
        ShutDown();
        return 0;
    } catch (const pc::ProgramExit& exit) {
        if (pc::QuitRequested() && exit.line.empty()) {
            // Window closed or a signal: end in order, the closing lines included.
            try {
                pc::SetVideoMode(3);
                if (soundStarted) {
                    soundStarted = false;
                    sound::CloseSoundSystem();
                }
            } catch (const pc::ProgramExit&) {}
        }
        // Whatever is still running (the music, the kit) is stopped by its exit procedure, and
        // the console is back in text mode before the last line is written.
        pc::RunExitProcs();
        if (pc::vga.mode != pc::VideoMode::Text) pc::SetVideoMode(3);
        if (!exit.line.empty()) pc::WriteLine(exit.line);
        return exit.code;
    }
}

int Main(int argc, char** argv, const char* installedDataDir) {
    host::Settings settings;
    std::string error;
    const auto lookup = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
    if (!host::ReadSettings(lookup, settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return host::SettingsExitCode;
    }

    pc::ResetMachine(settings.clock);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    pc::SetEnvironment(std::move(env));
    std::vector<std::string> params;
    for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
    pc::SetCommandLine(std::move(params));

    std::vector<std::string> dirs{"."};
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) dirs.push_back(exe.parent_path().string());
    // An installed program (bin/ beside share/) finds its data under whatever prefix it went to.
    if (!ec) dirs.push_back((exe.parent_path().parent_path() / "share" / "quorvane").string());
    if (installedDataDir && *installedDataDir) dirs.emplace_back(installedDataDir);
    pc::SetDataDirectories(std::move(dirs));

    pc::SetFixedSeed(settings.seed);
    for (const host::KeyPress& k : settings.keys) pc::ScheduleKey(k.when, k.ascii, k.scan);
    return host::Run(settings, &Program);
}

}  // namespace show
