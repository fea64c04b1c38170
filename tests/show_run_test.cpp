// The whole show on the virtual clock: in-process on the stand-in PC, and as the program itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "pc/dos.h"
#include "pc/frame.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "pc/text.h"
#include "show/startup.h"
#include "show/timeline.h"
#include "sound/sound.h"

namespace {

namespace fs = std::filesystem;

struct Course {
    uint16_t lastPosition = 0;
    int64_t firstFrameAtSix = -1;  // the first frame whose music is at song position 6
    int64_t flashFrame = -1;       // the first frame of the finale's white flash
    int64_t frames = 0;
};
Course course;

void Follow(const pc::VisibleFrame& frame) {
    ++course.frames;
    if (frame.kind == pc::FrameKind::Graphics && sound::musicInfo) {
        const uint16_t position = sound::musicInfo->songPosition;
        course.lastPosition = std::max(course.lastPosition, position);
        if (position >= 6 && course.firstFrameAtSix < 0) course.firstFrameAtSix = frame.frameNumber;
        if (course.flashFrame < 0 && frame.dac[0] > 0) course.flashFrame = frame.frameNumber;
    }
}

TEST(ShowRun, PlaysTheComposedMusicToTheFinaleAndEndsByItself) {
    pc::ResetMachine(pc::ClockKind::Virtual);
    pc::SetDataDirectories({QUORVANE_BUILD_DIR});
    pc::SetEnvironment({"ULTRASND=220,1,1,5,5"});
    pc::SetCommandLine({});
    pc::SetFixedSeed(7);
    course = Course{};
    pc::SetPublishHook(&Follow);
    const int status = show::Program();
    pc::SetPublishHook(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(course.lastPosition, 6);
    // The main run ends on the frame that sees position 6; the flash follows at once.
    ASSERT_GE(course.firstFrameAtSix, 0);
    EXPECT_GE(course.flashFrame, course.firstFrameAtSix);
    EXPECT_LE(course.flashFrame - course.firstFrameAtSix, 2);
    // Six patterns of 7.68 s, the start-up, and the finale's flash, two seconds and wipe.
    const double seconds = double(pc::MachineTime()) / 1e9;
    EXPECT_GT(seconds, 6 * 7.68 + 3.0);
    EXPECT_LT(seconds, 6 * 7.68 + 6.0);
    // Only the closing lines are left on the screen.
    std::array<char, pc::TextColumns + 1> row{};
    EXPECT_EQ(pc::RowText(1, row), "");
    EXPECT_EQ(pc::RowText(2, row), "\xFE Closing QX Sound System  2.00 \xFE");
    for (int r = 3; r <= pc::TextRows; ++r) EXPECT_EQ(pc::RowText(r, row), "") << r;
}

TEST(ShowRun, TheProgramEndsWithStatusZeroAndItsClosingLines) {
    const fs::path program = fs::path(QUORVANE_BUILD_DIR) / "quorvane";
    const fs::path scratch =
        fs::temp_directory_path() / ("quorvane-run-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const fs::path out = scratch / "out.txt";
    const std::string command = "cd '" + scratch.string() +
                                "' && env -u TYMPA -u QXPLAYER QUORVANE_DISPLAY=none "
                                "QUORVANE_CLOCK=virtual ULTRASND=220,1,1,5,5 timeout 120 '" +
                                program.string() + "' </dev/null >'" + out.string() + "' 2>&1";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove_all(scratch);
    // The speed bar's screen, the sound banner's screen, then the closing screen.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines.front().find("\u2588"), std::string::npos);
    EXPECT_EQ(lines.back(), "\u25A0 Closing QX Sound System  2.00 \u25A0");
    bool banner = false;
    for (const std::string& l : lines)
        banner = banner || l == "\u25A0 Initialiting QX Sound System 2.00 \u25A0";
    EXPECT_TRUE(banner);
}

}  // namespace

namespace {

TEST(ShowRun, APictureFileThatFailsEndsWithItsRuntimeError) {
    const fs::path built = fs::path(QUORVANE_BUILD_DIR);
    struct Case {
        const char* name;
        void (*make)(const fs::path& picture, const fs::path& good);
        int status;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&, const fs::path&) {}, 2},
        {"a directory", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, 5},
        {"one byte short",
         [](const fs::path& p, const fs::path& good) {
             fs::copy_file(good, p);
             fs::resize_file(p, fs::file_size(good) - 1);
         },
         100},
        {"empty", [](const fs::path& p, const fs::path&) { std::ofstream{p}; }, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path scratch =
            fs::temp_directory_path() / ("quorvane-picture-" + std::to_string(getpid()));
        fs::remove_all(scratch);
        fs::create_directories(scratch / "bin");
        // The program alone in bin/, the module and the picture (or its stand-in) beside the run.
        fs::copy_file(built / "quorvane", scratch / "bin" / "quorvane");
        fs::copy_file(built / "quorvane.dat", scratch / "quorvane.dat");
        c.make(scratch / "QUORVANE.TMC", built / "Quorvane.tmc");
        const fs::path out = scratch / "out.txt";
        const std::string command =
            "cd '" + scratch.string() +
            "' && env -u TYMPA -u QXPLAYER QUORVANE_DISPLAY=none "
            "QUORVANE_CLOCK=virtual ULTRASND=220,1,1,5,5 timeout 60 bin/quorvane"
            " </dev/null >'" +
            out.string() + "' 2>&1";
        const int raw = std::system(command.c_str());
        std::vector<std::string> lines;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        fs::remove_all(scratch);
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), c.status);
        ASSERT_FALSE(lines.empty());
        const std::string& last = lines.back();
        const std::string prefix = "Runtime error " + std::to_string(c.status) + " at ";
        EXPECT_EQ(last.substr(0, prefix.size()), prefix) << last;
        EXPECT_EQ(last.size(), prefix.size() + 10) << last;  // SSSS:OOOO.
        EXPECT_EQ(last.back(), '.');
        for (const std::string& l : lines) EXPECT_EQ(l.find("Closing"), std::string::npos) << l;
    }
}

}  // namespace
