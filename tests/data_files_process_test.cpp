// A program moved away from its data files: the show's own lines, and one more that says which
// file was looked for where.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;

TEST(DataFilesProcess, AProgramMovedWithoutItsDataSaysWhichFileItMissedAndWhere) {
    const process_test::ScratchDirectory scratch("moved");
    fs::create_directories(scratch / "bin");
    const fs::path program = scratch / "bin" / "quorvane";
    fs::copy_file(process_test::Program(), program);
    const fs::path module = fs::path(QUORVANE_BUILD_DIR) / "quorvane.dat";
    struct Case {
        const char* name;
        bool withModule;
        int status;
        const char* showLine;  // the show's own last line, unchanged
        const char* missed;
    };
    const Case cases[] = {
        {"no module", false, 1, "TYMPA Error: File does not exist", "quorvane.dat"},
        {"no picture", true, 2, "Runtime error 2 at 1B2E:0058.", "Quorvane.tmc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withModule) fs::copy_file(module, scratch / "bin" / "quorvane.dat");
        process_test::Launch launch;
        launch.program = program;
        launch.directory = scratch.Path();
        launch.environment = process_test::Unattended;
        const process_test::Outcome run = process_test::RunToEnd(launch);
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        const std::vector<std::string> lines = run.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.showLine);
        // Where it looked, in order: the current directory, its own, share/quorvane beside it,
        // the one it was built for.
        const std::string where = std::string(c.missed) + " was looked for in ., " +
                                  (scratch / "bin").string() + ", " +
                                  (scratch / "share" / "quorvane").string() + ", ";
        EXPECT_NE(run.errors.find("quorvane: " + where), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("share/quorvane beside it?"), std::string::npos) << run.errors;
    }
}

}  // namespace
