// The program as a whole meets a sound failure: it ends at once with the kit's line as the last
// thing on its console and exit status 1, and leaves nothing running behind it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SoundProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path built = fs::path(QUORVANE_BUILD_DIR) / "quorvane";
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
        if (!scratch.empty()) fs::remove_all(scratch);
    }

    struct Result {
        int status = -1;
        std::vector<std::string> lines;
    };
    Result Run(const std::string& environment, const std::string& arguments = "") {
        const fs::path out = scratch / "stdout.txt";
        const std::string command = "cd '" + scratch.string() +
                                    "' && env -u TYMPA -u QXPLAYER -u BLASTER "
                                    "QUORVANE_DISPLAY=none QUORVANE_CLOCK=virtual "
                                    "ULTRASND=220,1,1,5,5 SDL_AUDIODRIVER=dummy " +
                                    environment + " timeout 60 '" + program.string() + "' " +
                                    arguments + " </dev/null >'" + out.string() + "' 2>/dev/null";
        Result r;
        const int raw = std::system(command.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) r.lines.push_back(line);
        while (!r.lines.empty() && r.lines.back().empty()) r.lines.pop_back();
        return r;
    }
    // Whether any process still runs the scratch copy of the program.
    bool ProgramStillRunning() const {
        DIR* proc = opendir("/proc");
        if (!proc) return false;
        bool found = false;
        while (const dirent* e = readdir(proc)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::error_code ec;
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
        std::string environment, arguments, line;
    };
    const Case cases[] = {
        {"a text file", "just some text\n", "", "", "Error: Unknown module format"},
        {"no module", nullptr, "", "", "TYMPA Error: File does not exist"},
        {"bad command-line option", "just some text\n", "", "one two -q",
         "TYMPA parser error: Unknown option character"},
        {"bad TYMPA option", "just some text\n", "TYMPA='-s1 -s9'", "",
         "TYMPA parser error: Illegal Sound Device number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(scratch / "quorvane.dat");
        if (c.module) {
            std::ofstream(scratch / "quorvane.dat") << c.module << std::string(2000, 'x');
        }
        const Result r = Run(c.environment, c.arguments);
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.back(), c.line);
        EXPECT_FALSE(ProgramStillRunning());
    }
}

}  // namespace
