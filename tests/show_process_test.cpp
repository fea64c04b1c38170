// The whole show as the program itself, on the virtual clock: its console from start to end, and
// the run-time error of a picture file that fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;

TEST(ShowProcess, TheProgramEndsWithStatusZeroAndItsClosingLines) {
    // The process id in the name keeps two test runs on one machine out of each other's directory.
    const fs::path scratch =
        fs::temp_directory_path() / ("quorvane-run-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    process_test::Launch launch;
    launch.directory = scratch;
    launch.environment = process_test::Unattended;
    launch.errorsWithOutput = true;
    launch.timeLimit = std::chrono::seconds(120);
    const process_test::Outcome run = process_test::RunToEnd(launch);
    fs::remove_all(scratch);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = run.Lines();
    // The speed bar's screen, the sound banner's screen, then the closing screen.
    ASSERT_GE(lines.size(), 3u);
    // The first line need only contain a full block, as the bar's exact text is not fixed here,
    // while the last line must match whole, down to the two spaces before 2.00.
    EXPECT_NE(lines.front().find("\u2588"), std::string::npos);
    EXPECT_EQ(lines.back(), "\u25A0 Closing QX Sound System  2.00 \u25A0");
    bool banner = false;
    for (const std::string& l : lines)
        banner = banner || l == "\u25A0 Initialiting QX Sound System 2.00 \u25A0";
    EXPECT_TRUE(banner);
}

TEST(ShowProcess, APictureFileThatFailsEndsWithItsRuntimeError) {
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
        process_test::Launch launch;
        launch.program = scratch / "bin" / "quorvane";
        launch.directory = scratch;
        launch.environment = process_test::Unattended;
        launch.errorsWithOutput = true;
        const process_test::Outcome run = process_test::RunToEnd(launch);
        fs::remove_all(scratch);
        EXPECT_EQ(run.status, c.status);
        std::vector<std::string> lines = run.Lines();
        // A file that is missing adds, on standard error, where it was looked for.
        if (!lines.empty() && lines.back().starts_with("quorvane: Quorvane.tmc was looked for in "))
            lines.pop_back();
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
