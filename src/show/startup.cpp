#include "show/startup.h"

#include "display/modex.h"
#include "display/palette.h"
#include "display/picture.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/text.h"
#include "pc/vga.h"
#include "show/timeline.h"
#include "show/timing.h"
#include "sound/sound.h"
#include "stars/flight.h"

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
    display::LoadPicture(PictureFileName, 0, display::EnterModeX, display::BlankScreen,
                         display::LoadPalette, 1);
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

}  // namespace show
