// The sound wrapper: QXPLAYER's keywords seen through the printed lines and through what the
// device is handed, the command-line options, the closing lines and the exit procedure.
#include <gtest/gtest.h>

#include <cmath>

#include "kit/kit.h"
#include "kit/output.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "sound_test_support.h"

namespace {

using sound_test::LastLine;
using sound_test::Outcome;

// The square of the PC character set, held as the single byte the text screen stores and not as
// UTF-8.
const std::string Sq = "\xFE";
const std::string Opening = Sq + " Initialiting QX Sound System 2.00 " + Sq;

// Keeps the values handed to the device in the order of the calls, so a test can check the
// sequence as well as the numbers.
struct Spy {
    std::vector<std::pair<uint16_t, int16_t>> pans;
    std::vector<int16_t> levels;
};
// The device table holds plain function pointers, which carry no object with them, so the record
// and the saved functions live at file level.
Spy spy;
int (*realSetPanning)(uint16_t, int16_t) = nullptr;
int (*realSetAmplification)(int16_t) = nullptr;
// Records the call and passes it on with the device's own result, so the module still plays as it
// would without the spy.
int SpyPanning(uint16_t channel, int16_t pan) {
    spy.pans.emplace_back(channel, pan);
    return realSetPanning(channel, pan);
}
int SpyAmplification(int16_t level) {
    spy.levels.push_back(level);
    return realSetAmplification(level);
}

class SoundWrapper : public sound_test::SoundMachine {
  protected:
    void SetUp() override {
        SoundMachine::SetUp();
        spy = {};
        kit::SoundDevice& gus = kit::SoundDeviceTable[kit::DeviceUltraSound];
        // The device's functions must be saved before they are replaced. A second SetUp without a
        // TearDown between would save the spies themselves, and each would then call itself
        // without end.
        realSetPanning = gus.SetPanning;
        realSetAmplification = gus.SetAmplification;
        gus.SetPanning = SpyPanning;
        gus.SetAmplification = SpyAmplification;
    }
    void TearDown() override {
        // The kit is closed while the spies are still in the table, and they go on forwarding
        // until the device's functions are put back.
        SoundMachine::TearDown();
        kit::SoundDevice& gus = kit::SoundDeviceTable[kit::DeviceUltraSound];
        gus.SetPanning = realSetPanning;
        gus.SetAmplification = realSetAmplification;
    }
    // The lines after the banner (rows 5 on).
    static std::vector<std::string> OptionLines(const Outcome& o) {
        // Blank lines at the end are trimmed, so a start without options leaves fewer than four
        // lines, and an iterator four past the beginning would be out of range.
        if (o.lines.size() <= 4) return {};
        return {o.lines.begin() + 4, o.lines.end()};
    }
};

TEST_F(SoundWrapper, BannerAndAPlayingModule) {
    const Outcome o = Start();
    ASSERT_FALSE(o.exited) << LastLine(o);
    // Blank lines at the end of the screen are not in o.lines.
    ASSERT_EQ(o.lines.size(), 3u);
    EXPECT_EQ(o.lines[0], "");
    EXPECT_EQ(o.lines[1], Opening);
    EXPECT_FALSE(o.lines[2].empty());
    // The fourth row is blank and trimmed from the lines, so the cursor is what shows it was
    // written. Option lines begin here.
    EXPECT_EQ(pc::textScreen.cursorRow, 5);
    EXPECT_EQ(sound::currentDevice, &kit::SoundDeviceTable[kit::DeviceUltraSound]);
    ASSERT_NE(sound::musicModule, nullptr);
    EXPECT_EQ(sound::musicModule->numChannels, 4);
    EXPECT_EQ(sound::currentPlayer, kit::ModulePlayerTable[0]);
    ASSERT_NE(sound::musicInfo, nullptr);
    EXPECT_EQ(sound::musicInfo->songPosition, 0);
    EXPECT_EQ(sound::musicInfo->row, 0);
    EXPECT_EQ(sound::musicInfo->speed, 6);
    EXPECT_EQ(sound::musicInfo->tempo, 125);
    EXPECT_EQ(sound::musicInfo->numChannels, 4);
    // With no keyword given, the device must get no panning or amplification call.
    EXPECT_TRUE(spy.pans.empty());
    EXPECT_TRUE(spy.levels.empty());
}

TEST_F(SoundWrapper, PlayerKeywords) {
    using Pans = std::vector<std::pair<uint16_t, int16_t>>;
    // Even channels go to one side and odd channels to the other, each at 30.
    const Pans headphones{{0, -30}, {1, 30}, {2, -30}, {3, 30}};
    const Pans mono{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    // 128 is the value for surround, not a place between left and right.
    const Pans surround{{0, 128}, {1, 128}, {2, 128}, {3, 128}};
    const std::string hp = Sq + " Panning set for HEAD PHONES " + Sq;
    const std::string su = Sq + " Panning set for SURROUND " + Sq;
    const std::string mo = Sq + " Panning set for MONO " + Sq;
    struct Case {
        const char* value;
        std::vector<std::string> lines;
        Pans pans;
        std::vector<int16_t> levels;
    };
    // Keywords are found in any case and inside longer words. Panning messages keep the order
    // headphones, surround, mono whatever the order typed, and with two keywords only the later
    // one in that order reaches the device. The level is 64 plus the number in 16 bits: 50 gives
    // 114, $10 is hexadecimal and gives 80, and 65472 + 64 = 65536 wraps to 0. Text that is not a
    // number, such as FY or 50%, is still printed but sets no level.
    const Case cases[] = {
        {"headphones", {hp}, headphones, {}},
        {"Use HEADPHONES and MONO", {hp, mo}, mono, {}},
        {"MONO,SURROUND", {su, mo}, mono, {}},
        {"xSURROUNDx", {su}, surround, {}},
        {"AMPLI50", {"", "-=   AMPLIFY  50 %   =-"}, {}, {114}},
        {"AMPLI 50", {"", "-=   AMPLIFY   50 %   =-"}, {}, {114}},
        {"ampli50 mono", {mo, "", "-=   AMPLIFY  50 %   =-"}, mono, {114}},
        {"AMPLIFY", {"", "-=   AMPLIFY  FY %   =-"}, {}, {}},
        {"MONO AMPLI", {mo, "", "-=   AMPLIFY   %   =-"}, mono, {}},
        {"AMPLI-64", {"", "-=   AMPLIFY  -64 %   =-"}, {}, {0}},
        {"AMPLI-100", {"", "-=   AMPLIFY  -100 %   =-"}, {}, {-36}},
        {"AMPLI$10", {"", "-=   AMPLIFY  $10 %   =-"}, {}, {80}},
        {"AMPLI50% AMPLI20", {"", "-=   AMPLIFY  50% %   =-"}, {}, {}},
        {"AMPLI65472", {"", "-=   AMPLIFY  65472 %   =-"}, {}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Gives each row a fresh machine and an empty record. TearDown comes first because gtest
        // has already run SetUp, and the last SetUp here is matched by gtest's own TearDown.
        TearDown();
        SetUp();
        // Has to follow SetUp, which replaces the environment.
        Environment({std::string("QXPLAYER=") + c.value});
        const Outcome o = Start();
        ASSERT_FALSE(o.exited) << LastLine(o);
        EXPECT_EQ(OptionLines(o), c.lines);
        EXPECT_EQ(spy.pans, c.pans);
        EXPECT_EQ(spy.levels, c.levels);
    }
}

TEST_F(SoundWrapper, PanningReachesTheMix) {
    // Mono: both sides of every frame the same; surround: the sides in opposite phase, which
    // the UltraSound can do only with two voices a channel (else it plays centred).
    static double sum = 0, difference = 0;
    // The callback captures nothing, so the totals it adds to have to be static.
    static const kit::MixObserver sides{.Mixed = [](int64_t, int64_t, const int16_t* frames,
                                                    size_t count, int, int channels) {
        for (size_t i = 0; i < count; ++i) {
            // The samples become int before they are added, so two of -32768 give -65536 without
            // overflow. A frame of 100 and -100 adds 0 here and 200 to the difference.
            sum += std::abs(frames[i * size_t(channels)] + frames[i * size_t(channels) + 1]);
            difference += std::abs(frames[i * size_t(channels)] - frames[i * size_t(channels) + 1]);
        }
    }};
    kit::SetMixObserver(&sides);
    struct Case {
        const char* player;
        const char* tympa;
        bool centred, opposite;
    };
    constexpr Case cases[] = {
        {"MONO", "", true, false},
        {"SURROUND", "-u", false, true},
        {"SURROUND", "", true, false},
        {"", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.player) + " " + c.tympa);
        // The totals outlive each pass and would otherwise carry the previous row's sound.
        sum = difference = 0;
        Environment({std::string("QXPLAYER=") + c.player, std::string("TYMPA=") + c.tympa});
        ASSERT_FALSE(Start().exited);
        pc::WaitUntil(pc::MachineTime() + 2 * pc::NanosPerSecond);
        sound::currentPlayer->GetInformation(&sound::musicInfo);
        // Silence would also have no difference between the sides and would pass for centred, so
        // some sound is required first.
        EXPECT_GT(sum + difference, 0);
        EXPECT_EQ(difference == 0, c.centred);
        // Centred sides must match exactly, but opposite ones are allowed a remainder below one
        // hundredth of the difference.
        EXPECT_EQ(sum < difference / 100, c.opposite);
        sound::CloseSoundSystem();
    }
    // The observer points at statics of this test and would otherwise go on counting in later
    // ones.
    kit::SetMixObserver(nullptr);
}

TEST_F(SoundWrapper, AmplificationScalesTheMix) {
    static double energy = 0;
    static const kit::MixObserver level{
        .Mixed = [](int64_t, int64_t, const int16_t* frames, size_t count, int, int channels) {
            // Absolute values, not squares, so the total follows the level in proportion: half the
            // level gives half the total.
            for (size_t i = 0; i < count * size_t(channels); ++i) energy += std::abs(frames[i]);
        }};
    kit::SetMixObserver(&level);
    double plain = 0;
    // The plain run must come first, as the base of the ratio. AMPLI-32 gives 64 - 32 = 32, half
    // the normal level, hence the 0.5 below.
    for (const char* value : {"", "AMPLI-32"}) {
        energy = 0;
        Environment({std::string("QXPLAYER=") + value});
        ASSERT_FALSE(Start().exited);
        pc::WaitUntil(pc::MachineTime() + pc::NanosPerSecond);
        sound::currentPlayer->GetInformation(&sound::musicInfo);
        sound::CloseSoundSystem();
        // True only for the empty string, the run without amplification.
        if (*value == 0) plain = energy;
    }
    kit::SetMixObserver(nullptr);
    EXPECT_GT(plain, 0);
    EXPECT_NEAR(energy / plain, 0.5, 0.01);
}

TEST_F(SoundWrapper, CommandLineFromTheThirdParameter) {
    // The first two parameters are never read; later options override TYMPA.
    Environment({"TYMPA=-s4"});
    // The third parameter replaces the device chosen in TYMPA, and the fourth shows that a slash
    // introduces an option as a dash does.
    pc::SetCommandLine({"-z", "-z", "-s5", "/m22050"});
    Outcome o = Start();
    ASSERT_FALSE(o.exited) << LastLine(o);
    EXPECT_EQ(sound::currentDevice, &kit::SoundDeviceTable[kit::DeviceNoSound]);
    EXPECT_EQ(kit::KitSettings.mixingRate, 22050);
    // The line above checks the rate asked for; this one checks the rate the mixer is running at.
    EXPECT_EQ(kit::CurrentMixFormat().rate, 22050);
    sound::CloseSoundSystem();

    // A dash with no letter after it, in the first place that is read, must end the start with the
    // parser's message.
    pc::SetCommandLine({"a", "b", "-"});
    o = Start();
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.lines, std::vector<std::string>{"TYMPA parser error: Unknown option character"});
    EXPECT_FALSE(kit::Started());
}

TEST_F(SoundWrapper, ClosingLines) {
    ASSERT_FALSE(Start().exited);
    // Setting the text mode clears the banner away, so only what closing prints is left to
    // compare.
    pc::SetVideoMode(3);
    sound::CloseSoundSystem();
    const auto lines = sound_test::ScreenLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], Sq + " Closing QX Sound System  2.00 " + Sq);
    // The blank after the second square is written too: the cursor stands past it.
    EXPECT_EQ(pc::textScreen.cursorRow, 4);
    EXPECT_FALSE(kit::Started());
}

TEST_F(SoundWrapper, ExitProcedureStopsTheMusicQuietly) {
    ASSERT_FALSE(Start().exited);
    pc::SetVideoMode(3);
    // Runs the exit procedures without CloseSoundSystem, as when the program ends early: the kit
    // must stop but print no closing lines.
    pc::RunExitProcs();
    EXPECT_FALSE(kit::Started());
    EXPECT_TRUE(sound_test::ScreenLines().empty());
}

TEST_F(SoundWrapper, DeviceDetection) {
    struct Case {
        std::vector<std::string> environment;
        int16_t device;
        uint16_t port;
        uint8_t irq, dma;
        uint16_t cardType;
    };
    // An incomplete or malformed ULTRASND does not select the UltraSound. BLASTER without its T
    // field is dropped as a whole, so A240 I7 D3 gives the same values as no BLASTER at all. In
    // TYMPA, -s picks the device, and -i and -c replace its interrupt and card type.
    const Case cases[] = {
        {{"ULTRASND=250,1,6,11,12"}, kit::DeviceUltraSound, 0x250, 11, 1, 1},
        {{"ULTRASND=240,x,3,7,7"}, kit::DeviceSoundBlaster, 0x220, 5, 1, 5},
        {{"ULTRASND=2", "BLASTER=A260 I10 D5 T3"}, kit::DeviceSoundBlaster, 0x260, 10, 5, 3},
        {{"ULTRASND=2", "BLASTER=A240 I7 D3"}, kit::DeviceSoundBlaster, 0x220, 5, 1, 5},
        {{"ULTRASND=2", "TYMPA=-s2"}, kit::DeviceProAudioSpectrum, 0x388, 15, 5, 1},
        {{"ULTRASND=2", "TYMPA=-s3 -i10 -c2"}, kit::DeviceWindowsSound, 0x530, 10, 3, 2},
        {{"ULTRASND=2", "TYMPA=-s5"}, kit::DeviceNoSound, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment[0]);
        // Set directly, because the fixture's Environment would append a valid ULTRASND of its own
        // to every row.
        pc::SetEnvironment(c.environment);
        // The defaults come before the environment so that they cannot overwrite its options, and
        // both come before KitInit, which uses the result.
        kit::KitSetDefaults();
        sound::KitParseEnvironment();
        ASSERT_FALSE(sound_test::RunStep(kit::KitInit).exited);
        // Stops the test on the wrong device, since the checks below read its fields through this
        // pointer.
        ASSERT_EQ(kit::currentSoundDevice, &kit::SoundDeviceTable[c.device]);
        EXPECT_EQ(kit::currentSoundDevice->port, c.port);
        EXPECT_EQ(kit::currentSoundDevice->irq, c.irq);
        EXPECT_EQ(kit::currentSoundDevice->dma, c.dma);
        EXPECT_EQ(kit::currentSoundDevice->cardType, c.cardType);
        kit::KitClose();
    }
}

TEST_F(SoundWrapper, TwoVoicesLimitTheUltraSoundTo16Channels) {
    kit_fixtures::Song song = kit_fixtures::DemoSong();
    // At two voices a channel, 20 channels need 40 voices and the UltraSound has 32, enough for 16
    // channels.
    song.channels = 20;
    // The patterns were laid out for fewer channels, so each is refilled with 64 rows of 20 empty
    // cells to match the new count.
    for (auto& p : song.patterns) p.assign(size_t(64 * 20), {});
    WriteModule(kit_fixtures::WriteS3m(song));
    Environment({"TYMPA=-u"});
    const Outcome o = Start();
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(LastLine(o), "TYMPA Error: Sound Device channels not open");
    EXPECT_FALSE(kit::Started());
}

}  // namespace
