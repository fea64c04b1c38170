// Module loading: which player a header goes to, and the failures of the probe and the load.
#include <gtest/gtest.h>

#include <cstring>

#include "sound_test_support.h"

namespace {

using sound_test::LastLine;
using sound_test::Outcome;

// The index in ModulePlayerTable of the first player that accepts the header, or -1.
int ChosenPlayer(const std::vector<uint8_t>& header) {
    // The order of the table settles a header that several players would take, since the first to
    // accept it wins. With SCRM at 44 and M.K. at 1080, the answer is 0 and the MOD player is
    // never asked.
    for (int i = 0; i < kit::NumModulePlayers; ++i) {
        // Cleared for each player, so an answer left by the one before cannot count for this one.
        int recognised = 0;
        // The return value is the status of the call, and the answer comes back through the
        // pointer. EXPECT is used because a gtest ASSERT can only stand in a function returning
        // void.
        EXPECT_EQ(kit::ModulePlayerTable[i]->Identify(header.data(), &recognised), 0);
        if (recognised == 1) return i;
    }
    return -1;
}

// The rest of the header is zeros, so the tags placed are all there is to recognise. The second
// offset counts only when a second tag is given.
std::vector<uint8_t> Header(size_t at, const char* tag, size_t at2 = 0,
                            const char* tag2 = nullptr) {
    // Room past the 1084-byte probe for a tag placed a byte late; Identify reads only the probe.
    std::vector<uint8_t> h(1088, 0);
    // Copies the characters without the closing zero. Offset plus length must stay within the 1088
    // bytes, and the furthest use, four characters at 1081, ends at 1085.
    std::memcpy(h.data() + at, tag, std::strlen(tag));
    if (tag2) std::memcpy(h.data() + at2, tag2, std::strlen(tag2));
    return h;
}

TEST(SoundIdentify, HeaderTags) {
    struct Case {
        std::vector<uint8_t> header;
        int player;  // 0 S3M, 1 MOD, 2 MTM, -1 none
        const char* name;
    };
    // Rows with two tags fix the order of the probes: S3M before MOD, MOD before MTM. The rows
    // expecting -1 hold near misses, such as lower case or a tag moved by one byte, which no
    // player may accept.
    const Case cases[] = {
        {Header(44, "SCRM"), 0, "SCRM"},
        {Header(44, "SCRM", 1080, "M.K."), 0, "SCRM before a MOD tag"},
        {Header(0, "MTM", 44, "SCRM"), 0, "SCRM before MTM"},
        {Header(1080, "M.K."), 1, "M.K."},
        {Header(1080, "M!K!"), 1, "M!K!"},
        {Header(1080, "FLT4"), 1, "FLT4"},
        {Header(1080, "OCTA"), 1, "OCTA"},
        {Header(1080, "6CHN"), 1, "6CHN"},
        {Header(1080, "xCHN"), 1, "any byte then CHN"},
        {Header(1080, "16CH"), 1, "16CH"},
        {Header(1080, "??CH"), 1, "any two bytes then CH"},
        {Header(1080, "TDZ4"), 1, "TDZ4"},
        {Header(1080, "TDZ!"), 1, "TDZ and any byte"},
        {Header(0, "MTM", 1080, "M.K."), 1, "MTM with a MOD tag"},
        {Header(0, "MTM"), 2, "MTM"},
        {Header(44, "scrm"), -1, "scrm"},
        {Header(1080, "m.k."), -1, "m.k."},
        {Header(1080, "flt4"), -1, "flt4"},
        {Header(1080, "6chn"), -1, "6chn"},
        {Header(0, "mtm"), -1, "mtm"},
        {Header(45, "SCRM"), -1, "SCRM a byte late"},
        {Header(1080, "FLT8"), -1, "FLT8"},
        {Header(1081, "M.K."), -1, "M.K. a byte late"},
        {Header(1080, "TD Z"), -1, "TD Z"},
        {Header(1, "MTM"), -1, "MTM a byte late"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChosenPlayer(c.header), c.player);
    }
}

class SoundLoading : public sound_test::SoundMachine {};

TEST_F(SoundLoading, EachFormatLoadsWithItsPlayer) {
    const kit_fixtures::Song song = kit_fixtures::DemoSong();
    struct Case {
        std::vector<uint8_t> bytes;
        int player;
        const char* name;
        // Four unless a row says otherwise, so that only the eight-channel modules have to name
        // it.
        int channels = 4;
    };
    std::vector<uint8_t> s3mWithTag = kit_fixtures::WriteS3m(song);
    // The tag takes bytes 1080 to 1083, so the file must have at least 1084. Taking the larger
    // size pads a short module and never cuts a long one.
    s3mWithTag.resize(std::max<size_t>(s3mWithTag.size(), 1084));
    std::memcpy(s3mWithTag.data() + 1080, "M.K.", 4);
    std::vector<uint8_t> modStartingMtm = kit_fixtures::WriteMod(song);
    // Replaces three letters of the title and leaves the tag at 1080, so the MOD and MTM probes
    // would both accept the file and the order decides.
    std::memcpy(modStartingMtm.data(), "MTM", 3);
    const kit_fixtures::Song eight = kit_fixtures::EightChannelSong();
    const Case cases[] = {
        {kit_fixtures::WriteS3m(song), 0, "S3M"},
        {kit_fixtures::WriteMod(song), 1, "MOD"},
        {kit_fixtures::WriteMod(song, "FLT4"), 1, "FLT4"},
        {kit_fixtures::WriteMod(eight, "8CHN"), 1, "8CHN", 8},
        {kit_fixtures::WriteMod(eight, "OCTA"), 1, "OCTA, the same eight channels", 8},
        {kit_fixtures::WriteMtm(song), 2, "MTM"},
        {s3mWithTag, 0, "S3M with a MOD tag"},
        {modStartingMtm, 1, "MOD whose title begins with MTM"},
    };
    // SetUp wrote an S3M under the lower-case name. Where the file system tells case apart, it
    // would stay beside QUORVANE.DAT and could be loaded in its place.
    std::filesystem::remove(dir / "quorvane.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteModule(c.bytes, "QUORVANE.DAT");  // looked up without regard to case
        const Outcome o = Start();
        ASSERT_FALSE(o.exited) << LastLine(o);
        EXPECT_EQ(sound::currentPlayer, kit::ModulePlayerTable[c.player]);
        EXPECT_EQ(sound::musicModule->player, kit::ModulePlayerTable[c.player]);
        EXPECT_EQ(sound::musicModule->numChannels, c.channels);
        // SetUp runs once for the whole table, so each module has to be closed before the next one
        // starts.
        sound::CloseSoundSystem();
    }
}

// Every failure must end the program with code 1, leave its message alone on the screen and leave
// the kit closed.
TEST_F(SoundLoading, Failures) {
    const kit_fixtures::Song song = kit_fixtures::DemoSong();
    std::vector<uint8_t> shortMtm = kit_fixtures::WriteMtm(song);
    // One byte short of the 1084-byte probe. The MTM tag at the start is intact, yet the expected
    // failure is the end of the file.
    shortMtm.resize(1083);
    std::vector<uint8_t> brokenS3m = kit_fixtures::WriteS3m(song);
    brokenS3m[29] = 17;  // not a module file type
    std::vector<uint8_t> adlibS3m = kit_fixtures::WriteS3m(song);
    // In an S3M the order list follows the 96-byte header, and the instrument pointers follow the
    // orders. The 6 must therefore match the number of orders written for this song. A pointer is
    // a little-endian word counting 16-byte paragraphs: bytes 10 00 hex give 16, so offset 256.
    // The first byte there is the instrument's type.
    const size_t instrument = size_t(adlibS3m[96 + 6] | adlibS3m[96 + 7] << 8) * 16;
    adlibS3m[instrument] = 2;  // an AdLib melody instrument
    // Long enough to fill the probe, so that the missing tag is what fails and not the length.
    std::vector<uint8_t> text(2000, 'a');
    std::vector<uint8_t> truncatedMod = kit_fixtures::WriteMod(song);
    // The 1084-byte header and 16 bytes of the first pattern, one row of four channels. The tag is
    // still found, so the failure comes from loading and not from the probe.
    truncatedMod.resize(1100);
    kit_fixtures::Song noOrders = song;
    noOrders.orders.clear();
    struct Case {
        std::vector<uint8_t> bytes;  // empty: no file
        const char* line;
        const char* name;
    };
    const Case cases[] = {
        {{}, "TYMPA Error: File does not exist", "missing"},
        {shortMtm, "TYMPA Error: Unexpected end of file", "MTM under 1084 bytes"},
        {std::vector<uint8_t>(100, 0), "TYMPA Error: Unexpected end of file", "short"},
        {text, "Error: Unknown module format", "a text file"},
        {brokenS3m, "TYMPA Error: Invalid module file", "S3M of the wrong type"},
        {adlibS3m, "TYMPA Error: Invalid instrument in module", "S3M with AdLib"},
        {truncatedMod, "TYMPA Error: Invalid module file", "MOD cut short"},
        {kit_fixtures::WriteMod(noOrders), "TYMPA Error: Invalid module file",
         "MOD with no order to play"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away SetUp's module or that of the previous row. Without this the row with no
        // bytes would find a file.
        std::filesystem::remove(dir / "quorvane.dat");
        if (!c.bytes.empty()) WriteModule(c.bytes);
        // Gives the screen something to lose, so that the comparison below also shows it was
        // cleared.
        pc::WriteLine("screen before");
        const Outcome o = Start();
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.code, 1);
        // Text mode set afresh, the one line on it.
        EXPECT_EQ(o.lines, std::vector<std::string>{c.line});
        EXPECT_FALSE(kit::Started());
    }
}

TEST(KitErrors, MessagesOfTheTable) {
    struct Case {
        int code;
        const char* message;
    };
    // Code 37 has a message of its own, while 38 and -1 get the same text as code 1, so a code
    // beyond either end still yields a printable string.
    constexpr Case cases[] = {
        {0, "OK"},
        {1, "Undefined error"},
        {2, "Out of conventional memory"},
        {8, "Expanded Memory Manager failure"},
        {12, "Out of instrument handles"},
        {15, "Invalid module file"},
        {16, "Invalid instrument in module"},
        {20, "Sound Device channels not open"},
        {21, "Sound Device hardware failure"},
        {23, "File does not exist"},
        {29, "Unexpected end of file"},
        {32, "Unable to lock Virtual DMA buffer"},
        {34, "Invalid Virtual DMA Service version"},
        {37, "Out of system resources"},
        {38, "Undefined error"},
        {-1, "Undefined error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(kit::ErrorMessage(c.code), c.message);
    }
}

// A MOD cut short after its patterns: its looped sample has no data. libxmp's player would write
// into that missing data for the inverted-loop command (EFx); the sample plays without its loop.
TEST_F(SoundLoading, ALoopedSampleWithoutItsDataIsPlayedWithoutTheLoop) {
    const kit_fixtures::Song song = kit_fixtures::DemoSong();
    std::vector<uint8_t> mod = kit_fixtures::WriteMod(song);
    // A pattern is 64 rows of 4 channels with 4 bytes a cell, 1024 bytes. Inside this test the
    // constant hides the function of the same name.
    constexpr size_t Header = 1084, Pattern = 64 * 4 * 4;
    for (size_t row = 0; row < 64; ++row) {
        // A row takes 16 bytes, so this is the first channel's cell in the first pattern; row 2 is
        // at 1084 + 32 = 1116.
        uint8_t* cell = &mod[Header + row * 16];
        // The high half of this byte belongs to the sample number and is kept; the low half is the
        // effect. 1C hex becomes 1E.
        cell[2] = uint8_t((cell[2] & 0xF0) | 0x0E);
        cell[3] = 0xF8;  // the inverted loop at its quickest but one
    }
    // Cuts exactly at the end of the patterns. A cut inside them is refused as an invalid module,
    // but this file must load.
    mod.resize(Header + song.patterns.size() * Pattern);
    WriteModule(mod);
    const Outcome o = Start();
    ASSERT_FALSE(o.exited) << LastLine(o);
    // Twenty steps of 100 ms carry the song through two seconds of virtual time.
    for (int step = 0; step < 20; ++step) {
        pc::WaitUntil(pc::MachineTime() + 100 * pc::NanosPerMilli);
        sound::currentPlayer->GetInformation(&sound::musicInfo);
    }
    // The row returns to 0 when a new position begins, so the two are added: position 1, row 0
    // still counts as progress.
    EXPECT_GT(sound::musicInfo->row + sound::musicInfo->songPosition, 0);
    sound::CloseSoundSystem();
}

TEST_F(SoundLoading, FatalErrorClosesWhatWasStarted) {
    kit::KitSetDefaults();
    ASSERT_FALSE(sound_test::RunStep(kit::KitInit).exited);
    ASSERT_TRUE(kit::Started());
    // KitFatalError ends the program by an exception, which RunStep turns into an outcome after
    // running the exit procedures. The checks below see the state after both.
    const Outcome o = sound_test::RunStep([] { kit::KitFatalError(kit::errDpmiFailure); });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.lines, std::vector<std::string>{"TYMPA Error: DPMI failure"});
    EXPECT_FALSE(kit::Started());
}

}  // namespace
