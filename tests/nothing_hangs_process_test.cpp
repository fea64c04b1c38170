// Runs that nobody can help along end by themselves, and say truly how: data files that are no
// regular files, songs the music alone would never end, standard streams that are closed, and a
// MOD tag libxmp does not know.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit_fixtures.h"
#include "process_support.h"
#include "record_test_support.h"

namespace {

namespace fs = std::filesystem;
using kit_fixtures::At;

const fs::path Built = fs::path(QUORVANE_BUILD_DIR);
const std::string ClosingLine = "\u25A0 Closing QX Sound System  2.00 \u25A0";

std::string LastLine(const process_test::Outcome& o) {
    std::vector<std::string> lines = o.Lines();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines.empty() ? "" : lines.back();
}

class NothingHangs : public ::testing::Test {
  protected:
    void SetUp() override {
        // A copy of the program with no data files beside it: only the run's directory holds
        // any.
        fs::create_directories(scratch / "bin");
        fs::copy_file(process_test::Program(), program);
    }

    fs::path Place(const char* name) const { return scratch / name; }

    // The show's data files in the run's directory, or what `module` writes for the music.
    void Data(const std::function<void(const fs::path&)>& module = nullptr) const {
        for (const char* name : {"quorvane.dat", "Quorvane.tmc", "rec"})
            fs::remove_all(Place(name));
        if (module)
            module(Place("quorvane.dat"));
        else
            fs::copy_file(Built / "quorvane.dat", Place("quorvane.dat"));
        fs::copy_file(Built / "Quorvane.tmc", Place("Quorvane.tmc"));
    }

    // The program, unattended (no window, standard input not a terminal, no keys) unless the
    // launch says otherwise.
    process_test::Outcome Run(process_test::Launch launch) const {
        if (launch.program == process_test::Program()) launch.program = program;
        launch.directory = scratch.Path();
        launch.environment = process_test::UnattendedWith(launch.environment);
        launch.timeLimit = std::chrono::seconds(90);
        return process_test::RunToEnd(launch);
    }

    static void ExpectNoReport(const process_test::Outcome& o) {
        EXPECT_FALSE(o.timedOut) << "the program did not end by itself";
        EXPECT_EQ(o.errors.find("Sanitizer"), std::string::npos) << o.errors;
        EXPECT_EQ(o.errors.find("runtime error"), std::string::npos) << o.errors;
    }

    const process_test::ScratchDirectory scratch{"hangs"};
    const fs::path program = scratch / "bin" / "quorvane";
};

// ---- Data files that are not regular files ----

// A FIFO nobody writes to, a directory or a device as either data file: refused at once, as a
// file that cannot be read is. Were the open to wait, the SIGTERM sent after a few seconds
// would show whether the program can still be ended.
TEST_F(NothingHangs, AFifoADirectoryOrADeviceAsADataFileFailsAtOnce) {
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const fs::path&)> make;
        int status;
        std::string line;  // the last line, or its start for a run-time error
    };
    const auto fifo = [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); };
    const auto directory = [](const fs::path& p) { fs::create_directory(p); };
    const auto device = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
    const Case cases[] = {
        {"the module a FIFO", "quorvane.dat", fifo, 1, "TYMPA Error: File does not exist"},
        {"the module a directory", "quorvane.dat", directory, 1,
         "TYMPA Error: File does not exist"},
        {"the module a device", "quorvane.dat", device, 1, "TYMPA Error: File does not exist"},
        {"the picture a FIFO", "Quorvane.tmc", fifo, 5, "Runtime error 5 at "},
        {"the picture a directory", "Quorvane.tmc", directory, 5, "Runtime error 5 at "},
        {"the picture a device", "Quorvane.tmc", device, 5, "Runtime error 5 at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Data();
        fs::remove(Place(c.file));
        c.make(Place(c.file));
        process_test::Launch launch;
        launch.environment = {"QUORVANE_CLOCK=real"};
        bool signalled = false;
        launch.drive = [&](process_test::Child& child) {
            if (!signalled && child.Seconds() > 5) {
                signalled = true;
                child.Signal(SIGTERM);
            }
        };
        const process_test::Outcome o = Run(launch);
        ExpectNoReport(o);
        EXPECT_FALSE(signalled) << "still waiting after 5 s";
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(LastLine(o).substr(0, c.line.size()), c.line);
    }
}

// ---- Songs that the music alone never ends ----

// The test's song (four channels, speed 6) with the changes of `edit`.
kit_fixtures::Song SongWith(const std::function<void(kit_fixtures::Song&)>& edit) {
    kit_fixtures::Song song = kit_fixtures::DemoSong();
    edit(song);
    return song;
}

void PutEffect(kit_fixtures::Cell& cell, kit_fixtures::Effect effect, uint8_t param) {
    cell.effect = effect;
    cell.param = param;
}

// The song with every pattern breaking off at row 10: the intro never sees row 63.
kit_fixtures::Song BreakingAtRowTen() {
    return SongWith([](kit_fixtures::Song& s) {
        for (size_t p = 0; p < s.patterns.size(); ++p)
            PutEffect(At(s, p, 10, 0), kit_fixtures::Effect::PatternBreak, 0);
    });
}

// A song shorter than seven positions, one whose patterns all break off at row 10 (the intro
// never sees row 63), and one of eight positions that jumps back before the seventh: with no
// key to come, each ends once the song has come round again, and the finale plays.
TEST_F(NothingHangs, SongsThatNeverReachTheEndStillEndWithNoKeyToCome) {
    struct Case {
        const char* name;
        std::vector<uint8_t> module;
        bool record;  // into a directory of frames as well
    };
    const kit_fixtures::Song threePositions = SongWith([](kit_fixtures::Song& s) {
        s.orders = {0, 1, 2};
    });
    const kit_fixtures::Song breakAtTen = BreakingAtRowTen();
    const kit_fixtures::Song jumpBack = SongWith([](kit_fixtures::Song& s) {
        s.patterns.push_back(s.patterns[0]);
        PutEffect(At(s, 3, 63, 0), kit_fixtures::Effect::PatternJump, 1);
        s.orders = {0, 1, 2, 3, 0, 1, 2, 0};
    });
    const Case cases[] = {
        {"three positions (MOD)", kit_fixtures::WriteMod(threePositions), false},
        {"three positions (S3M)", kit_fixtures::WriteS3m(threePositions), false},
        {"three positions (MTM)", kit_fixtures::WriteMtm(threePositions), false},
        {"every pattern breaks at row 10", kit_fixtures::WriteMod(breakAtTen), false},
        {"every pattern breaks at row 10, recorded", kit_fixtures::WriteMod(breakAtTen), true},
        {"a jump back before position 6", kit_fixtures::WriteS3m(jumpBack), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Data([&](const fs::path& p) { kit_fixtures::WriteFile(p, c.module); });
        process_test::Launch launch;
        if (c.record) launch.environment = {"QUORVANE_RECORD=rec", "QUORVANE_SEED=1"};
        const process_test::Outcome o = Run(launch);
        ExpectNoReport(o);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(LastLine(o), ClosingLine);
        if (!c.record) continue;
        // The frames end a few seconds after the song came round (the scroll-in, one frame of
        // the main run, the finale's two seconds and wipe): the loop ended it, nothing else.
        const std::vector<record_test::FrameLine> frames =
            record_test::ReadFrameLog(Place("rec") / "frames.txt");
        ASSERT_FALSE(frames.empty());
        size_t loopFrame = 0;
        for (size_t i = 1; i < frames.size() && loopFrame == 0; ++i)
            if (frames[i].position == 0 && frames[i - 1].position == 4) loopFrame = i;
        ASSERT_GT(loopFrame, 0u) << "the song never came round";
        const double after =
            double(frames.back().machineTime - frames[loopFrame].machineTime) / 1e9;
        EXPECT_GT(after, 2.0);
        EXPECT_LT(after, 8.0);
    }
}

// With a key source (a terminal), a song whose patterns all break at row 10 waits for a key, and
// a key typed after its first pattern ends the intro (and with it the show, after the finale).
TEST_F(NothingHangs, AKeyEndsAnIntroThatNeverSeesRowSixtyThree) {
    const kit_fixtures::Song breakAtTen = BreakingAtRowTen();
    Data(
        [&](const fs::path& p) { kit_fixtures::WriteFile(p, kit_fixtures::WriteMod(breakAtTen)); });
    process_test::Launch launch;
    launch.environment = {"QUORVANE_DISPLAY=terminal", "QUORVANE_CLOCK=real"};
    launch.input = process_test::Input::Terminal;
    launch.outputOnTerminal = true;
    // Past the song's loop (five positions of 1.3 s): the show is still waiting for the key.
    double typedAt = 0;
    launch.drive = [&](process_test::Child& child) {
        if (typedAt == 0 && child.Seconds() > 9) {
            typedAt = child.Seconds();
            child.Type("x");
        }
    };
    const process_test::Outcome o = Run(launch);
    ExpectNoReport(o);
    ASSERT_GT(typedAt, 0) << "the show ended before the key";
    EXPECT_EQ(o.status, 0);
    // The scroll-in (51 frames of two retraces), a frame of the main run, the finale.
    EXPECT_LT(o.seconds - typedAt, 8.0);
    EXPECT_NE(o.output.find("Closing QX Sound System"), std::string::npos);
}

// ---- Closed standard streams ----

// With standard input, output or error closed, the files the program opens take other numbers:
// audio.wav holds only its sound, and the console text goes where it should or nowhere.
TEST_F(NothingHangs, ClosedStandardStreamsStayOutOfTheRecording) {
    // A missing picture: the sound starts, the recording has its first frames, and the run
    // ends at once with its run-time error.
    for (int closed : {0, 1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        Data();
        fs::remove(Place("Quorvane.tmc"));
        process_test::Launch launch;
        launch.program = "/bin/sh";
        launch.arguments = {"-c", "exec \"$0\" " + std::to_string(closed) + "<&-",
                            program.string()};
        launch.environment = {"QUORVANE_RECORD=rec"};
        const process_test::Outcome o = Run(launch);
        ExpectNoReport(o);
        EXPECT_EQ(o.status, 2);
        const record_test::Wav wav = record_test::ReadWav(Place("rec") / "audio.wav");
        EXPECT_TRUE(wav.ok) << "audio.wav is not the sound alone";
        EXPECT_GT(wav.Frames(), 0u);
        const std::vector<uint8_t> bytes = record_test::ReadBytes(Place("rec") / "audio.wav");
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text.find("Runtime error"), std::string::npos);
        EXPECT_EQ(text.find("Recorded"), std::string::npos);
        if (closed != 1) {
            EXPECT_EQ(LastLine(o).substr(0, 16), "Runtime error 2 ");
        }
        if (closed != 2) {
            EXPECT_EQ(o.errors.rfind("Recorded rec: ", 0), 0u) << o.errors;
        }
    }
}

// ---- A MOD tag libxmp does not read ----

// An eight-channel MOD tagged OCTA plays as the same module tagged 8CHN does: the sound starts
// (the run then ends at the missing picture), with no "Invalid module file".
TEST_F(NothingHangs, AnOctaModulePlaysAsItsEightChannelTwin) {
    const kit_fixtures::Song eight = kit_fixtures::EightChannelSong();
    for (const char* tag : {"8CHN", "OCTA"}) {
        SCOPED_TRACE(tag);
        Data([&](const fs::path& p) {
            kit_fixtures::WriteFile(p, kit_fixtures::WriteMod(eight, tag));
        });
        fs::remove(Place("Quorvane.tmc"));
        const process_test::Outcome o = Run({});
        ExpectNoReport(o);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(LastLine(o).substr(0, 16), "Runtime error 2 ") << LastLine(o);
        EXPECT_NE(o.output.find("Initialiting QX Sound System"), std::string::npos);
    }
}

}  // namespace
