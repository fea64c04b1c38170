/*
 * Feeds a terminal's bytes, answers and environment to the host's terminal code and compares the
 * results with tables worked out by hand. Typed bytes go through TerminalInput and come out as
 * BIOS keys, with unfinished sequences held between calls until more bytes or a Flush settle them.
 * At startup the path is another one: ReadAnswers sorts replies from typed keys, and
 * DecideAbilities weighs those answers against the request, the environment and the terminfo
 * colour count. The last test checks the bytes a Charset sends for characters its set may lack.
 * Rows in the tables share no decoder state, so they can be added or reordered freely.
 */
#include "host/cp437.h"
#include "host/terminal/detect.h"
#include "host/terminal/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::BiosKey;

// Turns the keys into plain pairs, ASCII code first and scan code second, so that they compare
// directly with the tables.
std::vector<std::pair<int, int>> Keys(const std::vector<BiosKey>& keys) {
    std::vector<std::pair<int, int>> out;
    for (const BiosKey& k : keys) out.emplace_back(k.ascii, k.scan);
    return out;
}

// Every row is fed in one call to a fresh decoder and never flushed, so its bytes must be complete
// in themselves.
TEST(HostTerminalInput, DecodesWhatTerminalsSend) {
    struct Case {
        const char* name;
        std::string bytes;
        // The ASCII half is 0 for keys that have no character, as in {0, 0x48} for the up arrow.
        // The scan half is 0 for characters that arrive as UTF-8, as in {0x82, 0} for é, which
        // gets its code page 437 number.
        std::vector<std::pair<int, int>> keys;
    };
    // Several rows end in an ordinary letter to show exactly where the sequence before it stops.
    // In "\ab" the compiler reads BEL and then the letter b, so the b key proves that BEL closed
    // the report. The function keys come in three spellings: ESC O P for F1, numbered ones such as
    // ESC [15~ for F5, and the Linux console's ESC [[B for F2. CR followed by LF counts as one
    // Enter, so the three bytes of that row give two keys.
    const Case cases[] = {
        {"letters", "aZ", {{'a', 0x1E}, {'Z', 0x2C}}},
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {{0, 0x48}, {0, 0x50}, {0, 0x4D}, {0, 0x4B}}},
        {"application arrows", "\x1bOA\x1bOB", {{0, 0x48}, {0, 0x50}}},
        {"modified arrow", "\x1b[1;5B", {{0, 0x50}}},
        {"function keys",
         "\x1bOP\x1b[15~\x1b[21~\x1b[[B",
         {{0, 0x3B}, {0, 0x3F}, {0, 0x44}, {0, 0x3C}}},
        {"page keys", "\x1b[5~\x1b[6~\x1b[3~", {{0, 0x49}, {0, 0x51}, {0, 0x53}}},
        {"enter", "\r\n\r", {{13, 0x1C}, {13, 0x1C}}},
        {"backspace", "\x7f\x08", {{8, 0x0E}, {8, 0x0E}}},
        {"ctrl-c", "\x03", {{3, 0x2E}}},
        {"ctrl-a", "\x01", {{1, 0x1E}}},
        {"two escapes", "\x1b\x1b[A", {{27, 0x01}, {0, 0x48}}},
        {"utf-8", "\xC3\xA9\xE2\x96\x88", {{0x82, 0}, {0xDB, 0}}},
        {"unknown sequence", "\x1b[99~x", {{'x', 0x2D}}},
        // The terminal's own reports are no keys.
        {"graphics answer", "\x1b_Gi=31;OK\x1b\\a", {{'a', 0x1E}}},
        {"device control string", "\x1bP1$r0m\x1b\\", {}},
        {"operating system command, BEL", "\x1b]11;rgb:0000/0000/0000\ab", {{'b', 0x30}}},
        {"operating system command, ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\", {}},
        {"device attributes and cell size", "\x1b[?62;4c\x1b[6;20;10t", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::TerminalInput input;
        std::vector<BiosKey> keys;
        input.Feed(c.bytes, keys);
        // Nothing may be left over, even in "two escapes": there the second ESC settles the first
        // as a key of its own, with no Flush.
        EXPECT_FALSE(input.Waiting());
        EXPECT_EQ(Keys(keys), c.keys);
    }
}

// An ESC byte alone may be the Esc key or the start of a sequence, and the bytes can't tell which.
// The decoder holds it, and the caller's Flush after a pause decides for the key.
TEST(HostTerminalInput, LoneEscapeWaitsForThePause) {
    host::TerminalInput input;
    std::vector<BiosKey> keys;
    input.Feed("\x1b", keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(input.Waiting());
    input.Flush(keys);
    EXPECT_EQ(Keys(keys), (std::vector<std::pair<int, int>>{{27, 0x01}}));
    EXPECT_FALSE(input.Waiting());

    // A sequence split between two reads is still one key.
    keys.clear();
    // The same decoder goes on after the Flush, so this also shows that the flushed ESC isn't
    // joined to what follows.
    input.Feed("\x1b[", keys);
    input.Feed("B", keys);
    EXPECT_EQ(Keys(keys), (std::vector<std::pair<int, int>>{{0, 0x50}}));

    // So is a character split inside its UTF-8 bytes.
    keys.clear();
    // 0xC3 only opens a two-byte character, so no key may appear until 0xA9 completes U+00E9.
    input.Feed("\xC3", keys);
    EXPECT_TRUE(keys.empty());
    input.Feed("\xA9", keys);
    EXPECT_EQ(Keys(keys), (std::vector<std::pair<int, int>>{{0x82, 0}}));
}

}  // namespace

namespace {

TEST(HostTerminalInput, AReportCutBetweenReadsWaitsForItsEnd) {
    // A report split between reads waits for its end; Alt with P (ESC P and no end) is still
    // Esc and the letter once the input goes quiet.
    host::TerminalInput input;
    std::vector<BiosKey> keys;
    input.Feed("\x1b_Gi=31", keys);
    EXPECT_TRUE(input.Waiting());
    input.Feed(";OK\x1b\\", keys);
    EXPECT_TRUE(keys.empty());
    // ESC P also opens a device control string, so the decoder can't name the keys until Flush
    // says that no more is coming.
    input.Feed("\x1bP", keys);
    input.Flush(keys);
    EXPECT_EQ(Keys(keys), (std::vector<std::pair<int, int>>{{27, 0x01}, {'P', 0x19}}));
}

using host::TerminalPicture;
using host::terminal::Answers;
using host::terminal::Colours;

TEST(HostTerminalDetect, ReadsTheAnswersAndKeepsTheKeys) {
    struct Case {
        const char* name;
        // One string for each read, cut where the row wants the cut.
        std::vector<std::string> chunks;
        // The device attributes reply, the one ending in c, sets complete; a cell size report
        // alone doesn't. Sixels show as a parameter 4 in that reply: ?62;4c has it, ?62;22c
        // hasn't. Kitty needs OK in the graphics answer, as an error text leaves it false.
        bool complete, sixel, kitty;
        // The report gives the height first: ESC [6;18;9t means cells 9 wide and 18 high.
        int cellWidth, cellHeight;
        // Typed bytes are handed on raw and in order, so an arrow stays ESC [A here and isn't
        // decoded.
        std::string keys;
    };
    const Case cases[] = {
        {"xterm as a VT340", {"\x1b[?63;1;2;4;6;9;15;16;22;28c"}, true, true, false, 0, 0, ""},
        {"no sixels", {"\x1b[?62;22c"}, true, false, false, 0, 0, ""},
        {"kitty", {"\x1b_Gi=31;OK\x1b\\\x1b[6;18;9t\x1b[?62;c"}, true, false, true, 9, 18, ""},
        {"an error for the image",
         {"\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\\x1b[?1;2c"},
         true,
         false,
         false,
         0,
         0,
         ""},
        {"in pieces", {"\x1b", "[6;2", "0;10", "t\x1b[?6", "2;4c"}, true, true, false, 10, 20, ""},
        {"keys before and between", {"x\x1b[A\x1b[?1;2", "c"}, true, false, false, 0, 0, "x\x1b[A"},
        {"nothing yet", {"\x1b[6;20;"}, false, false, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answers answers;
        // These live across the reads of a row, because partial carries a cut reply into the next
        // call. "In pieces" needs four calls to yield 10 x 20.
        std::string partial, keys;
        for (const std::string& chunk : c.chunks)
            host::terminal::ReadAnswers(chunk, partial, answers, keys);
        EXPECT_EQ(answers.complete, c.complete);
        EXPECT_EQ(answers.sixel, c.sixel);
        EXPECT_EQ(answers.kitty, c.kitty);
        EXPECT_EQ(answers.cellWidth, c.cellWidth);
        EXPECT_EQ(answers.cellHeight, c.cellHeight);
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(HostTerminalDetect, DecidesFromTheAnswersThenTheEnvironment) {
    // The rows below refer to these objects. The one named cells is a terminal that reports its
    // cell size but no way to show pictures.
    Answers none, sixel, kitty, cells;
    sixel.complete = sixel.sixel = true;
    kitty.complete = kitty.kitty = true;
    cells.complete = true;
    cells.cellWidth = 7;
    cells.cellHeight = 15;
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        // Auto leaves the choice to the answers and then the environment. Another value wins over
        // both: Kitty is kept though the terminal answered sixel, and Symbols is kept on foot.
        TerminalPicture asked;
        // A reference, so the answers must outlive the table.
        const Answers& answers;
        // Zero stands for an unknown size. 800 x 500 pixels over 80 x 25 characters give cells of
        // 10 x 20.
        int pixelWidth, pixelHeight;  // of the 80 x 25 window
        TerminalPicture picture;
        Colours colours;
        // Taken from the window's pixels or, when these are 0, from the answers, as with 7 x 15; 0
        // when neither tells.
        int cellWidth, cellHeight;
    };
    // Inside tmux, KITTY_WINDOW_ID is inherited from the terminal outside and must not select
    // Kitty, while a sixel answer still counts there. Colours are decided apart from the picture:
    // the Linux console keeps Indexed16 even with Kitty asked for.
    const Case cases[] = {
        {"truecolor",
         {"TERM=xterm-256color", "COLORTERM=truecolor"},
         TerminalPicture::Auto,
         none,
         0,
         0,
         TerminalPicture::Symbols,
         Colours::Direct,
         0,
         0},
        {"24bit",
         {"TERM=xterm", "COLORTERM=24bit"},
         TerminalPicture::Auto,
         none,
         0,
         0,
         TerminalPicture::Symbols,
         Colours::Direct,
         0,
         0},
        {"256 colours",
         {"TERM=xterm-256color"},
         TerminalPicture::Auto,
         none,
         0,
         0,
         TerminalPicture::Symbols,
         Colours::Indexed240,
         0,
         0},
        {"the console",
         {"TERM=linux"},
         TerminalPicture::Auto,
         none,
         0,
         0,
         TerminalPicture::Symbols,
         Colours::Indexed16,
         0,
         0},
        {"sixels answered",
         {"TERM=xterm"},
         TerminalPicture::Auto,
         sixel,
         800,
         500,
         TerminalPicture::Sixel,
         Colours::Indexed240,
         10,
         20},
        {"sixels by name",
         {"TERM=foot"},
         TerminalPicture::Auto,
         none,
         0,
         0,
         TerminalPicture::Sixel,
         Colours::Indexed240,
         0,
         0},
        {"kitty answered",
         {"TERM=xterm-256color"},
         TerminalPicture::Auto,
         kitty,
         0,
         0,
         TerminalPicture::Kitty,
         Colours::Indexed240,
         0,
         0},
        {"kitty by name",
         {"TERM=xterm-kitty", "COLORTERM=truecolor"},
         TerminalPicture::Auto,
         cells,
         0,
         0,
         TerminalPicture::Kitty,
         Colours::Direct,
         7,
         15},
        {"kitty's window",
         {"TERM=xterm-256color", "KITTY_WINDOW_ID=1"},
         TerminalPicture::Auto,
         none,
         0,
         0,
         TerminalPicture::Kitty,
         Colours::Indexed240,
         0,
         0},
        {"kitty outside tmux",
         {"TERM=tmux-256color", "KITTY_WINDOW_ID=1", "TMUX=/tmp/tmux-0/default,1,0",
          "COLORTERM=truecolor"},
         TerminalPicture::Auto,
         none,
         0,
         0,
         TerminalPicture::Symbols,
         Colours::Direct,
         0,
         0},
        {"sixels through tmux",
         {"TERM=screen", "TMUX=/tmp/t,1,0"},
         TerminalPicture::Auto,
         sixel,
         0,
         0,
         TerminalPicture::Sixel,
         Colours::Indexed240,
         0,
         0},
        {"asked for",
         {"TERM=linux"},
         TerminalPicture::Kitty,
         sixel,
         0,
         0,
         TerminalPicture::Kitty,
         Colours::Indexed16,
         0,
         0},
        {"symbols asked for",
         {"TERM=foot"},
         TerminalPicture::Symbols,
         sixel,
         0,
         0,
         TerminalPicture::Symbols,
         Colours::Indexed240,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const host::terminal::Abilities a = host::terminal::DecideAbilities(
            c.environment, c.asked, c.answers, 80, 25, c.pixelWidth, c.pixelHeight);
        EXPECT_EQ(a.picture, c.picture);
        EXPECT_EQ(a.colours, c.colours);
        EXPECT_EQ(a.cellWidth, c.cellWidth);
        EXPECT_EQ(a.cellHeight, c.cellHeight);
    }
    EXPECT_TRUE(host::terminal::DumbTerminal("dumb"));
    EXPECT_FALSE(host::terminal::DumbTerminal("xterm"));
}

}  // namespace

namespace {

using host::terminal::Answers;
using host::terminal::Colours;

TEST(HostTerminalDetect, ColoursFollowTheTerminfoEntry) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        // Zero means an entry without colours and gives None, unless COLORTERM asks for 24-bit.
        // TerminalUnknown means no entry at all, and the terminal's name decides instead.
        int terminfoColours;
        Colours colours;
    };
    const Case cases[] = {
        {"a VT100: none", {"TERM=vt100"}, 0, Colours::None},
        {"none, asked for 24-bit", {"TERM=vt100", "COLORTERM=truecolor"}, 0, Colours::Direct},
        {"the console's 8", {"TERM=linux"}, 8, Colours::Indexed16},
        {"xterm's entry says 8, the database knows better", {"TERM=xterm"}, 8, Colours::Indexed240},
        {"256", {"TERM=screen-256color"}, 256, Colours::Indexed240},
        {"24-bit asked for", {"TERM=xterm-256color", "COLORTERM=24bit"}, 256, Colours::Direct},
        {"no entry: the database",
         {"TERM=xterm-256color"},
         host::terminal::TerminalUnknown,
         Colours::Indexed240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host::terminal::DecideAbilities(c.environment, host::TerminalPicture::Auto,
                                                  Answers{}, 80, 25, 0, 0, c.terminfoColours)
                      .colours,
                  c.colours);
    }
    // The entries themselves, as the system has them.
    EXPECT_EQ(host::terminal::TerminfoColours("vt100"), 0);
    EXPECT_EQ(host::terminal::TerminfoColours("xterm-256color"), 256);
    // A missing entry must stay distinct from 0, or an unknown terminal would lose its colours.
    EXPECT_EQ(host::terminal::TerminfoColours("no-such-terminal"), host::terminal::TerminalUnknown);
}

// What goes out for the text screen's characters and the mosaic's blocks in each kind of set.
TEST(HostCharset, EachSetGetsItsOwnCharactersOrTheClosestInAscii) {
    // The order matters, since the expected bytes below follow it one by one.
    const char32_t characters[] = {U'A',
                                   U'\u00E9' /* é */,
                                   U'\u2588' /* █ */,
                                   U'\u2580' /* ▀ */,
                                   U'\u2591' /* ░ */,
                                   U'\u2554' /* ╔ */,
                                   U'\u2500' /* ─ */,
                                   U'\u25A0' /* ■ */,
                                   U'\u2190' /* ← */,
                                   U'\u259F' /* ▟, beyond the code page */};
    struct Case {
        const char* codeset;
        // Ten bytes in the single-byte sets, one for each character, and 27 in UTF-8: one for A,
        // two for é and three for each of the other eight.
        std::string bytes;  // for the characters above, one after another
    };
    // In code page 437 the left arrow sits at 0x1B, which a terminal would take for ESC, so < goes
    // out in its place.
    const Case cases[] = {
        {"UTF-8",
         "A\xC3\xA9\xE2\x96\x88\xE2\x96\x80\xE2\x96\x91\xE2\x95\x94\xE2\x94\x80\xE2\x96\xA0\xE2\x86"
         "\x90\xE2\x96\x9F"},
        {"ANSI_X3.4-1968", "Ae#-.+-*<#"},
        {"ISO-8859-1", "A\xE9#-.+-*<#"},
        {"KOI8-R", "Ae\x8D\x8B\x90\xA5\x80\x94<#"},
        // The code page's pictures for the control codes never go out as those codes.
        {"CP437", "A\x82\xDB\xDF\xB0\xC9\xC4\xFE<#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codeset);
        const host::Charset charset = host::Charset::Named(c.codeset);
        std::string out;
        for (const char32_t ch : characters) charset.Append(out, ch);
        EXPECT_EQ(out, c.bytes);
    }
    EXPECT_TRUE(host::Charset::Named("utf8").IsUtf8());
    EXPECT_FALSE(host::Charset::Named("ANSI_X3.4-1968").Has(U'\u2588'));
}

}  // namespace
