/*
 * Checks how environment variables become host::Settings, and how values that do not fit are
 * refused with one line of text. A map takes the place of the process's environment: LookupIn
 * turns it into the lookup that ReadSettings calls, while Probes answers whether a window opens
 * and whether there is a terminal. Read joins the two with probes that say no, and the tests go
 * through it except the one for the default display, which sets the answers itself and counts the
 * questions. The real environment is not consulted by the lookup, so cases do not disturb one
 * another. The two tests that need files of their own make them first and remove them at the end.
 */
#include "host/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

using Env = std::map<std::string, std::string>;

host::EnvironmentLookup LookupIn(const Env& env) {
    // The map is captured by copy, so the lookup stays good after a temporary such as the {} given
    // to Read is gone. A name with an empty value comes back as an empty string, not as nullopt,
    // which lets the tests tell the two apart.
    return [env](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// Probes that fail the test when SDL video would be started where it must not be.
struct Probes {
    bool windowOpens = false;
    bool terminal = false;
    // Counted so that a test can tell that the window probe was left alone, which the chosen
    // display by itself does not show.
    int windowAsked = 0;
    // Both lambdas hold this, not copies of the answers. The Probes object must therefore outlive
    // what is returned here, and must not be moved meanwhile.
    host::DisplayProbes Get() {
        return {[this] {
                    ++windowAsked;
                    return windowOpens;
                },
                [this] { return terminal; }};
    }
};

// The probes are new on each call and both say no, so without QUORVANE_DISPLAY the display comes
// out as None on a host of any kind.
bool Read(const Env& env, host::Settings& settings, std::string& error) {
    Probes probes;
    return host::ReadSettings(LookupIn(env), probes.Get(), settings, error);
}

TEST(HostSettings, ReadsEachVariable) {
    // One Settings object serves all the reads of this test, so values left by one read are there
    // when the next begins.
    host::Settings s;
    std::string error;
    ASSERT_TRUE(Read({}, s, error)) << error;
    EXPECT_EQ(s.display, host::DisplayKind::None);
    EXPECT_FALSE(s.displayGiven);
    EXPECT_EQ(s.clock, pc::ClockKind::Real);
    EXPECT_TRUE(s.record.empty());
    EXPECT_FALSE(s.seed.has_value());
    EXPECT_TRUE(s.keys.empty());
    EXPECT_EQ(s.terminalPicture, host::TerminalPicture::Auto);

    // 4294967295 is 2^32 - 1, the largest seed taken; the next number up is among the refused
    // values further down.
    ASSERT_TRUE(Read({{"QUORVANE_DISPLAY", "terminal"},
                      {"QUORVANE_CLOCK", "virtual"},
                      {"QUORVANE_SEED", "4294967295"}},
                     s, error))
        << error;
    EXPECT_EQ(s.display, host::DisplayKind::Terminal);
    EXPECT_TRUE(s.displayGiven);
    EXPECT_EQ(s.clock, pc::ClockKind::Virtual);
    EXPECT_EQ(s.seed, 4294967295u);

    ASSERT_TRUE(Read({{"QUORVANE_DISPLAY", "window"}, {"QUORVANE_SEED", "0"}}, s, error));
    EXPECT_EQ(s.display, host::DisplayKind::Window);
    // Zero is a seed like any other: the optional holds 0 here, where it held nothing after the
    // read of an empty environment.
    EXPECT_EQ(s.seed, 0u);

    // The mixed capitals are on purpose: "Symbols" and "KITTY" must be known as well as the names
    // in small letters.
    const std::pair<const char*, host::TerminalPicture> pictures[] = {
        {"auto", host::TerminalPicture::Auto},
        {"Symbols", host::TerminalPicture::Symbols},
        {"sixel", host::TerminalPicture::Sixel},
        {"KITTY", host::TerminalPicture::Kitty}};
    for (const auto& [value, picture] : pictures) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(Read({{"QUORVANE_TERMINAL", value}}, s, error)) << error;
        EXPECT_EQ(s.terminalPicture, picture);
    }

    EXPECT_FALSE(s.audioGiven);
    const std::pair<const char*, host::AudioOutputKind> outputs[] = {
        {"auto", host::AudioOutputKind::Auto},
        {"Pulse", host::AudioOutputKind::Pulse},
        {"sdl", host::AudioOutputKind::Sdl},
        {"NONE", host::AudioOutputKind::None}};
    for (const auto& [value, output] : outputs) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(Read({{"QUORVANE_AUDIO", value}}, s, error)) << error;
        EXPECT_EQ(s.audio, output);
        // True for "auto" as well: the flag says that a value was set, not that it differs from
        // the default.
        EXPECT_TRUE(s.audioGiven);
    }

    // An empty value is as good as unset.
    ASSERT_TRUE(
        Read({{"QUORVANE_SEED", ""}, {"QUORVANE_DISPLAY", ""}, {"QUORVANE_AUDIO", ""}}, s, error));
    EXPECT_FALSE(s.seed.has_value());
    EXPECT_FALSE(s.displayGiven);
    // The last read of the loop above left this flag true, so an empty value must also clear what
    // an earlier read put there.
    EXPECT_FALSE(s.audioGiven);
}

TEST(HostSettings, RecordingChoosesTheVirtualClockUnlessTold) {
    struct Case {
        Env env;
        // True when the name is taken as a single video file, false when it is taken as a
        // directory.
        bool video;
        pc::ClockKind clock;
    };
    // A known ending makes a video, in capitals or not (".WebM"). A slash at the end or a
    // directory that exists, such as /tmp, makes it a directory. Both kinds turn the clock
    // virtual, but in the third case QUORVANE_CLOCK is given and wins.
    const Case cases[] = {
        {{{"QUORVANE_RECORD", "show.mp4"}}, true, pc::ClockKind::Virtual},
        {{{"QUORVANE_RECORD", "/tmp/show.WebM"}}, true, pc::ClockKind::Virtual},
        {{{"QUORVANE_RECORD", "show.mkv"}, {"QUORVANE_CLOCK", "real"}}, true, pc::ClockKind::Real},
        {{{"QUORVANE_RECORD", "/tmp/no-such-frames-dir/"}}, false, pc::ClockKind::Virtual},
        {{{"QUORVANE_RECORD", "/tmp"}}, false, pc::ClockKind::Virtual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.at("QUORVANE_RECORD"));
        host::Settings s;
        std::string error;
        ASSERT_TRUE(Read(c.env, s, error)) << error;
        // The name is kept as it was written, with its capitals and its final slash.
        EXPECT_EQ(s.record, c.env.at("QUORVANE_RECORD"));
        EXPECT_EQ(s.recordVideo, c.video);
        EXPECT_EQ(s.clock, c.clock);
    }
}

// A recording that could not be written is refused with the settings, before anything starts: a
// video's directory must take new files and a file already there must be a regular one to
// replace; a directory must be one to write in or one that can be made.
TEST(HostSettings, RefusesARecordingThatCannotBeWritten) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quorvane-settings-" + std::to_string(getpid()));
    fs::remove_all(dir);
    // A directory with a video's name. This call also makes dir itself, so it has to come before
    // the files and links that go in there.
    fs::create_directories(dir / "show.mp4");
    { std::ofstream(dir / "old.mp4") << "an earlier recording"; }
    { std::ofstream(dir / "a-file") << "x"; }
    // Links are judged by what they lead to: a regular file may be replaced, a missing target
    // gives the system's own error, and a device is not a regular file.
    fs::create_symlink(dir / "old.mp4", dir / "link.mp4");
    fs::create_symlink(dir / "nothing.mp4", dir / "dangling.mp4");
    fs::create_symlink("/dev/null", dir / "device.mp4");
    struct Case {
        std::string value;
        const char* reason;  // what the line says in its parentheses; null: taken
    };
    // A directory that is missing is an error for a video, which needs it to be there, but not for
    // "not/yet/made", which has no video ending and so is itself a directory to make. Where a
    // plain file stands in the middle of the path, both kinds fail with "Not a directory".
    const Case cases[] = {
        {(dir / "new.mp4").string(), nullptr},
        {(dir / "old.mp4").string(), nullptr},
        {(dir / "link.mp4").string(), nullptr},
        {(dir / "not/yet/made").string(), nullptr},
        {"/no/such/dir/show.mp4", "(its directory: No such file or directory)"},
        {(dir / "show.mp4").string(), "(not a regular file to replace)"},
        {(dir / "device.mp4").string(), "(not a regular file to replace)"},
        {(dir / "dangling.mp4").string(), "(No such file or directory)"},
        {(dir / "a-file/show.mp4").string(), "(Not a directory)"},
        {(dir / "a-file/frames").string(), "(Not a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        host::Settings s;
        std::string error;
        const bool read = Read({{"QUORVANE_RECORD", c.value}}, s, error);
        if (!c.reason) {
            EXPECT_TRUE(read) << error;
            continue;
        }
        EXPECT_FALSE(read);
        // The whole line is compared, so a change of its wording in the settings code has to be
        // made here too.
        EXPECT_EQ(error, "QUORVANE_RECORD takes a file or a directory that can be written, not \"" +
                             c.value + "\" " + c.reason);
    }
    fs::remove_all(dir);
}

// Each press is a time in seconds, a colon and a key, with commas between presses. The character
// right after the colon belongs to the key, which is how "8:,," gives a comma and then a
// separator, "9::" gives a colon, and the blank that ends the list is a space key. A blank before
// a time is skipped.
TEST(HostSettings, ReadsKeyPresses) {
    host::Settings s;
    std::string error;
    ASSERT_TRUE(
        Read({{"QUORVANE_KEYS",
               "0:a,1.5:Enter, 2.25:up,3:down,.5:esc,4:space,5:backspace,6:A,7:1,8:,,9::,10: "}},
             s, error))
        << error;
    struct Expected {
        // In nanoseconds: "2.25" becomes 2'250'000'000, and ".5", with no digit before the point,
        // 500'000'000.
        int64_t when;
        // The arrows have no character, so ascii is 0 and the scan code alone tells them apart.
        // The reverse holds for 'a' and 'A', which share scan code 0x1E and differ in ascii.
        uint8_t ascii, scan;
    };
    // In the order of the list, not of time: the press at half a second stays fifth, behind the
    // one at three seconds.
    const Expected expected[] = {
        {0, 'a', 0x1E},
        {1'500'000'000, 13, 0x1C},
        {2'250'000'000, 0, 0x48},
        {3'000'000'000, 0, 0x50},
        {500'000'000, 27, 0x01},
        {4'000'000'000, ' ', 0x39},
        {5'000'000'000, 8, 0x0E},
        {6'000'000'000, 'A', 0x1E},
        {7'000'000'000, '1', 0x02},
        {8'000'000'000, ',', 0x33},
        {9'000'000'000, ':', 0x27},
        {10'000'000'000, ' ', 0x39},
    };
    ASSERT_EQ(s.keys.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.keys[i].when, expected[i].when);
        EXPECT_EQ(s.keys[i].ascii, expected[i].ascii);
        EXPECT_EQ(s.keys[i].scan, expected[i].scan);
    }
}

TEST(HostSettings, RefusesWhatDoesNotRead) {
    const std::string plainFile = std::string(QUORVANE_BUILD_DIR) + "/host_settings_plain.txt";
    // Made so that its case meets a file that is already there; opening and closing it is enough,
    // as its content does not matter.
    if (FILE* f = std::fopen(plainFile.c_str(), "w")) std::fclose(f);
    struct Case {
        const char* variable;
        std::string value;
    };
    // Many of these are near misses of good values. A seed must be digits from end to end, so a
    // sign, a blank, "0x" or a letter spoils it, and 4294967296 is one too many for 32 bits. A key
    // must be one character or a known name, hence "ab" and "enter2" fail, and a comma must be
    // followed by another press. The time of ten digits is refused although 1234567890 s, about
    // 1.23e18 ns, would fit in 64 bits.
    const Case cases[] = {
        {"QUORVANE_DISPLAY", "windows"},   {"QUORVANE_DISPLAY", "sdl"},
        {"QUORVANE_CLOCK", "fast"},        {"QUORVANE_SEED", "-1"},
        {"QUORVANE_TERMINAL", "iterm2"},   {"QUORVANE_TERMINAL", "sixels"},
        {"QUORVANE_SEED", "4294967296"},   {"QUORVANE_SEED", "12a"},
        {"QUORVANE_SEED", "0x10"},         {"QUORVANE_SEED", " 5"},
        {"QUORVANE_RECORD", plainFile},    {"QUORVANE_KEYS", "1:"},
        {"QUORVANE_KEYS", "a:b"},          {"QUORVANE_KEYS", "-1:a"},
        {"QUORVANE_KEYS", "1:enter2"},     {"QUORVANE_KEYS", "1:ab"},
        {"QUORVANE_KEYS", "1.5.2:a"},      {"QUORVANE_KEYS", "1;a"},
        {"QUORVANE_KEYS", "1:a,"},         {"QUORVANE_KEYS", "1:\t"},
        {"QUORVANE_KEYS", "1234567890:a"}, {"QUORVANE_AUDIO", "pulseaudio"},
        {"QUORVANE_AUDIO", "alsa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        host::Settings s;
        std::string error;
        EXPECT_FALSE(Read({{c.variable, c.value}}, s, error));
        // One line that names the variable.
        EXPECT_EQ(error.rfind(c.variable, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    std::remove(plainFile.c_str());
}

// The order of choice is: the display that was asked for, then a window, then the terminal, then
// none. Where a window needs a display server, the probe may be called only if DISPLAY or
// WAYLAND_DISPLAY names one.
TEST(HostSettings, DefaultDisplayFollowsWhatTheHostHas) {
    struct Case {
        const char* name;
        Env env;
        bool windowOpens, terminal;
        host::DisplayKind display;
        bool windowAsked;
        // Has a default so that just the Windows cases, at the end of the table, need to spell it
        // out.
        bool displayServer = true;  // a window needs one (not on Windows)
    };
    // In "no display, tty" the window would open, yet the terminal is expected and the probe must
    // stay uncalled, since no variable names a server. In "display fails" the probe is called,
    // says no, and the terminal comes next.
    const Case cases[] = {
        {"X display", {{"DISPLAY", ":0"}}, true, true, host::DisplayKind::Window, true},
        {"Wayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}},
         true,
         false,
         host::DisplayKind::Window,
         true},
        {"display fails", {{"DISPLAY", ":9"}}, false, true, host::DisplayKind::Terminal, true},
        {"no display, tty", {}, true, true, host::DisplayKind::Terminal, false},
        {"no display, log", {}, true, false, host::DisplayKind::None, false},
        {"display fails, log", {{"DISPLAY", ":9"}}, false, false, host::DisplayKind::None, true},
        {"chosen",
         {{"DISPLAY", ":0"}, {"QUORVANE_DISPLAY", "none"}},
         true,
         true,
         host::DisplayKind::None,
         false},
        // Windows: no variable names the desktop; SDL's video is asked at once.
        {"desktop", {}, true, true, host::DisplayKind::Window, true, false},
        {"no desktop, console", {}, false, true, host::DisplayKind::Terminal, true, false},
        {"no desktop, log", {}, false, false, host::DisplayKind::None, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so the count starts from zero. It has to stay in scope until the
        // count is checked, because asked refers back to it.
        Probes probes;
        probes.windowOpens = c.windowOpens;
        probes.terminal = c.terminal;
        host::DisplayProbes asked = probes.Get();
        asked.windowNeedsDisplayServer = c.displayServer;
        host::Settings s;
        std::string error;
        ASSERT_TRUE(host::ReadSettings(LookupIn(c.env), asked, s, error)) << error;
        EXPECT_EQ(s.display, c.display);
        // Whether the window was asked about is what counts; asking more than once would pass.
        EXPECT_EQ(probes.windowAsked > 0, c.windowAsked);
    }
}

}  // namespace

// Repeats whole texts, not bytes: 61 times the two-byte e with an accent is 122 bytes but 61
// characters, which is the difference the cases below depend on.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The error line quotes the value on one line, whatever it holds: control characters, quotes,
// backslashes and bytes that are not UTF-8 escaped, and a long value cut off with an ellipsis.
TEST(HostSettings, TheErrorLineQuotesTheValueEscapedAndCutShort) {
    struct Case {
        const char* name;
        std::string value;
        std::string shown;  // what stands after "not "
    };
    // Sixty is the most that is shown, so this value stands whole and one more letter brings the
    // ellipsis.
    const std::string sixty(60, 'w');
    // The limit counts what is shown, not what was given: 31 line feeds would take 62 characters
    // as escapes, so 30 of them, 60 characters, are kept. In the case of bytes that are not UTF-8
    // the literal is split before the b, which would otherwise be read as one more hex digit of
    // the escape.
    const Case cases[] = {
        {"plain", "tv", "\"tv\""},
        {"a line feed and a tab", "tv\n\tx", "\"tv\\n\\tx\""},
        {"other controls", std::string("a\x01\x1b[2Jb\x7f", 8), "\"a\\x01\\x1B[2Jb\\x7F\""},
        {"quotes and backslashes", "\"a\\b\"", "\"\\\"a\\\\b\\\"\""},
        {"UTF-8 as it is", "t\u00e9l\u00e9 \u25a0", "\"t\u00e9l\u00e9 \u25a0\""},
        {"a C1 control", "a\u0085b", "\"a\\u0085b\""},
        {"bytes that are not UTF-8",
         "a\xff\xfe"
         "b",
         "\"a\\xFF\\xFEb\""},
        {"a sequence cut short", "a\xe2\x96", "\"a\\xE2\\x96\""},
        {"an overlong form", "\xc0\xaf", "\"\\xC0\\xAF\""},
        {"a surrogate", "\xed\xa0\x80", "\"\\xED\\xA0\\x80\""},
        {"sixty characters", sixty, "\"" + sixty + "\""},
        {"sixty-one characters", sixty + "w", "\"" + sixty + "\u2026\""},
        {"100 KB", std::string(100'000, 'x'), "\"" + std::string(60, 'x') + "\u2026\""},
        {"characters of two bytes count as one", Repeat("\u00e9", 61),
         "\"" + Repeat("\u00e9", 60) + "\u2026\""},
        {"escapes count as their length", Repeat("\n", 31), "\"" + Repeat("\\n", 30) + "\u2026\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Settings s;
        std::string error;
        // None of the values names a display, so each read fails and leaves a line to look at.
        ASSERT_FALSE(Read({{"QUORVANE_DISPLAY", c.value}}, s, error));
        EXPECT_EQ(error.find('\n'), std::string::npos);
        const size_t at = error.find(" not ");
        ASSERT_NE(at, std::string::npos) << error;
        // The 5 steps over " not " with both its blanks. The rest is compared up to its end, so
        // nothing may follow the closing quote.
        EXPECT_EQ(error.substr(at + 5), c.shown);
    }
}
