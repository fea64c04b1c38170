// The kit's option syntax: number reading, each letter's checks, the output mode characters and
// the scanning of the TYMPA variable.
#include <gtest/gtest.h>

#include "sound_test_support.h"

namespace {

using sound_test::LastLine;
using sound_test::RunStep;

class SoundOptions : public sound_test::SoundMachine {
  protected:
    // KitSettings is global and outlives a test, so each test begins by restoring the defaults,
    // after the base class has set up the machine.
    void SetUp() override {
        SoundMachine::SetUp();
        kit::KitSetDefaults();
    }
    // The parser line an option ends the program with, or "" when it is accepted.
    std::string Refusal(const char* option) {
        // The parser reports a bad option by ending the program, so it runs inside RunStep, and
        // acceptance shows as a step that did not exit.
        const auto o = RunStep([option] { sound::KitParseOption(option); });
        if (!o.exited) return "";
        EXPECT_EQ(o.code, 1) << option;
        return LastLine(o);
    }
};

TEST_F(SoundOptions, DefaultsAreTheDocumentedOnes) {
    const kit::Settings& s = kit::KitSettings;
    EXPECT_EQ(s.deviceNumber, -1);
    // 0xFFFF in these 16-bit fields is the value before any option is given. The options "pFFFF"
    // and "i65535", which would store the same value, are refused in the next test.
    EXPECT_EQ(s.port, 0xFFFF);
    EXPECT_EQ(s.irq, 0xFFFF);
    EXPECT_EQ(s.dma, 0xFFFF);
    EXPECT_EQ(s.cardType, 0xFFFF);
    EXPECT_EQ(s.mixingRate, 44100);
    EXPECT_EQ(s.outputMode, 0);
    EXPECT_EQ(s.amplification, -1);
    EXPECT_EQ(s.noEms, 0);
    // Flags that are on are compared with zero, not with 1, so the test does not fix which nonzero
    // value they hold.
    EXPECT_NE(s.bpmTempos, 0);
    EXPECT_NE(s.panningCommands, 0);
    EXPECT_EQ(s.twoVoices, 0);
    EXPECT_EQ(s.extendedOctaves, 0);
    EXPECT_NE(s.useVds, 0);
}

TEST_F(SoundOptions, RefusesWhatItMust) {
    struct Case {
        const char* option;
        const char* message;
    };
    // Numbers are judged after reduction to 16 bits: "m65536" becomes 0 and fails like "m0", and a
    // missing number also reads as 0. Option letters are case-sensitive, and the parser expects
    // the lead-in already removed, hence "S5" and "-s5".
    constexpr Case cases[] = {
        {"s", "Illegal Sound Device number"},
        {"s0", "Illegal Sound Device number"},
        {"s6", "Illegal Sound Device number"},
        {"s1x", "Illegal Sound Device number"},
        {"pFFFF", "Illegal Sound Device port"},
        {"p220h", "Illegal Sound Device port"},
        {"p-1", "Illegal Sound Device port"},
        {"i1x", "Illegal Sound Device IRQ"},
        {"i65535", "Illegal Sound Device IRQ"},
        {"d+1", "Illegal Sound Device DMA"},
        {"c?", "Illegal sound card number"},
        {"m0", "Invalid mixing rate"},
        {"m", "Invalid mixing rate"},
        {"m65536", "Invalid mixing rate"},
        {"o16", "Invalid output mode character"},
        {"oS", "Invalid output mode character"},
        {"a0", "Invalid amplification level"},
        {"a", "Invalid amplification level"},
        {"ax", "Invalid amplification level"},
        {"a32768", "Invalid amplification level"},
        {"", "Unknown option character"},
        {"S5", "Unknown option character"},
        {"f", "Unknown option character"},
        {"h", "Unknown option character"},
        {"j", "Unknown option character"},
        {"k", "Unknown option character"},
        {"l", "Unknown option character"},
        {"n", "Unknown option character"},
        {"q", "Unknown option character"},
        {"r", "Unknown option character"},
        {"v", "Unknown option character"},
        {"w", "Unknown option character"},
        {"-s5", "Unknown option character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(Refusal(c.option), std::string("TYMPA parser error: ") + c.message);
    }
}

TEST_F(SoundOptions, AcceptedValuesKeepTheLow16Bits) {
    struct Case {
        const char* option;
        // A pointer to member lets one table check different fields, provided they are uint16_t.
        uint16_t kit::Settings::*field;
        uint16_t value;
    };
    // 70000 - 65536 = 4464, which is nonzero and so accepted as a rate. Ports are read as
    // hexadecimal in either letter case. An empty number is 0, valid for a port but not for a
    // rate, and the unreadable "mx" yields 65535.
    const Case cases[] = {
        {"p220", &kit::Settings::port, 0x220},
        {"pfFe", &kit::Settings::port, 0xFFE},
        {"p", &kit::Settings::port, 0},
        {"i99", &kit::Settings::irq, 99},
        {"d7", &kit::Settings::dma, 7},
        {"c3", &kit::Settings::cardType, 3},
        {"m22050", &kit::Settings::mixingRate, 22050},
        {"m70000", &kit::Settings::mixingRate, 4464},
        {"mx", &kit::Settings::mixingRate, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Starts each row from the defaults, so a value left by the row before cannot make this
        // one pass.
        kit::KitSetDefaults();
        ASSERT_EQ(Refusal(c.option), "");
        EXPECT_EQ(kit::KitSettings.*c.field, c.value);
    }
}

TEST_F(SoundOptions, DeviceNumberCountsFromOne) {
    for (int s = 1; s <= 5; ++s) {
        const std::string option = "s" + std::to_string(s);
        ASSERT_EQ(Refusal(option.c_str()), "");
        // The option counts from 1 and the setting from 0, so "s5" stores 4; -1 remains free for
        // no device chosen.
        EXPECT_EQ(kit::KitSettings.deviceNumber, s - 1);
    }
}

TEST_F(SoundOptions, OutputModeCharactersApplyLeftToRight) {
    struct Case {
        uint16_t before;
        const char* option;
        uint16_t after;
    };
    // The results fit two pairs of bits: "m" is 1 and "s" is 2, "8" is 4 and "1" is 8. A character
    // replaces its partner and leaves the other pair alone. From 6 (4 + 2), "1" gives 8 + 2 = 10,
    // then "m" gives 8 + 1 = 9. A bare "o" changes nothing.
    constexpr Case cases[] = {
        {0, "o8s", 6}, {0, "o1", 8},  {0, "om", 1},  {6, "o1m", 9},
        {9, "o", 9},   {0, "o81", 8}, {0, "osm", 1}, {10, "o8", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        kit::KitSettings.outputMode = c.before;
        ASSERT_EQ(Refusal(c.option), "");
        EXPECT_EQ(kit::KitSettings.outputMode, c.after);
    }
}

TEST_F(SoundOptions, AmplificationAndFlags) {
    // 32767 and 1 are the ends of the accepted range; "a32768" and "a0" are refused above.
    ASSERT_EQ(Refusal("a32767"), "");
    EXPECT_EQ(kit::KitSettings.amplification, 32767);
    ASSERT_EQ(Refusal("a1"), "");
    EXPECT_EQ(kit::KitSettings.amplification, 1);
    // The settings are not reset between flags, so the checks below see their combined effect. In
    // "eANYTHING" the letter alone counts and the rest is ignored.
    for (const char* flag : {"e", "t", "g", "u", "x", "b", "eANYTHING"})
        ASSERT_EQ(Refusal(flag), "");
    EXPECT_EQ(kit::KitSettings.noEms, 1);
    EXPECT_EQ(kit::KitSettings.bpmTempos, 0);
    EXPECT_EQ(kit::KitSettings.panningCommands, 0);
    EXPECT_EQ(kit::KitSettings.twoVoices, 1);
    // Holds 17 when switched on, so code that compared this setting with 1 would miss it.
    EXPECT_EQ(kit::KitSettings.extendedOctaves, 17);
    EXPECT_EQ(kit::KitSettings.useVds, 0);
}

TEST_F(SoundOptions, EnvironmentScanning) {
    struct Case {
        const char* value;
        int16_t device;
        uint16_t port;
        const char* refusal;  // "" when it parses
    };
    // In "- -s5" the blank ends an option with no letter, which is refused like the empty option
    // in RefusesWhatItMust, and "-s5" is never applied. In "-s5 -" no blank follows the last "-",
    // so nothing is handed to the parser.
    constexpr Case cases[] = {
        {"-s4 -p240", 3, 0x240, ""},
        {"/s2 /p388", 1, 0x388, ""},
        {"s4-p220", -1, 0x220, ""},    // the word without a lead-in is ignored
        {"-s4-p230", -1, 0x230, ""},   // a second "-" drops the option begun before it
        {"s3 p240", -1, 0xFFFF, ""},   // nothing starts an option
        {"-s5 -", 4, 0xFFFF, ""},      // a "-" at the very end is ignored
        {"-s5  -p210", 4, 0x210, ""},  // a second blank ends nothing
        {"-s1 -s5", 4, 0xFFFF, ""},    // later options override earlier ones
        {"", -1, 0xFFFF, ""},
        {"- -s5", -1, 0xFFFF, "TYMPA parser error: Unknown option character"},
        {"-s9", -1, 0xFFFF, "TYMPA parser error: Illegal Sound Device number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Needed because several rows expect a port or device that was never set.
        kit::KitSetDefaults();
        pc::SetEnvironment({std::string("TYMPA=") + c.value});
        const auto o = RunStep([] { sound::KitParseEnvironment(); });
        EXPECT_EQ(o.exited ? LastLine(o) : "", c.refusal);
        // A refused row is judged by its message alone; its device and port columns are not
        // compared.
        if (o.exited) continue;
        EXPECT_EQ(kit::KitSettings.deviceNumber, c.device);
        EXPECT_EQ(kit::KitSettings.port, c.port);
    }
}

TEST_F(SoundOptions, EnvironmentNameIsExact) {
    // Both entries carry "-s9", which is refused when parsed. A match that ignored case or
    // accepted a longer name would therefore end the program and fail the test.
    pc::SetEnvironment({"tympa=-s9", "TYMPAX=-s9"});
    const auto o = RunStep([] { sound::KitParseEnvironment(); });
    EXPECT_FALSE(o.exited);
    EXPECT_EQ(kit::KitSettings.deviceNumber, -1);
}

TEST_F(SoundOptions, RefusalClearsTheScreenFirst) {
    pc::WriteLine("left over");
    const auto o = RunStep([] { sound::KitParseOption("z"); });
    // Guards the index below, and the count of one shows that "left over" is gone.
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_EQ(o.lines[0], "TYMPA parser error: Unknown option character");
}

}  // namespace
