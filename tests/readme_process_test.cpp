// What the README says, held to what the program does: every command it shows with a "$ " that
// can run here without a display and without installing, run as shown; and its lists (the
// settings, the player's keys, the exit statuses) and the manual page's against the program's
// own, as --help gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) { return process_test::SplitLines(text); }

const fs::path Source = QUORVANE_SOURCE_DIR;

// A command the README shows ("$ NAME=value ... quorvane ARGS  # status N") and the lines it shows
// after it, up to the next command or the end of its block.
struct Example {
    std::string line;
    std::vector<std::string> environment, arguments;
    int status = 0;
    std::vector<std::string> shown;
};

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The README's examples of the program (others, such as ./run or cmake, are not run here).
std::vector<Example> Examples(const std::string& readme) {
    std::vector<Example> examples;
    bool inExample = false;
    for (const std::string& line : Lines(readme)) {
        const bool code = line.starts_with("    ");
        if (!code) {
            inExample = false;
            continue;
        }
        const std::string text = line.substr(4);
        if (!text.starts_with("$ ")) {
            if (inExample && !text.empty()) examples.back().shown.push_back(text);
            continue;
        }
        inExample = false;
        Example e;
        e.line = text;
        std::string command = text.substr(2);
        if (const size_t hash = command.find("  #"); hash != std::string::npos) {
            const std::string comment = command.substr(hash);
            command.resize(hash);
            std::smatch m;
            if (std::regex_search(comment, m, std::regex(R"(status (\d+))")))
                e.status = std::stoi(m[1]);
        }
        std::vector<std::string> words = Words(command);
        size_t i = 0;
        while (i < words.size() && words[i].find('=') != std::string::npos &&
               words[i].front() != '-')
            e.environment.push_back(words[i++]);
        if (i == words.size() || !(words[i] == "quorvane" || words[i].ends_with("/quorvane")))
            continue;
        e.arguments.assign(words.begin() + ptrdiff_t(i) + 1, words.end());
        examples.push_back(e);
        inExample = true;
    }
    return examples;
}

// A shown line matches an output line: "…" stands for anything.
bool Matches(const std::string& shown, const std::string& line) {
    std::string pattern;
    for (size_t i = 0; i < shown.size();) {
        if (shown.compare(i, 3, "\u2026") == 0) {
            pattern += ".*";
            i += 3;
            continue;
        }
        const char c = shown[i++];
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return std::regex_match(line, std::regex(pattern));
}

TEST(ReadmeProcess, EveryCommandItShowsWorksAsShown) {
    const std::vector<Example> examples = Examples(ReadText(Source / "README.md"));
    ASSERT_GE(examples.size(), 6u);
    for (const Example& e : examples) {
        SCOPED_TRACE(e.line);
        const process_test::ScratchDirectory scratch("readme");
        process_test::Launch launch;
        launch.directory = scratch.Path();
        launch.arguments = e.arguments;
        // Here there is no one to watch: no display, and the show's own time, unless the command
        // says otherwise.
        launch.environment = {"QUORVANE_DISPLAY=none", "QUORVANE_CLOCK=virtual"};
        launch.environment.insert(launch.environment.end(), e.environment.begin(),
                                  e.environment.end());
        launch.errorsWithOutput = true;
        launch.timeLimit = std::chrono::seconds(process_test::Sanitized ? 300 : 120);
        const process_test::Outcome run = process_test::RunToEnd(launch);
        EXPECT_EQ(run.status, e.status) << run.output;
        // The lines shown, in their order, among what it wrote.
        const std::vector<std::string> out = run.Lines();
        size_t at = 0;
        for (const std::string& shown : e.shown) {
            while (at < out.size() && !Matches(shown, out[at])) ++at;
            EXPECT_LT(at, out.size()) << "not written: " << shown << "\n" << run.output;
            if (at < out.size()) ++at;
        }
        // A recording it shows is made.
        for (const std::string& v : e.environment)
            if (v.starts_with("QUORVANE_RECORD=")) {
                const fs::path made = scratch / v.substr(16);
                EXPECT_TRUE(fs::is_regular_file(made) || fs::is_regular_file(made / "audio.wav"))
                    << made;
            }
    }
}

// --help's lines of a part: from its heading to the next blank line.
std::vector<std::string> HelpPart(const std::string& help, const std::string& heading) {
    std::vector<std::string> part;
    bool in = false;
    for (const std::string& line : Lines(help)) {
        if (line.starts_with(heading)) {
            in = true;
            continue;
        }
        if (in && line.empty()) break;
        if (in) part.push_back(line);
    }
    return part;
}

// The first cells of the rows of the README's table whose heading row starts with `heading`.
std::vector<std::string> TableColumn(const std::string& readme, const std::string& heading) {
    std::vector<std::string> cells;
    bool in = false;
    for (const std::string& line : Lines(readme)) {
        if (line.starts_with("| " + heading)) {
            in = true;
            continue;
        }
        if (!in) continue;
        if (!line.starts_with("|")) break;
        if (line.starts_with("|---")) continue;
        std::string cell = line.substr(1, line.find('|', 1) - 1);
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        cell.erase(std::remove(cell.begin(), cell.end(), '`'), cell.end());
        cells.push_back(cell);
    }
    return cells;
}

std::set<std::string> Matching(const std::string& text, const std::string& expression) {
    std::set<std::string> found;
    const std::regex re(expression);
    for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m)
        found.insert((*m)[1].str());
    return found;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The statuses a list names: each number, and 128 + n as itself.
std::set<std::string> Statuses(const std::string& text) {
    std::set<std::string> statuses;
    std::string rest = text;
    if (rest.find("128") != std::string::npos) statuses.insert("128 + n");
    rest = std::regex_replace(rest, std::regex(R"(128 *\+ *\S*n\S*)"), "");
    for (const std::string& n : Matching(rest, R"(\b(\d+)\b)")) statuses.insert(n);
    return statuses;
}

TEST(ReadmeProcess, ItsListsAndTheManualPagesAreTheProgramsOwn) {
    process_test::Launch launch;
    launch.arguments = {"--help"};
    const process_test::Outcome help = process_test::RunToEnd(launch);
    ASSERT_EQ(help.status, 0);
    const std::string readme = ReadText(Source / "README.md");
    const std::string manual = ReadText(Source / "docs/quorvane.6");

    // The settings.
    const std::set<std::string> settings =
        Matching(Joined(HelpPart(help.output, "Settings in the environment:")),
                 R"(\n? *(QUORVANE_[A-Z]+) )");
    ASSERT_GE(settings.size(), 8u) << help.output;
    const std::vector<std::string> readmeSettings = TableColumn(readme, "variable");
    EXPECT_EQ(std::set<std::string>(readmeSettings.begin(), readmeSettings.end()), settings);
    const std::string ownSettings =
        manual.substr(manual.find(".SS The program's own settings"),
                      manual.find(".SH KEYS") - manual.find(".SS The program's own settings"));
    EXPECT_EQ(Matching(ownSettings, R"(\.TP\n\.B (QUORVANE_[A-Z]+))"), settings);

    // The player's keys, as --help lists them: the README's table says the same.
    std::vector<std::string> keys;
    for (const std::string& line : Lines(help.output)) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(  (\S.*?\S|\S)  +(\S.*))")) &&
            help.output.find("never reach the show:\n") < help.output.find(line) &&
            help.output.find(line) < help.output.find("Exit statuses:"))
            keys.push_back(m[1].str() + " | " + m[2].str());
    }
    ASSERT_EQ(keys.size(), 8u) << help.output;
    std::vector<std::string> readmeKeys;
    for (const std::string& line : Lines(readme)) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(\| (.+?) \| (.+?) \|)")))
            readmeKeys.push_back(m[1].str() + " | " + m[2].str());
    }
    for (const std::string& key : keys)
        EXPECT_NE(std::find(readmeKeys.begin(), readmeKeys.end(), key), readmeKeys.end()) << key;
    const std::vector<std::string> readmeKeyTable = TableColumn(readme, "the player's keys");
    EXPECT_EQ(readmeKeyTable.size(), keys.size());

    // The exit statuses.
    std::string helpStatuses;  // the first column of the part
    for (const std::string& line : HelpPart(help.output, "Exit statuses:"))
        if (std::smatch m; std::regex_search(line, m, std::regex(R"(^  (\S.*?)  )")))
            helpStatuses += m[1].str() + "\n";
    const std::set<std::string> statuses = Statuses(helpStatuses);
    EXPECT_EQ(statuses, (std::set<std::string>{"0", "1", "2", "3", "5", "100", "64", "128 + n"}));
    std::string readmeStatuses;
    for (const std::string& cell : TableColumn(readme, "status")) readmeStatuses += cell + "\n";
    EXPECT_EQ(Statuses(readmeStatuses), statuses);
    const size_t exit = manual.find(".SH EXIT STATUS");
    const std::string manualExit = manual.substr(exit, manual.find(".SH FILES") - exit);
    std::string manualStatuses;
    for (const std::string& n : Matching(manualExit, R"(\.TP\n(\.BR? [^\n]*))"))
        manualStatuses += n + "\n";
    EXPECT_EQ(Statuses(manualStatuses), statuses);
}

}  // namespace
