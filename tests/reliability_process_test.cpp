// Bad input from every side the program reads, and every way out of it: the program ends with
// its line and exit status, promptly, with no child process left behind, no sanitizer report,
// and a terminal it ran in back in the mode it found it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit_fixtures.h"
#include "process_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path Built = fs::path(QUORVANE_BUILD_DIR);

// What a run needs besides the environment: data files in the run's directory.
enum class Module { Good, Missing };
enum class Picture { Good, Missing };

// How the run ended, and what it left running.
struct Outcome : process_test::Outcome {
    int childrenLeft = 0;
    std::string leftBehind;  // their pids and commands
};

// The lines of a text, blank lines at the end dropped.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines = process_test::SplitLines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string LastLine(const Outcome& o) {
    const std::vector<std::string> lines = Lines(o.output);
    return lines.empty() ? "" : lines.back();
}

class ReliabilityProcess : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Orphans of the program come to this process, so a child it leaves running is seen.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    void SetUp() override {
        if (!fs::exists(Built / "quorvane")) GTEST_SKIP() << "the program is not built";
        scratch = fs::temp_directory_path() /
                  ("quorvane-reliability-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(scratch);
        fs::create_directories(scratch / "bin");
        // A copy with no data files beside it: only the run's directory holds any.
        program = scratch / "bin" / "quorvane";
        fs::copy_file(Built / "quorvane", program);
        fs::permissions(scratch, fs::perms::all, fs::perm_options::add);  // for the dropped user
    }
    void TearDown() override {
        if (!scratch.empty()) {
            std::error_code ec;
            fs::remove_all(scratch, ec);
        }
    }

    fs::path Place(const char* name) const { return scratch / name; }

    void Data(Module module, Picture picture) const {
        fs::remove_all(Place("quorvane.dat"));
        fs::remove_all(Place("Quorvane.tmc"));
        if (module == Module::Good) fs::copy_file(Built / "quorvane.dat", Place("quorvane.dat"));
        if (picture == Picture::Good) fs::copy_file(Built / "Quorvane.tmc", Place("Quorvane.tmc"));
    }

    // The program in the run's directory, unattended unless the run says otherwise.
    Outcome Start(process_test::Launch run) {
        run.program = program;
        run.directory = scratch;
        run.environment = process_test::UnattendedWith(run.environment);
        run.timeLimit = std::chrono::seconds(120);
        Outcome o;
        static_cast<process_test::Outcome&>(o) = process_test::RunToEnd(run);

        // Anything the program started and left running: reparented here. Children that ended
        // (the leak checker's own tracer among them) are only reaped.
        const auto grace = Clock::now() + std::chrono::seconds(2);
        for (;;) {
            const pid_t r = waitpid(-1, nullptr, WNOHANG | __WALL);
            if (r > 0) continue;
            if (r < 0) break;
            if (Clock::now() < grace) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
            for (pid_t child; list >> child;) {
                ++o.childrenLeft;
                std::ifstream cmd("/proc/" + std::to_string(child) + "/cmdline");
                std::string line;
                std::getline(cmd, line, '\0');
                o.leftBehind += std::to_string(child) + " " + line + "\n";
                kill(child, SIGKILL);
                waitpid(child, nullptr, __WALL);
            }
            if (o.childrenLeft == 0) ++o.childrenLeft;  // not listed, but there
            break;
        }
        return o;
    }

    // What every way out must leave, whatever its line and status.
    static void ExpectCleanEnd(const Outcome& o) {
        EXPECT_FALSE(o.timedOut) << "the program did not end";
        EXPECT_EQ(o.childrenLeft, 0) << "a child process was left behind:\n" << o.leftBehind;
        EXPECT_TRUE(o.terminalRestored) << "the terminal was left in another mode";
        EXPECT_EQ(o.errors.find("Sanitizer"), std::string::npos) << o.errors;
        EXPECT_EQ(o.errors.find("runtime error"), std::string::npos) << o.errors;
    }

    fs::path scratch, program;
};

// ---- The music file ----

TEST_F(ReliabilityProcess, BadModuleFilesEndWithTheKitsLine) {
    const std::vector<uint8_t> song = [] {
        std::ifstream in(Built / "quorvane.dat", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
    }();
    ASSERT_GT(song.size(), 100'000u);
    const auto write = [](const fs::path& p, const std::vector<uint8_t>& bytes) {
        kit_fixtures::WriteFile(p, bytes);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // the module file, the picture is there
        int status;
        std::string line;  // the last line; empty: the show's own end
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, 1, "TYMPA Error: File does not exist"},
        {"empty", [](const fs::path& p) { std::ofstream{p}; }, 1,
         "TYMPA Error: Unexpected end of file"},
        {"shorter than the header probe",
         [&](const fs::path& p) {
             write(p, {song.begin(), song.begin() + 1083});
         },
         1, "TYMPA Error: Unexpected end of file"},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, 1,
         "TYMPA Error: File does not exist"},
        {"the header of another format",
         [&](const fs::path& p) {
             std::vector<uint8_t> b(song);
             std::memcpy(b.data() + 44, "SCRN", 4);
             write(p, b);
         },
         1, "Error: Unknown module format"},
        {"an instrument that is not a sample",
         [&](const fs::path& p) {
             std::vector<uint8_t> b(song);
             std::fill(b.begin() + 96, b.begin() + 400, 0xFF);
             write(p, b);
         },
         1, "TYMPA Error: Invalid instrument in module"},
        {"larger than any module (sparse)",
         [&](const fs::path& p) {
             write(p, song);
             fs::resize_file(p, uintmax_t{3} << 30);
         },
         1, "TYMPA Error: Out of conventional memory"},
        // libxmp plays what it has of a cut or damaged module: the show runs to its end.
        {"cut short",
         [&](const fs::path& p) {
             write(p, {song.begin(), song.begin() + 20'000});
         },
         0, ""},
        {"pattern data overwritten",
         [&](const fs::path& p) {
             std::vector<uint8_t> b(song);
             for (size_t i = 2000; i < b.size(); i += 7) b[i] = 0xFF;
             write(p, b);
         },
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Data(Module::Missing, Picture::Good);
        c.make(Place("quorvane.dat"));
        const Outcome o = Start({});
        ExpectCleanEnd(o);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(LastLine(o),
                  c.line.empty() ? "\u25A0 Closing QX Sound System  2.00 \u25A0" : c.line);
        fs::remove_all(Place("quorvane.dat"));
    }
}

// A module the card cannot open channels for: the kit's line, and (under LeakSanitizer) the
// module freed on the way out.
TEST_F(ReliabilityProcess, AModuleWithTooManyChannelsForTheCard) {
    kit_fixtures::Song song = kit_fixtures::DemoSong();
    song.channels = 20;
    for (auto& p : song.patterns) p.assign(size_t(64 * 20), {});
    Data(Module::Missing, Picture::Good);
    kit_fixtures::WriteFile(Place("quorvane.dat"), kit_fixtures::WriteS3m(song));
    process_test::Launch run;
    run.environment = {"TYMPA=-u"};
    const Outcome o = Start(run);
    ExpectCleanEnd(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(LastLine(o), "TYMPA Error: Sound Device channels not open");
}

// ---- The picture file ----

TEST_F(ReliabilityProcess, BadPictureFilesEndWithTheirRuntimeError) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        int status;
        bool asNobody;
    };
    const fs::path good = Built / "Quorvane.tmc";
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, 2, false},
        {"empty", [](const fs::path& p) { std::ofstream{p}; }, 100, false},
        {"one byte short",
         [&](const fs::path& p) {
             fs::copy_file(good, p);
             fs::resize_file(p, fs::file_size(good) - 1);
         },
         100, false},
        {"only the palette",
         [&](const fs::path& p) {
             fs::copy_file(good, p);
             fs::resize_file(p, 768);
         },
         100, false},
        {"unreadable",
         [&](const fs::path& p) {
             fs::copy_file(good, p);
             fs::permissions(p, fs::perms::none);
         },
         5, true},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Data(Module::Good, Picture::Missing);
        c.make(Place("Quorvane.tmc"));
        process_test::Launch run;
        run.asOrdinaryUser = c.asNobody;
        const Outcome o = Start(run);
        ExpectCleanEnd(o);
        EXPECT_EQ(o.status, c.status);
        const std::string prefix = "Runtime error " + std::to_string(c.status) + " at 1B2E:";
        EXPECT_EQ(LastLine(o).substr(0, prefix.size()), prefix) << LastLine(o);
        EXPECT_EQ(o.output.find("Closing"), std::string::npos);
        fs::remove_all(Place("Quorvane.tmc"));
    }
}

// ---- The sound options: QXPLAYER, TYMPA, the command line, ULTRASND and BLASTER ----

// Runs that get through the sound start end at the missing picture: quick, and they show that
// the start took what it was given.
TEST_F(ReliabilityProcess, SoundOptionsAreTakenOrRefusedWithTheParsersLine) {
    struct Case {
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        std::string line;  // the last line; empty: the sound start went through
    };
    const std::string amplify255 = "AMPLI" + std::string(250, '7');
    const Case cases[] = {
        {{"QXPLAYER=" + std::string(255, 'q')}, {}, ""},
        {{"QXPLAYER=" + std::string(10'000, 'q')}, {}, ""},
        {{"QXPLAYER=" + amplify255}, {}, ""},
        {{"QXPLAYER=" + std::string(9'000, ' ') + "HEADPHONES SURROUND MONO AMPLI-64"}, {}, ""},
        {{"TYMPA=-s"}, {}, "TYMPA parser error: Illegal Sound Device number"},
        {{"TYMPA=-s6"}, {}, "TYMPA parser error: Illegal Sound Device number"},
        {{"TYMPA=-s0"}, {}, "TYMPA parser error: Illegal Sound Device number"},
        {{"TYMPA=-pFFFF"}, {}, "TYMPA parser error: Illegal Sound Device port"},
        {{"TYMPA=-p220h"}, {}, "TYMPA parser error: Illegal Sound Device port"},
        {{"TYMPA=-i7x"}, {}, "TYMPA parser error: Illegal Sound Device IRQ"},
        {{"TYMPA=-d65535"}, {}, "TYMPA parser error: Illegal Sound Device DMA"},
        {{"TYMPA=-c1x"}, {}, "TYMPA parser error: Illegal sound card number"},
        {{"TYMPA=-m0"}, {}, "TYMPA parser error: Invalid mixing rate"},
        {{"TYMPA=-m65536"}, {}, "TYMPA parser error: Invalid mixing rate"},
        {{"TYMPA=-o16"}, {}, "TYMPA parser error: Invalid output mode character"},
        {{"TYMPA=-a0"}, {}, "TYMPA parser error: Invalid amplification level"},
        {{"TYMPA=-a32768"}, {}, "TYMPA parser error: Invalid amplification level"},
        {{"TYMPA=-q"}, {}, "TYMPA parser error: Unknown option character"},
        {{"TYMPA=-S5"}, {}, "TYMPA parser error: Unknown option character"},
        {{"TYMPA=- -s5"}, {}, "TYMPA parser error: Unknown option character"},
        {{"TYMPA=" + std::string(300, ' ')}, {}, ""},
        {{"TYMPA=----------"}, {}, ""},
        {{"TYMPA=//////////"}, {}, ""},
        {{"TYMPA=-/-/-/ /-/-"}, {}, "TYMPA parser error: Unknown option character"},
        {{"TYMPA=-m1 -o8m -a1"}, {}, ""},
        {{}, {"one", "two", "-"}, "TYMPA parser error: Unknown option character"},
        {{}, {"one", "two", "/s9"}, "TYMPA parser error: Illegal Sound Device number"},
        {{}, std::vector<std::string>(2'000, "-e"), ""},
        {{"ULTRASND=,,,,"}, {}, ""},
        {{"ULTRASND=" + std::string(5'000, ',')}, {}, ""},
        {{"ULTRASND=ZZZ,1,1,5,5", "BLASTER=A I D T"}, {}, ""},
        {{"ULTRASND=ffff,99999999999,-1,5,5", "BLASTER=A220 I5 D1 T99999999999"}, {}, ""},
    };
    Data(Module::Good, Picture::Missing);
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& e : c.environment) name += e.substr(0, 40) + " ";
        for (size_t i = 0; i < c.arguments.size() && i < 4; ++i) name += c.arguments[i] + " ";
        SCOPED_TRACE(name);
        process_test::Launch run;
        run.environment = c.environment;
        run.arguments = c.arguments;
        const Outcome o = Start(run);
        ExpectCleanEnd(o);
        if (c.line.empty()) {
            EXPECT_EQ(o.status, 2);
            EXPECT_EQ(LastLine(o).substr(0, 20), "Runtime error 2 at 1");
            EXPECT_NE(o.output.find("Initialiting QX Sound System"), std::string::npos);
        } else {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(LastLine(o), c.line);
        }
    }
}

// ---- The port's own settings ----

TEST_F(ReliabilityProcess, BadSettingsEndBeforeAnythingStarts) {
    struct Setting {
        std::string value;
        const char* name;
    };
    const Setting cases[] = {
        {"QUORVANE_DISPLAY=tv", "QUORVANE_DISPLAY"},
        {"QUORVANE_DISPLAY=" + std::string(5'000, 'w'), "QUORVANE_DISPLAY"},
        {"QUORVANE_CLOCK=fast", "QUORVANE_CLOCK"},
        {"QUORVANE_RECORD=quorvane.dat", "QUORVANE_RECORD"},
        {"QUORVANE_SEED=-1", "QUORVANE_SEED"},
        {"QUORVANE_SEED=4294967296", "QUORVANE_SEED"},
        {"QUORVANE_SEED=" + std::string(400, '9'), "QUORVANE_SEED"},
        {"QUORVANE_KEYS=enter", "QUORVANE_KEYS"},
        {"QUORVANE_KEYS=1:", "QUORVANE_KEYS"},
        {"QUORVANE_KEYS=1:esc,", "QUORVANE_KEYS"},
        {"QUORVANE_KEYS=1:nothing", "QUORVANE_KEYS"},
        {"QUORVANE_KEYS=9999999999:a", "QUORVANE_KEYS"},
        {"QUORVANE_KEYS=1:\xff\xfe", "QUORVANE_KEYS"},
        // A row log over the show's own module would have cut it short.
        {"QUORVANE_ROWLOG=quorvane.dat", "QUORVANE_ROWLOG"},
        {"QUORVANE_RECORD=no/such/dir/show.mp4", "QUORVANE_RECORD"},
        {"QUORVANE_RECORD=Quorvane.tmc/frames", "QUORVANE_RECORD"},
    };
    Data(Module::Good, Picture::Good);
    for (const Setting& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 60));
        process_test::Launch run;
        run.environment = {c.value};
        const Outcome o = Start(run);
        ExpectCleanEnd(o);
        EXPECT_EQ(o.status, 64);
        EXPECT_TRUE(o.output.empty()) << o.output;
        const std::vector<std::string> errors = Lines(o.errors);
        ASSERT_EQ(errors.size(), 1u) << o.errors;
        EXPECT_EQ(errors[0].rfind(c.name, 0), 0u) << errors[0];
    }
    EXPECT_EQ(fs::file_size(Place("quorvane.dat")), fs::file_size(Built / "quorvane.dat"));
}

// A recording into a directory this user cannot write in is refused with the settings, before
// the start-up has run: one line, status 64, nothing on the console.
TEST_F(ReliabilityProcess, ARecordingThatCannotBeWrittenIsRefusedBeforeAnythingStarts) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: no other user to run as";
    Data(Module::Good, Picture::Good);
    fs::create_directories(Place("locked"));
    fs::permissions(Place("locked"), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    struct Case {
        const char* target;
        const char* reason;
    };
    constexpr Case cases[] = {
        {"locked/show.mp4", "its directory: Permission denied"},
        {"locked/frames", "the directory it would be made in: Permission denied"},
    };
    for (const auto& [target, reason] : cases) {
        SCOPED_TRACE(target);
        process_test::Launch run;
        run.asOrdinaryUser = true;
        run.environment = {std::string("QUORVANE_RECORD=") + target};
        const Outcome o = Start(run);
        ExpectCleanEnd(o);
        EXPECT_EQ(o.status, 64);
        EXPECT_EQ(o.output, "");
        EXPECT_EQ(o.errors, std::string("QUORVANE_RECORD takes a file or a directory that can be "
                                        "written, not \"") +
                                target + "\" (" + reason + ")\n");
        EXPECT_TRUE(fs::is_empty(Place("locked")));
    }
}

// ---- The keyboard ----

// No ULTRASND: the setup screens come up, and standard input ends at once.
TEST_F(ReliabilityProcess, EndOfInputDuringTheSetupScreens) {
    Data(Module::Good, Picture::Good);
    process_test::Launch run;
    run.environment = {"ULTRASND"};
    const Outcome o = Start(run);
    ExpectCleanEnd(o);
    EXPECT_LT(o.seconds, 60);
    EXPECT_NE(o.output.find("TYMPA Sound System v1.20b configuration"), std::string::npos);
}

// ---- Every way out restores the terminal ----

TEST_F(ReliabilityProcess, EveryWayOutPutsTheTerminalBack) {
    // Two seconds in (on the real clock: the music plays, the flight is on), do this to it.
    using Action = std::function<void(process_test::Child & program)>;
    struct Case {
        const char* name;
        Module module;
        Picture picture;
        std::vector<std::string> environment;
        Action action;              // nullptr: nothing
        std::vector<int> statuses;  // any of these; empty: ended by a signal
    };
    const auto signal = [](int sig) {
        return [sig](process_test::Child& child) { child.Signal(sig); };
    };
    const Case cases[] = {
        {"the normal end", Module::Good, Picture::Good, {}, nullptr, {0}},
        {"a kit failure", Module::Missing, Picture::Good, {}, nullptr, {1}},
        {"a parser failure", Module::Good, Picture::Good, {"TYMPA=-q"}, nullptr, {1}},
        {"a picture file error", Module::Good, Picture::Missing, {}, nullptr, {2}},
        {"SIGTERM", Module::Good, Picture::Good, {"QUORVANE_CLOCK=real"}, signal(SIGTERM), {143}},
        {"SIGHUP", Module::Good, Picture::Good, {"QUORVANE_CLOCK=real"}, signal(SIGHUP), {129}},
        // Ctrl-C typed: it ends the program while the break check is on, else it is a key that
        // ends the main run and the finale plays.
        {"Ctrl-C",
         Module::Good,
         Picture::Good,
         {"QUORVANE_CLOCK=real"},
         [](process_test::Child& child) { child.Type("\x03"); },
         {130, 0}},
        {"a crash", Module::Good, Picture::Good, {"QUORVANE_CLOCK=real"}, signal(SIGSEGV), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Data(c.module, c.picture);
        process_test::Launch run;
        run.input = process_test::Input::Terminal;
        run.outputOnTerminal = true;
        run.environment = c.environment;
        run.environment.push_back("QUORVANE_DISPLAY=terminal");
        bool acted = false;
        Clock::time_point actedAt;
        run.drive = [&](process_test::Child& child) {
            if (acted || !c.action || child.Seconds() < 2.0) return;
            acted = true;
            actedAt = Clock::now();
            c.action(child);
        };
        const Outcome o = Start(run);
        ExpectCleanEnd(o);
        if (c.action) {
            ASSERT_TRUE(acted) << "the program ended before it was acted on";
            // With no audio device here, a stream left open would show as a program that does
            // not end when asked.
            // Ctrl-C may only end the main run: the finale still plays.
            const bool finale = std::count(c.statuses.begin(), c.statuses.end(), 0) > 0;
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - actedAt).count(),
                      finale ? 40.0 : 10.0);
        }
        if (c.statuses.empty()) {
            EXPECT_TRUE(o.signal != 0 || o.status != 0) << "a crash ended as a success";
        } else {
            EXPECT_EQ(o.signal, 0);
            EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), o.status), c.statuses.end())
                << "status " << o.status;
        }
        // The terminal's screen is left too: the alternate screen gone, the cursor shown.
        const size_t entered = o.output.rfind("\x1b[?1049h");
        if (entered != std::string::npos) {
            EXPECT_NE(o.output.find("\x1b[?1049l", entered), std::string::npos);
        }
        const size_t hidden = o.output.rfind("\x1b[?25l");
        if (hidden != std::string::npos) {
            EXPECT_NE(o.output.find("\x1b[?25h", hidden), std::string::npos);
        }
    }
}

}  // namespace
