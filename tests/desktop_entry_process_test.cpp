// The desktop entry as the menu reads it: valid to the desktop's own checker, and its two
// command lines doing what their names say when started with nothing set, as a menu starts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

const std::string SourceDir = QUORVANE_SOURCE_DIR;
const std::string BuildDir = QUORVANE_BUILD_DIR;
const std::string EntryFile = SourceDir + "/data/quorvane.desktop";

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

// An Exec line's words (the entry's own have no quoting).
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(DesktopEntry, TheDesktopsCheckerIsSilent) {
    const auto validate = process_test::FindCommand("desktop-file-validate");
    if (validate.empty()) GTEST_SKIP() << "no desktop-file-validate";
    process_test::Launch launch;
    launch.program = validate;
    launch.arguments = {EntryFile};
    launch.errorsWithOutput = true;
    const process_test::Outcome check = process_test::RunToEnd(launch);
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
        // The entry names the program alone, through env: the menu finds both on the search path.
        const std::vector<std::string> words = Words(c.exec);
        ASSERT_GE(words.size(), 2u);
        ASSERT_EQ(words.front(), "env");
        process_test::Launch launch;
        launch.program = process_test::FindCommand("env");
        launch.arguments.assign(words.begin() + 1, words.end());
        launch.directory = BuildDir;
        launch.environment = {"PATH=" + BuildDir + ":" + std::string(std::getenv("PATH")),
                              "QUORVANE_DISPLAY=none", "QUORVANE_CLOCK=virtual"};
        launch.errorsWithOutput = true;
        const process_test::Outcome run = process_test::RunToEnd(launch);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("Select Sound Card") != std::string::npos, c.screens)
            << run.output;
        ASSERT_GE(run.output.size(), closing.size());
        EXPECT_EQ(run.output.substr(run.output.size() - closing.size()), closing) << run.output;
    }
}

}  // namespace
