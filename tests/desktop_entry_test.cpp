// The desktop entry as the menu reads it: valid to the desktop's own checker, and its two
// command lines doing what their names say when started with nothing set, as a menu starts them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace {

const std::string SourceDir = QUORVANE_SOURCE_DIR;
const std::string BuildDir = QUORVANE_BUILD_DIR;
const std::string EntryFile = SourceDir + "/data/quorvane.desktop";

struct Outcome {
    int status = -1;  // exit status, or -1 when the command did not exit
    std::string output;
};

// Standard output and error of a shell command.
Outcome RunShell(const std::string& command) {
    Outcome run;
    FILE* pipe = popen(("{ " + command + "; } 2>&1").c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int raw = pclose(pipe);
    if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    return run;
}

bool HaveCommand(const std::string& name) {
    return RunShell("command -v " + name + " >/dev/null").status == 0;
}

// Group name -> key -> value.
using Entry = std::map<std::string, std::map<std::string, std::string>>;

Entry ReadEntry(const std::string& path) {
    Entry entry;
    std::string group;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
        } else if (const auto eq = line.find('='); eq != std::string::npos) {
            entry[group][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return entry;
}

TEST(DesktopEntry, TheDesktopsCheckerIsSilent) {
    if (!HaveCommand("desktop-file-validate")) GTEST_SKIP() << "no desktop-file-validate";
    const Outcome check = RunShell("desktop-file-validate '" + EntryFile + "'");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.output, "");
}

// A menu starts the program with none of the sound variables set. The main entry plays at once
// on the card detection finds; the action opens the setup screens first. Without a terminal
// the screens pass by themselves, and each is written out as lines.
TEST(DesktopEntry, TheMainEntryPlaysAndTheActionOpensTheSetup) {
    const Entry entry = ReadEntry(EntryFile);
    ASSERT_TRUE(entry.count("Desktop Entry"));
    const auto& main = entry.at("Desktop Entry");
    ASSERT_EQ(main.count("Actions"), 1u);
    EXPECT_EQ(main.at("Actions"), "sound-setup;");
    ASSERT_TRUE(entry.count("Desktop Action sound-setup"));
    const auto& setup = entry.at("Desktop Action sound-setup");
    EXPECT_EQ(setup.at("Name"), "Sound setup");

    const std::string closing = "\u25A0 Closing QX Sound System  2.00 \u25A0\n";
    struct Case {
        const char* name;
        std::string exec;
        bool screens;
    };
    const Case cases[] = {
        {"main entry", main.at("Exec"), false},
        {"Sound setup", setup.at("Exec"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry names the program alone: the menu finds it on the search path.
        const Outcome run = RunShell("cd '" + BuildDir +
                                     "' && env -u ULTRASND -u QXPLAYER -u TYMPA -u BLASTER "
                                     "-u QUORVANE_RECORD -u QUORVANE_KEYS PATH='" +
                                     BuildDir +
                                     "':\"$PATH\" QUORVANE_DISPLAY=none QUORVANE_CLOCK=virtual "
                                     "timeout 60 " +
                                     c.exec + " </dev/null");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("Select Sound Card") != std::string::npos, c.screens)
            << run.output;
        ASSERT_GE(run.output.size(), closing.size());
        EXPECT_EQ(run.output.substr(run.output.size() - closing.size()), closing) << run.output;
    }
}

}  // namespace
