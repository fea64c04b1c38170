// The program as a whole meets a sound failure: it ends at once with the kit's line as the last
// thing on its console and exit status 1, and leaves nothing running behind it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch directory and its own copy of the program. Run starts the copy
// with that directory as its working directory, and ProgramStillRunning finds leftovers by the
// copy's path, which the process id and test name in the directory's name keep apart from other
// runs.
class SoundProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path built = process_test::Program();
        if (!fs::exists(built)) GTEST_SKIP() << "the program is not built";
        scratch = fs::temp_directory_path() /
                  ("quorvane-process-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(scratch);
        fs::create_directories(scratch / "bin");
        // A copy with no data files beside it: only the scratch directory holds any.
        program = scratch / "bin" / "quorvane";
        fs::copy_file(built, program);
    }
    void TearDown() override {
        // TearDown runs even after SetUp has skipped; scratch is then still empty and there is
        // nothing to remove.
        if (!scratch.empty()) fs::remove_all(scratch);
    }

    process_test::Outcome Run(const std::vector<std::string>& environment,
                              std::vector<std::string> arguments = {}) {
        process_test::Launch launch;
        launch.program = program;
        launch.directory = scratch;
        launch.environment = process_test::UnattendedWith(environment);
        launch.arguments = std::move(arguments);
        return process_test::RunToEnd(launch);
    }
    // Whether any process still runs the scratch copy of the program.
    bool ProgramStillRunning() const {
        DIR* proc = opendir("/proc");
        if (!proc) return false;
        bool found = false;
        while (const dirent* e = readdir(proc)) {
            // Processes appear in /proc under their numbers; other entries, such as meminfo, are
            // passed over.
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::error_code ec;
            // The link cannot be read once a process has ended, or often when another user owns
            // it. With the error code such an entry is skipped instead of throwing.
            const fs::path exe = fs::read_symlink(fs::path("/proc") / e->d_name / "exe", ec);
            if (!ec && exe == program) found = true;
        }
        closedir(proc);
        return found;
    }
    fs::path scratch, program;
};

TEST_F(SoundProcess, FailuresEndWithTheirLineAndStatusOne) {
    struct Case {
        const char* name;
        const char* module;  // nullptr: no module file
        std::vector<std::string> environment, arguments;
        std::string line;
    };
    // The two rows with bad options have a text file as their module too, so their expected lines
    // also show that options are rejected before the module's format is.
    const Case cases[] = {
        {"a text file", "just some text\n", {}, {}, "Error: Unknown module format"},
        {"no module", nullptr, {}, {}, "TYMPA Error: File does not exist"},
        {"bad command-line option",
         "just some text\n",
         {},
         {"one", "two", "-q"},
         "TYMPA parser error: Unknown option character"},
        {"bad TYMPA option",
         "just some text\n",
         {"TYMPA=-s1 -s9"},
         {},
         "TYMPA parser error: Illegal Sound Device number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have left its module here, and the row without one needs it gone.
        // Removing a missing file is no error.
        fs::remove(scratch / "quorvane.dat");
        if (c.module) {
            // The unnamed stream is destroyed at the end of this statement, so the file is flushed
            // and closed before the program starts.
            std::ofstream(scratch / "quorvane.dat") << c.module << std::string(2000, 'x');
        }
        const process_test::Outcome r = Run(c.environment, c.arguments);
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> lines = r.Lines();
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
        EXPECT_FALSE(ProgramStillRunning());
    }
}

}  // namespace
