// The installed program: `cmake --install` into a scratch prefix, and the Debian package that
// cpack builds, each started from somewhere else with nothing beside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path BuildDir = QUORVANE_BUILD_DIR;

struct Result {
    int status = -1;  // exit status, or -1 when the command did not exit
    std::vector<std::string> lines;
};

// Runs a command with its standard output and error together.
Result RunCommand(const std::string& command, const std::vector<std::string>& arguments,
                  const fs::path& directory = {}) {
    process_test::Launch launch;
    launch.program = process_test::FindCommand(command);
    launch.arguments = arguments;
    launch.directory = directory;
    launch.errorsWithOutput = true;
    launch.timeLimit = std::chrono::seconds(300);
    const process_test::Outcome run = process_test::RunToEnd(launch);
    return {run.status, run.Lines()};
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

bool HaveCommand(const char* name) { return !process_test::FindCommand(name).empty(); }

// A scratch directory of the test's own, gone afterwards.
class Install : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quorvane-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "elsewhere");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Starts an installed program from an empty directory, with no display, on the virtual clock
    // and with a card given, so that nothing waits for a person.
    Result RunShow(const fs::path& program) {
        process_test::Launch launch;
        launch.program = program;
        launch.directory = dir / "elsewhere";
        launch.environment = process_test::Unattended;
        launch.errorsWithOutput = true;
        const process_test::Outcome run = process_test::RunToEnd(launch);
        return {run.status, run.Lines()};
    }

    fs::path dir;
};

// Every file the install puts down, relative to the prefix.
const std::vector<std::string> InstalledFiles = {
    "bin/quorvane",
    "share/quorvane/quorvane.dat",
    "share/quorvane/Quorvane.tmc",
    "share/man/man6/quorvane.6.gz",
    "share/applications/quorvane.desktop",
    "share/icons/hicolor/128x128/apps/quorvane.png",
    "share/pixmaps/quorvane.png",
    "share/doc/quorvane/README.md",
    "share/doc/quorvane/copyright",
    "share/doc/quorvane/changelog.gz",
};

const std::string ClosingLine = "\u25A0 Closing QX Sound System  2.00 \u25A0";

void ExpectWholeShow(const Result& show) {
    EXPECT_EQ(show.status, 0) << Joined(show.lines);
    ASSERT_FALSE(show.lines.empty());
    EXPECT_EQ(show.lines.back(), ClosingLine) << Joined(show.lines);
}

TEST_F(Install, InstallRunsTheShowFromItsPrefix) {
    const fs::path prefix = dir / "prefix";
    const Result install = RunCommand(
        "cmake", {"--install", BuildDir.string(), "--strip", "--prefix", prefix.string()});
    ASSERT_EQ(install.status, 0) << Joined(install.lines);
    for (const std::string& file : InstalledFiles)
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    // Every picture the installed README shows lies where its link points.
    std::ifstream readme(prefix / "share/doc/quorvane/README.md");
    const std::regex picture(R"(!\[[^\]]*\]\(([^)]+)\))");
    size_t pictures = 0;
    for (std::string line; std::getline(readme, line);)
        for (std::sregex_iterator m(line.begin(), line.end(), picture), end; m != end;
             ++m, ++pictures)
            EXPECT_TRUE(fs::is_regular_file(prefix / "share/doc/quorvane" / (*m)[1].str()))
                << (*m)[1].str();
    EXPECT_GT(pictures, 0u);
    EXPECT_NE(fs::status(prefix / "bin/quorvane").permissions() & fs::perms::others_exec,
              fs::perms::none);
    EXPECT_LT(fs::file_size(prefix / "bin/quorvane"), fs::file_size(BuildDir / "quorvane") / 2);
    EXPECT_EQ(fs::file_size(prefix / "share/quorvane/Quorvane.tmc"),
              fs::file_size(BuildDir / "Quorvane.tmc"));

    // The program is found by the menu through these two names, and the icon through its file.
    std::map<std::string, std::string> entry;
    std::ifstream desktop(prefix / "share/applications/quorvane.desktop");
    for (std::string line; std::getline(desktop, line) && line != "[Desktop Action sound-setup]";)
        if (const auto eq = line.find('='); eq != std::string::npos)
            entry[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Exec"], "env ULTRASND=none quorvane");
    EXPECT_EQ(entry["Icon"], "quorvane");
    EXPECT_EQ(entry["Terminal"], "false");

    // A 128 x 128 PNG, as the directory it sits in says.
    std::ifstream icon(prefix / "share/icons/hicolor/128x128/apps/quorvane.png", std::ios::binary);
    std::vector<unsigned char> head(24);
    icon.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    ASSERT_TRUE(icon.good());
    const std::vector<unsigned char> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), head.begin()));
    EXPECT_EQ(std::string(head.begin() + 12, head.begin() + 16), "IHDR");
    const std::vector<unsigned char> size128 = {0, 0, 0, 128, 0, 0, 0, 128};
    EXPECT_TRUE(std::equal(size128.begin(), size128.end(), head.begin() + 16));

    // The manual page as installed renders without a single complaint from the formatter.
    if (HaveCommand("man")) {
        process_test::Launch man;
        man.program = process_test::FindCommand("man");
        man.arguments = {"--warnings", "-l", (prefix / "share/man/man6/quorvane.6.gz").string()};
        man.environment = {"MANWIDTH=80"};
        const process_test::Outcome page = process_test::RunToEnd(man);
        EXPECT_EQ(page.status, 0);
        EXPECT_TRUE(page.errors.empty()) << page.errors;
    }

    ExpectWholeShow(RunShow(prefix / "bin/quorvane"));
}

TEST_F(Install, DebianPackageHoldsTheFilesAndRunsTheShow) {
    if (!HaveCommand("cpack") || !HaveCommand("dpkg-deb")) GTEST_SKIP() << "no cpack or dpkg-deb";
    const fs::path out = dir / "package";
    const Result pack = RunCommand("cpack", {"-G", "DEB", "-B", out.string()}, BuildDir);
    ASSERT_EQ(pack.status, 0) << Joined(pack.lines);
    std::vector<fs::path> debs;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".deb") debs.push_back(e.path());
    ASSERT_EQ(debs.size(), 1u) << Joined(pack.lines);
    const fs::path deb = debs.front();
    EXPECT_EQ(deb.filename().string().rfind("quorvane_", 0), 0u) << deb;

    // Contents: every installed file under /usr (the program in games/, as Debian keeps it), and
    // nothing outside it.
    const Result list = RunCommand("dpkg-deb", {"-c", deb.string()});
    ASSERT_EQ(list.status, 0) << Joined(list.lines);
    std::vector<std::string> paths;
    for (const std::string& line : list.lines) {
        const auto at = line.find(" ./");
        if (at != std::string::npos) paths.push_back(line.substr(at + 1));
    }
    for (std::string file : InstalledFiles) {
        if (file == "bin/quorvane") file = "games/quorvane";
        EXPECT_NE(std::find(paths.begin(), paths.end(), "./usr/" + file), paths.end()) << file;
    }
    for (const std::string& p : paths) EXPECT_TRUE(p == "./" || p.rfind("./usr/", 0) == 0) << p;

    // Control fields.
    const auto fieldLines = [&](const std::string& name) {
        return RunCommand("dpkg-deb", {"-f", deb.string(), name}).lines;
    };
    const auto field = [&](const std::string& name) {
        const std::vector<std::string> lines = fieldLines(name);
        return lines.empty() ? std::string() : lines.front();
    };
    EXPECT_EQ(field("Package"), "quorvane");
    EXPECT_EQ(field("Section"), "games");
    EXPECT_EQ(field("Recommends"), "ffmpeg");
    EXPECT_NE(field("Maintainer"), "");
    // A summary line, then the long description, each of its lines indented by one blank.
    const std::vector<std::string> description = fieldLines("Description");
    ASSERT_GE(description.size(), 2u);
    EXPECT_FALSE(description.front().empty());
    for (size_t i = 1; i < description.size(); ++i) {
        EXPECT_EQ(description[i].rfind(' ', 0), 0u) << description[i];
        EXPECT_EQ(description[i].find(';'), std::string::npos) << description[i];
    }
    // The C++ runtime is no dependency where the program carries it (all but the sanitizer build).
    const std::string depends = field("Depends");
    for (const char* package : {"libc6", "libsdl2-2.0-0", "libxmp4", "libchafa0"})
        EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;

    // Unpacked as it would be under /, the program finds its data in the package's share/.
    const fs::path root = dir / "root";
    const Result unpack = RunCommand("dpkg-deb", {"-x", deb.string(), root.string()});
    ASSERT_EQ(unpack.status, 0) << Joined(unpack.lines);
    ExpectWholeShow(RunShow(root / "usr/games/quorvane"));

    // Debian's package checker reports no error and no warning; what it is told to pass over is
    // in data/lintian-overrides, each with its reason.
    if (!HaveCommand("lintian")) GTEST_SKIP() << "no lintian: the package is not checked";
    const Result lint = RunCommand("lintian", {"--fail-on", "error,warning", deb.string()});
    EXPECT_EQ(lint.status, 0) << Joined(lint.lines);
    for (const std::string& line : lint.lines)
        EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
}

}  // namespace
