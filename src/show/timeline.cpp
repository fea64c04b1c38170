#include "show/timeline.h"

#include <string_view>

#include "display/bitmap_text.h"
#include "display/modex.h"
#include "display/palette.h"
#include "pc/keyboard.h"
#include "show/timing.h"
#include "sound/sound.h"
#include "stars/flight.h"

namespace show {

uint16_t speedValue = 0;
int16_t rotationStep = 0;
uint16_t scrollBand = 0;
uint16_t pulseCounter = 0;
bool pulseGate = false;

namespace {

using display::DrawText;
using display::SetPaletteEntry;
using display::TintPaletteRange;

// Colour indexes of the captions (entries 1..6 are set at start-up).
constexpr uint8_t Black = 0, Red = 1, Blue = 3, Yellow = 4, Grey = 5, BrightRed = 6;

constexpr std::string_view Blank17 = "                 ";
constexpr std::string_view Blank34 = "                                  ";
static_assert(Blank17.size() == 17 && Blank34.size() == 34);

bool FastMachine() { return speedValue >= FastMachineSpeed; }

void RotateTunnel() {
    display::RotatePaletteRange(display::PaletteBuffer, RotateFirst, RotateLast, rotationStep);
}

// The music position query: the player refreshes its record and the frame reads it once.
void QueryMusic() { sound::currentPlayer->GetInformation(&sound::musicInfo); }
uint16_t SongPosition() { return sound::musicInfo->songPosition; }
uint16_t Row() { return sound::musicInfo->row; }

// Whether the song has come back to a position it had already played: the kit counts every
// time it does, whether at the song's end or by a jump back.
bool SongHasLooped() { return sound::musicInfo->loopCount != 0; }
// Whether the music has gone on from the pattern it began with (at song position 0).
bool PastFirstPattern() { return SongPosition() != 0 || SongHasLooped(); }

// A show whose music alone never ends it (a song shorter than EndPosition + 1 positions, or one
// whose patterns all break off before row 63) still ends: on a key, and where no key can ever
// come, once the song has looped, as if one had been pressed.
bool LoopStandsForAKey() { return !pc::KeysCanCome() && SongHasLooped(); }

// The credits: three lines right-aligned in fields of 17, 17 and 16 characters.
constexpr std::string_view Credits[3] = {"   CODE: QUORVANE", "    GFX: QUORVANE",
                                         " MUSIC: QUORVANE"};
static_assert(Credits[0].size() == 17 && Credits[1].size() == 17 && Credits[2].size() == 16);

// The main run's triggers, tested every frame in table order; each one fires on every frame of
// its rows.
struct Trigger {
    uint16_t songPosition, firstRow, lastRow;
    void (*action)(uint16_t row);
};

constexpr Trigger MainRunTriggers[] = {
    {1, 20, 20,
     [](uint16_t) {
         SetPaletteEntry(Grey, 0, 0, 0);
         SetPaletteEntry(Blue, 0, 0, 0);
         DrawText(10, 10, Grey, Black, " MODE X  ");
         DrawText(10, 20, Black, Blue, "320 x 400");
     }},
    {1, 21, 63,
     [](uint16_t row) {
         const auto level = uint8_t((row - 20) & 0x3F);
         SetPaletteEntry(Grey, level, level, level);
         SetPaletteEntry(Blue, 0, 0, level);
     }},
    {1, 63, 63,
     [](uint16_t) {
         TintPaletteRange(display::TintRed, TintFirst, TintLast);
         rotationStep = int16_t(rotationStep + 1);
         DrawText(10, 10, Grey, Black, "CHANGE :     ");
         DrawText(10, 20, Red, Black, "WORM SPEED AND COLORS ");
     }},
    {3, 63, 63,
     [](uint16_t) {
         TintPaletteRange(display::TintCyan, TintFirst, TintLast);
         DrawText(10, 20, Red, Black, "WORM COLORS            ");
     }},
    {2, 63, 63,
     [](uint16_t) {
         TintPaletteRange(display::TintYellow, TintFirst, TintLast);
         rotationStep = 28;
         DrawText(10, 20, Red, Black, "POLARITY AND COLORS   ");
     }},
    {4, 63, 63,
     [](uint16_t) {
         rotationStep = 6;
         TintPaletteRange(display::TintBlue, TintFirst, TintLast);
         DrawText(10, 20, Red, Black, "COLORS AND SPEED    ");
     }},
    {4, 1, 1,
     [](uint16_t) {
         SetPaletteEntry(Yellow, 0, 0, 0);
         DrawText(177, 160, Yellow, Black, Credits[0]);
         DrawText(175, 170, Yellow, Black, Credits[1]);
         DrawText(175, 180, Yellow, Black, Credits[2]);
     }},
    {4, 2, 63,
     [](uint16_t row) {
         const auto level = uint8_t(row & 0x3F);
         SetPaletteEntry(Yellow, level, level, 0);
     }},
};

void RunTriggers() {
    const uint16_t position = SongPosition(), row = Row();
    for (const Trigger& t : MainRunTriggers)
        if (position == t.songPosition && row >= t.firstRow && row <= t.lastRow) t.action(row);
}

void RunPulseStage() {
    bool anyFlag = false;
    for (int k = 1; k <= 5; ++k) anyFlag = anyFlag || stars::pulseFlags[size_t(k)];
    if (!anyFlag) return;
    uint16_t& level = stars::pulseLevel;
    if (pulseCounter == 32) {
        pulseCounter = 1;
        level = uint16_t(level + 4);
        if (level == 64) level = 0;
    }
    const auto v = uint16_t((pulseCounter - 15) * 4);
    if (v >= level && v <= 63 && pulseGate) {
        const auto c = uint8_t(v), l = uint8_t(level), index = uint8_t(pulseCounter);
        const auto d = uint8_t(v - level);
        const struct {
            uint8_t r, g, b;
        } colours[5] = {{c, c, d}, {c, d, 0}, {c, 0, l}, {d, l, c}, {l, c, c}};
        for (int k = 0; k < 5; ++k)
            if (stars::pulseFlags[size_t(k + 1)])
                SetPaletteEntry(index, colours[k].r, colours[k].g, colours[k].b);
    }
    if (pulseCounter == 31 && level >= 60) {
        for (int k = 1; k <= 5; ++k) stars::pulseFlags[size_t(k)] = false;
    }
    ++pulseCounter;
}

}  // namespace

void RunIntro() {
    for (;;) {
        RotateTunnel();
        QueryMusic();
        display::WaitRetrace();
        const uint16_t row = Row();
        if (row == 10) DrawText(0, 10, Grey, Black, "NICE WORM HOLE");
        if (row == 32) DrawText(0, 30, Grey, Black, "BUT.. IS EASY !");
        if (row == 55) {
            DrawText(0, 10, Black, Black, Blank17);
            DrawText(0, 30, BrightRed, Black, "CHECK THiS OUT   ");
        }
        display::WaitRetrace();
        if (Row() >= 63) break;
        // Keys are not tested while the first pattern plays; after it a waiting key ends an
        // intro that has not seen row 63. Where no key can come the test (a poll) is not made,
        // so that it costs an unattended run no time.
        if (PastFirstPattern() && (LoopStandsForAKey() || (pc::KeysCanCome() && pc::KeyPressed())))
            break;
    }
    DrawText(0, 30, Black, Black, Blank17);
    display::SetDrawPage(0);
}

void RunScrollIn() {
    for (scrollBand = 50;; --scrollBand) {
        display::SetDisplayStartCoarse(0, scrollBand);
        stars::AdvanceFlight();
        RotateTunnel();
        if (FastMachine()) display::WaitRetrace();
        if (scrollBand == 0) break;
    }
}

void RunMainRun() {
    pulseCounter = 0;
    for (;;) {
        stars::AdvanceFlight();
        QueryMusic();
        RunPulseStage();
        display::CapturePalette();
        RotateTunnel();
        RunTriggers();
        if (FastMachine()) display::WaitRetrace();
        if (pc::KeyPressed()) return;
        if (uint16_t(SongPosition() + 1) >= EndPosition + 1) return;
        if (LoopStandsForAKey()) return;
    }
}

void RunFinale() {
    DrawText(10, 10, Grey, Black, "THIS ONE IS FOR                   ");
    DrawText(10, 20, Grey, Black, Blank34);
    DrawText(10, 30, Grey, Black, "  Z E P H O                       ");
    stars::AdvanceFlight();
    display::FlashBackground();
    TintPaletteRange(display::TintGrey, TintFirst, TintLast);
    display::PaletteToGrey();
    WaitTenths(20);
    display::SlideWipe(0);
}

void RunTimeline() {
    RunIntro();
    RunScrollIn();
    RunMainRun();
    RunFinale();
}

}  // namespace show
