// The show timeline driven by a scripted music position.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "display/bitmap_text.h"
#include "display/modex.h"
#include "display/palette.h"
#include "kit/kit.h"
#include "pc/font.h"
#include "pc/frame.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "show/startup.h"
#include "show/timeline.h"
#include "sound/sound.h"
#include "stars/flight.h"

namespace {

struct Position {
    uint16_t songPosition, row;
    uint16_t loopCount = 0;
};

// A module player whose position follows a script: one entry per query, the last one repeated.
struct ScriptedMusic {
    std::vector<Position> script;
    size_t calls = 0;
    std::function<void(size_t call)> onQuery;  // runs before the position of `call` is handed out
};
ScriptedMusic music;
kit::ModuleInfo scriptedInfo{};

int ScriptedGetInformation(kit::ModuleInfo** info) {
    if (music.onQuery) music.onQuery(music.calls);
    const Position p = music.script.empty()
                           ? Position{0, 0}
                           : music.script[std::min(music.calls, music.script.size() - 1)];
    ++music.calls;
    scriptedInfo.songPosition = p.songPosition;
    scriptedInfo.row = p.row;
    scriptedInfo.loopCount = p.loopCount;
    *info = &scriptedInfo;
    return 0;
}

kit::ModulePlayer scriptedPlayer{};

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
void PrintTo(const Rgb& c, std::ostream* os) {
    *os << int(c.r) << "," << int(c.g) << "," << int(c.b);
}
Rgb Dac(int i) {
    return {pc::vga.dac[size_t(3 * i)], pc::vga.dac[size_t(3 * i + 1)],
            pc::vga.dac[size_t(3 * i + 2)]};
}

class Timeline : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::ResetMachine(pc::ClockKind::Virtual);
        display::InitModeX();
        // A stand-in picture in half 1 and the start-up colours.
        for (uint16_t y = 1; y <= 200; ++y)
            for (uint16_t x = 0; x < 320; ++x)
                display::PutPixelHalf(x, y, uint8_t(31 + (x + y) % 225), 1);
        for (int i = 31; i < 256; ++i)
            display::SetPaletteEntry(uint8_t(i), uint8_t(i % 64), 20, 10);
        display::PaletteBuffer = {};
        display::CapturePalette();
        display::SetDisplayStartCoarse(0, 50);
        stars::StartFlight();
        display::SetStarRamp(display::RampWhite);
        for (int i = 0; i < 6; ++i) {
            const auto& c = show::CaptionColours[i];
            display::SetPaletteEntry(uint8_t(i + 1), c.red, c.green, c.blue);
        }
        display::CapturePalette();
        display::SetDrawPage(1);
        show::speedValue = 48;
        show::rotationStep = 0;
        music = ScriptedMusic{};
        scriptedPlayer = kit::ModulePlayer{};
        scriptedPlayer.GetInformation = &ScriptedGetInformation;
        sound::currentPlayer = &scriptedPlayer;
        sound::musicInfo = nullptr;
    }
    void TearDown() override { sound::currentPlayer = nullptr; }

    // Whether the text `text` stands at (x, y) of the current page in colour fg on bg.
    static bool CaptionAt(uint16_t x, uint16_t y, std::string_view text, uint8_t fg, uint8_t bg) {
        for (size_t k = 0; k < text.size(); ++k)
            for (uint16_t i = 0; i < 8; ++i)
                for (uint16_t j = 0; j < 8; ++j) {
                    const bool set = pc::font8x8[size_t(8 * uint8_t(text[k]) + i)] & (0x80 >> j);
                    const uint8_t want = set ? fg : bg;
                    const uint8_t got = display::GetPixel(uint16_t(x + 8 * k + j), uint16_t(y + i));
                    // Stars fly over colour 0, so a star may stand where a caption left 0.
                    const bool star = want == 0 && got >= 16 && got <= 31;
                    if (got != want && !star) return false;
                }
        return true;
    }
    static std::vector<Position> Rows(uint16_t position, uint16_t first, uint16_t last,
                                      int framesEach = 1, uint16_t loopCount = 0) {
        std::vector<Position> v;
        for (uint16_t r = first; r <= last; ++r)
            for (int f = 0; f < framesEach; ++f) v.push_back({position, r, loopCount});
        return v;
    }
    // Positions 0 to count - 1, each of rows 0 to lastRow, `times` times round (the kit counts
    // every time the song comes back).
    static std::vector<Position> Song(uint16_t count, uint16_t lastRow, int times) {
        std::vector<Position> v;
        for (int loop = 0; loop < times; ++loop)
            for (uint16_t p = 0; p < count; ++p)
                for (const Position& r : Rows(p, 0, lastRow, 1, uint16_t(loop))) v.push_back(r);
        return v;
    }
};

TEST_F(Timeline, IntroCaptionsAtRowsTenThirtyTwoAndFiftyFiveOnPageOne) {
    music.script = Rows(0, 0, 63);
    std::vector<bool> seen(4, false);
    music.onQuery = [&](size_t call) {
        display::SetDrawPage(1);
        // The query of row r + 1 sees what the frame of row r drew.
        if (call == 11) seen[0] = CaptionAt(0, 10, "NICE WORM HOLE", 5, 0);
        if (call == 33) seen[1] = CaptionAt(0, 30, "BUT.. IS EASY !", 5, 0);
        if (call == 56) {
            seen[2] = CaptionAt(0, 10, "                 ", 0, 0);
            seen[3] = CaptionAt(0, 30, "CHECK THiS OUT   ", 6, 0);
        }
    };
    const int64_t start = pc::FrameNumberAt(pc::MachineTime());
    show::RunIntro();
    EXPECT_EQ(seen, std::vector<bool>(4, true));
    EXPECT_EQ(music.calls, 64u);
    // Two retraces a frame.
    EXPECT_EQ(pc::FrameNumberAt(pc::MachineTime()) - start, 128);
    EXPECT_EQ(display::drawPage, 0);
    display::SetDrawPage(1);
    EXPECT_TRUE(CaptionAt(0, 30, "                 ", 0, 0));
    // Page 1 starts 16768 bytes after the display start: the caption shows on screen line 219,
    // from column 192.
    display::DrawText(0, 10, 5, 0, "X");
    pc::VisibleFrame frame;
    pc::ReadOutFrame(frame);
    int found = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            found += frame.PixelIndex(192 + j, 219 + i) ==
                     ((pc::font8x8[8 * 'X' + i] & (0x80 >> j)) ? 5 : 0);
    EXPECT_EQ(found, 64);
}

TEST_F(Timeline, IntroGoesOnUntilARowOfSixtyThree) {
    // The first pattern breaks off at row 40; the next pattern's rows 10 and 32 fire again.
    music.script = Rows(0, 0, 40);
    for (const Position& p : Rows(1, 0, 63)) music.script.push_back(p);
    int niceCaptions = 0;
    music.onQuery = [&](size_t call) {
        if (call > 0 && music.script[call - 1].row == 10) ++niceCaptions;
    };
    show::RunIntro();
    EXPECT_EQ(music.calls, 41u + 64u);
    EXPECT_EQ(niceCaptions, 2);
}

// An intro that does not see row 63 in its first pattern: keys end it once the first pattern
// is over, and with no key to come the song's loop does. The first pattern keeps the rule that
// keys are not read in the intro.
TEST_F(Timeline, AnIntroThatNeverSeesRowSixtyThreeStillEnds) {
    enum class Keys { None, Source, Scheduled };
    struct Case {
        const char* name;
        std::vector<Position> script;
        Keys keys;
        int keyAtCall;  // -1: none; 0: waiting from the start
        size_t calls;   // the intro's queries
    };
    std::vector<Position> breakThenWhole = Rows(0, 0, 10);
    for (const Position& p : Rows(1, 0, 63)) breakThenWhole.push_back(p);
    const Case cases[] = {
        {"a waiting key in a whole first pattern", Song(3, 63, 1), Keys::Source, 0, 64},
        {"a waiting key after a first pattern that breaks", breakThenWhole, Keys::Source, 0, 12},
        {"a key pressed later", Song(3, 10, 3), Keys::Source, 50, 51},
        {"no key source: the loop", Song(3, 10, 3), Keys::None, -1, 34},
        {"no key source and a whole first pattern", Song(3, 63, 2), Keys::None, -1, 64},
        {"a scheduled key still to come", Song(3, 10, 3), Keys::Scheduled, -1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        music.script = c.script;
        pc::SetKeySourceOpen(c.keys == Keys::Source);
        // A key due in an hour is a key to come. Past its script the music stands still, and a
        // key pressed then ends what is still running.
        if (c.keys == Keys::Scheduled)
            pc::ScheduleKey(int64_t(3600) * pc::NanosPerSecond, 'x', 0x2D);
        if (c.keyAtCall == 0) pc::PushKey('x', 0x2D);
        music.onQuery = [&](size_t call) {
            if (c.keyAtCall > 0 && call == size_t(c.keyAtCall)) pc::PushKey('x', 0x2D);
            if (call == c.script.size()) pc::PushKey('x', 0x2D);
        };
        show::RunIntro();
        EXPECT_EQ(music.calls, c.calls);
    }
}

// The main run of a song that never reaches position 6: with no key to come, the frame that sees
// the song come back ends it, as a key would; while a key can still come it goes on.
TEST_F(Timeline, WithNoKeyToComeTheSongsLoopEndsTheMainRun) {
    display::SetDrawPage(0);
    std::vector<Position> script = Song(3, 20, 2);
    script.push_back({6, 0, 2});
    const size_t loopAt = 3 * 21 + 1;  // the first query of the second time round
    for (bool source : {false, true}) {
        SCOPED_TRACE(source ? "a key source" : "no key source");
        SetUp();
        display::SetDrawPage(0);
        music.script = script;
        pc::SetKeySourceOpen(source);
        show::RunMainRun();
        EXPECT_EQ(music.calls, source ? script.size() : loopAt);
        EXPECT_FALSE(pc::KeyPressed());
    }
}

TEST_F(Timeline, ScrollInMovesTheDisplayStartFourLinesAFrame) {
    static std::vector<uint16_t> starts;
    starts.clear();
    pc::SetPublishHook([](const pc::VisibleFrame&) { starts.push_back(pc::DisplayStart()); });
    display::SetDrawPage(0);
    show::RunScrollIn();
    pc::SetPublishHook(nullptr);
    EXPECT_EQ(pc::DisplayStart(), 0);
    EXPECT_EQ(show::scrollBand, 0);
    std::vector<uint16_t> distinct;
    for (uint16_t s : starts)
        if (distinct.empty() || distinct.back() != s) distinct.push_back(s);
    ASSERT_EQ(distinct.size(), 51u);
    for (size_t k = 0; k < 51; ++k) EXPECT_EQ(distinct[k], uint16_t((50 - k) * 320));
    EXPECT_EQ(stars::scriptFrameCounter, 51);
}

TEST_F(Timeline, MainRunTriggersOnTheirFrames) {
    display::SetDrawPage(0);
    std::vector<Position> s = {{0, 5},  {1, 19}, {1, 20}, {1, 21}, {1, 40}, {1, 63},
                               {1, 63}, {1, 63}, {2, 0},  {2, 63}, {3, 63}, {4, 1},
                               {4, 2},  {4, 30}, {4, 63}, {5, 0},  {6, 0}};
    music.script = s;
    struct Check {
        size_t call;  // the query that follows the frame of script[call - 1]
        std::function<void()> expect;
    };
    auto allTinted = [](auto pred) {
        for (int i = 32; i < 256; ++i)
            if (!pred(Dac(i))) return false;
        return true;
    };
    const std::vector<Check> checks = {
        {3,
         [&] {
             EXPECT_EQ(Dac(5), (Rgb{0, 0, 0}));
             EXPECT_EQ(Dac(3), (Rgb{0, 0, 0}));
             EXPECT_TRUE(CaptionAt(10, 10, " MODE X  ", 5, 0));
             EXPECT_TRUE(CaptionAt(10, 20, "320 x 400", 0, 3));
         }},
        {4,
         [&] {
             EXPECT_EQ(Dac(5), (Rgb{1, 1, 1}));
             EXPECT_EQ(Dac(3), (Rgb{0, 0, 1}));
         }},
        {5,
         [&] {
             EXPECT_EQ(Dac(5), (Rgb{20, 20, 20}));
         }},
        {6,
         [&] {
             EXPECT_EQ(Dac(5), (Rgb{43, 43, 43}));
             EXPECT_EQ(Dac(3), (Rgb{0, 0, 43}));
             EXPECT_TRUE(allTinted([](Rgb c) { return c.g == 0 && c.b == 0; }));
             EXPECT_EQ(show::rotationStep, 1);
             EXPECT_TRUE(CaptionAt(10, 10, "CHANGE :     ", 5, 0));
             EXPECT_TRUE(CaptionAt(10, 20, "WORM SPEED AND COLORS ", 1, 0));
         }},
        {8, [&] { EXPECT_EQ(show::rotationStep, 3); }},
        {10,
         [&] {
             EXPECT_EQ(show::rotationStep, 28);
             EXPECT_TRUE(allTinted([](Rgb c) { return c.r == c.g && c.b == 0; }));
             EXPECT_TRUE(CaptionAt(10, 20, "POLARITY AND COLORS   ", 1, 0));
         }},
        {11,
         [&] {
             EXPECT_TRUE(allTinted([](Rgb c) { return c.r == 0 && c.g == c.b; }));
             EXPECT_TRUE(CaptionAt(10, 20, "WORM COLORS            ", 1, 0));
         }},
        {12,
         [&] {
             EXPECT_EQ(Dac(4), (Rgb{0, 0, 0}));
             EXPECT_TRUE(CaptionAt(177, 160, "   CODE: QUORVANE", 4, 0));
             EXPECT_TRUE(CaptionAt(175, 170, "    GFX: QUORVANE", 4, 0));
             EXPECT_TRUE(CaptionAt(175, 180, " MUSIC: QUORVANE", 4, 0));
         }},
        {13,
         [&] {
             EXPECT_EQ(Dac(4), (Rgb{2, 2, 0}));
         }},
        {15,
         [&] {
             EXPECT_EQ(Dac(4), (Rgb{63, 63, 0}));
             EXPECT_EQ(show::rotationStep, 6);
             EXPECT_TRUE(allTinted([](Rgb c) { return c.r == 0 && c.g == 0; }));
             EXPECT_TRUE(CaptionAt(10, 20, "COLORS AND SPEED    ", 1, 0));
         }},
    };
    size_t next = 0;
    music.onQuery = [&](size_t call) {
        if (next < checks.size() && checks[next].call == call) {
            SCOPED_TRACE(call);
            checks[next++].expect();
        }
    };
    show::RunMainRun();
    EXPECT_EQ(next, checks.size());
    // Song position 6 ends the main run on the frame that sees it.
    EXPECT_EQ(music.calls, s.size());
}

TEST_F(Timeline, RotationStepGrowsOnEveryFrameOfPositionOneRowSixtyThree) {
    display::SetDrawPage(0);
    music.script = Rows(1, 62, 63, 5);
    music.script.push_back({6, 0});
    show::RunMainRun();
    EXPECT_EQ(show::rotationStep, 5);
}

TEST_F(Timeline, AWaitingKeyEndsTheMainRunAfterItsFirstFrame) {
    display::SetDrawPage(0);
    music.script = Rows(2, 0, 63);
    pc::PushKey('x', 0x2D);
    show::RunMainRun();
    EXPECT_EQ(music.calls, 1u);
    EXPECT_TRUE(pc::KeyPressed());  // not read here
}

// The colour pulse of a raised flag: a first round of 32 frames, then rounds of 31, each four
// levels higher, until the round at level 60 ends and lowers the flags. A round writes entry
// 15 + j with v = 4j wherever v >= level; those writes need pulseGate, which the show never
// sets, so there the palette stays as it was while the rounds still run.
TEST_F(Timeline, PulseRisesFourLevelsEachRoundUntilTheFlagsFall) {
    constexpr size_t Frames = 600;
    // The frame on which each round from the second on begins, with its level.
    constexpr size_t RoundStarts[] = {32,  63,  94,  125, 156, 187, 218, 249,
                                      280, 311, 342, 373, 404, 435, 466};
    constexpr size_t FlagsFall = 496;  // the last frame of the round at level 60
    struct Entry {
        size_t frame;  // the state after this frame
        int index;
        Rgb colour;
    };
    // Flag 1's colour is (v, v, v - level); entries below the round's level keep the round in
    // which they were last written, where v - level was 0.
    constexpr Entry entries[] = {
        {31, 15, {0, 0, 0}},    {31, 16, {4, 4, 4}},     {31, 30, {60, 60, 60}},
        {248, 15, {0, 0, 0}},   {248, 21, {24, 24, 0}},  {248, 22, {28, 28, 0}},
        {248, 23, {32, 32, 4}}, {248, 30, {60, 60, 32}}, {496, 29, {56, 56, 0}},
        {496, 30, {60, 60, 0}}, {599, 16, {4, 4, 0}},    {599, 30, {60, 60, 0}},
    };
    for (const bool gate : {true, false}) {
        SCOPED_TRACE(gate ? "gate set" : "gate not set");
        SetUp();
        display::SetDrawPage(0);
        std::array<Rgb, 17> before;  // entries 14..30
        for (int i = 14; i <= 30; ++i) before[size_t(i - 14)] = Dac(i);
        stars::pulseFlags.fill(false);
        stars::pulseFlags[1] = true;
        stars::pulseLevel = 0;
        show::pulseGate = gate;
        music.script = Rows(5, 0, 0, int(Frames));
        music.script.push_back({6, 0});
        std::vector<uint16_t> levels;
        std::vector<bool> raised;
        std::vector<std::pair<const Entry*, Rgb>> seen;
        music.onQuery = [&](size_t call) {
            stars::scriptFrameCounter = 0;  // no flight command raises another flag
            if (call == 0) return;
            levels.push_back(stars::pulseLevel);
            raised.push_back(stars::pulseFlags[1]);
            for (const Entry& e : entries)
                if (e.frame == call - 1) seen.emplace_back(&e, Dac(e.index));
            EXPECT_EQ(Dac(14), before[0]) << "after frame " << call - 1;
        };
        show::RunMainRun();
        show::pulseGate = false;
        ASSERT_EQ(levels.size(), Frames);

        uint16_t level = 0;
        size_t round = 0;
        for (size_t frame = 0; frame < Frames; ++frame) {
            if (round < std::size(RoundStarts) && frame == RoundStarts[round]) {
                level = uint16_t(4 * ++round);
            }
            ASSERT_EQ(levels[frame], level) << "after frame " << frame;
            ASSERT_EQ(raised[frame], frame < FlagsFall) << "after frame " << frame;
        }
        EXPECT_EQ(level, 60);
        ASSERT_EQ(seen.size(), std::size(entries));
        for (const auto& [e, colour] : seen) {
            SCOPED_TRACE(::testing::Message()
                         << "entry " << e->index << " after frame " << e->frame);
            EXPECT_EQ(colour, gate ? e->colour : before[size_t(e->index - 14)]);
        }
    }
}

// Each flag's colour from v and the level, at the end of the round at level 12 in entry 22
// (v = 28); with two flags up, the later one's colour is the one written last.
TEST_F(Timeline, EachPulseFlagHasItsOwnColour) {
    struct Case {
        std::vector<int> flags;
        Rgb colour;
    };
    const Case cases[] = {
        {{1}, {28, 28, 16}}, {{2}, {28, 16, 0}},  {{3}, {28, 0, 12}},
        {{4}, {16, 12, 28}}, {{5}, {12, 28, 28}}, {{2, 4}, {16, 12, 28}},
    };
    constexpr size_t EndOfRound3 = 124;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flag " << c.flags.back());
        SetUp();
        display::SetDrawPage(0);
        stars::pulseFlags.fill(false);
        for (int k : c.flags) stars::pulseFlags[size_t(k)] = true;
        stars::pulseLevel = 0;
        show::pulseGate = true;
        music.script = Rows(5, 0, 0, int(EndOfRound3) + 1);
        music.script.push_back({6, 0});
        Rgb colour{99, 99, 99};
        music.onQuery = [&](size_t call) {
            stars::scriptFrameCounter = 0;
            if (call == EndOfRound3 + 1) colour = Dac(22);
        };
        show::RunMainRun();
        show::pulseGate = false;
        EXPECT_EQ(stars::pulseLevel, 16);  // the next round has begun
        EXPECT_EQ(colour, c.colour);
    }
}

TEST_F(Timeline, MainRunPacesOnlyOnAFastMachine) {
    display::SetDrawPage(0);
    for (uint16_t speed : {48, 25}) {
        SCOPED_TRACE(speed);
        SetUp();
        display::SetDrawPage(0);
        show::speedValue = speed;
        music.script = Rows(2, 0, 9);
        music.script.push_back({6, 0});
        const int64_t start = pc::FrameNumberAt(pc::MachineTime());
        show::RunMainRun();
        const int64_t frames = pc::FrameNumberAt(pc::MachineTime()) - start;
        if (speed >= 26)
            EXPECT_EQ(frames, 11);
        else
            EXPECT_LE(frames, 1);
    }
}

TEST_F(Timeline, FinaleCaptionsFlashGreyAndWipe) {
    display::SetDrawPage(0);
    display::SetDisplayStartCoarse(0, 0);
    display::SetPaletteEntry(5, 43, 43, 43);
    static bool captionSeen = false;
    captionSeen = false;
    pc::SetPublishHook([](const pc::VisibleFrame& f) {
        if (captionSeen || f.kind != pc::FrameKind::Graphics) return;
        // The T of "THIS" at (10, 10) in colour 5, before the wipe has begun.
        int hits = 0;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                if (pc::font8x8[8 * 'T' + i] & (0x80 >> j))
                    hits += f.PixelIndex(10 + j, 10 + i) == 5;
        captionSeen = hits > 0 && f.dac[15] == 43;
    });
    const int64_t t0 = pc::MachineTime();
    show::RunFinale();
    pc::SetPublishHook(nullptr);
    EXPECT_TRUE(captionSeen);
    // Flash, two seconds and 80 wipe steps.
    EXPECT_GT(pc::MachineTime() - t0, 3'000'000'000);
    EXPECT_EQ(pc::DisplayStart(), 80);
    for (uint16_t y = 1; y <= 400; ++y)
        for (uint16_t x = 0; x < 320; ++x) ASSERT_EQ(display::GetPixel(x, y), 0);
    EXPECT_EQ(Dac(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(Dac(1), (Rgb{0, 0, 0}));
    for (int i = 2; i < 256; ++i) ASSERT_TRUE(Dac(i).r == Dac(i).g && Dac(i).g == Dac(i).b) << i;
}

}  // namespace
