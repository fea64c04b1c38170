// What a newcomer types first: --help, -h and --version answer on standard output and end,
// before any setting is read and with nothing started; any other first parameter is still the
// show's, which does not read it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;

// The program with `arguments` in an empty `directory` (no data files), with settings that would
// each show if anything were started: a display that is not there, a recording, and a display
// setting that does not read.
process_test::Outcome RunIn(const process_test::ScratchDirectory& directory,
                            const std::vector<std::string>& arguments) {
    process_test::Launch launch;
    launch.arguments = arguments;
    launch.directory = directory.Path();
    launch.environment = {"DISPLAY=:4242", "QUORVANE_RECORD=rec", "QUORVANE_DISPLAY=sometimes",
                          "ULTRASND=220,1,1,5,5"};
    launch.timeLimit = std::chrono::seconds(30);
    return process_test::RunToEnd(launch);
}

// The version string of a library as the dynamic linker finds it for any program here.
std::string RunningVersion(const char* library, const std::function<std::string(void*)>& read) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return {};
    const std::string version = read(handle);
    dlclose(handle);
    return version;
}

TEST(FirstContact, HelpShowsTheUsageAndStartsNothing) {
    const process_test::ScratchDirectory scratch("contact");
    for (const char* parameter : {"--help", "-h"}) {
        SCOPED_TRACE(parameter);
        const process_test::Outcome o = RunIn(scratch, {parameter});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.errors, "");
        const std::vector<std::string> lines = o.Lines();
        ASSERT_GT(lines.size(), 20u);
        EXPECT_EQ(lines[0].rfind("Usage: quorvane", 0), 0u) << lines[0];
        // Every sound option on a line of its own, every setting, and the manual page.
        for (const char* option : {"-sN", "-pPORT", "-iIRQ", "-dDMA", "-cTYPE", "-mRATE", "-oMODES",
                                   "-aLEVEL", "-e ", "-t ", "-g ", "-u ", "-x ", "-b "}) {
            int found = 0;
            for (const std::string& l : lines) found += l.rfind(std::string("  ") + option, 0) == 0;
            EXPECT_EQ(found, 1) << option;
        }
        for (const char* setting :
             {"QXPLAYER", "TYMPA", "ULTRASND", "BLASTER", "QUORVANE_DISPLAY", "QUORVANE_CLOCK",
              "QUORVANE_RECORD", "QUORVANE_SEED", "QUORVANE_KEYS"})
            EXPECT_NE(o.output.find(std::string("  ") + setting + " "), std::string::npos)
                << setting;
        EXPECT_NE(o.output.find("man quorvane"), std::string::npos);
        for (const std::string& l : lines) EXPECT_LE(l.size(), 80u) << l;
        EXPECT_FALSE(fs::exists(scratch / "rec")) << "a recording was started";
    }
}

TEST(FirstContact, VersionNamesTheLibrariesItRunsWith) {
    const process_test::ScratchDirectory scratch("contact");
    const std::string xmp = RunningVersion("libxmp.so.4", [](void* h) {
        const auto* version = static_cast<const char* const*>(dlsym(h, "xmp_version"));
        return version ? std::string(*version) : std::string();
    });
    const std::string sdl = RunningVersion("libSDL2-2.0.so.0", [](void* h) {
        struct Version {
            uint8_t major, minor, patch;
        } v{};
        const auto get = reinterpret_cast<void (*)(Version*)>(dlsym(h, "SDL_GetVersion"));
        if (!get) return std::string();
        get(&v);
        return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
               std::to_string(v.patch);
    });
    ASSERT_FALSE(xmp.empty());
    ASSERT_FALSE(sdl.empty());
    const process_test::Outcome o = RunIn(scratch, {"--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(o.Lines(),
              (std::vector<std::string>{"quorvane 1.0.0", "libxmp " + xmp, "SDL " + sdl}));
    EXPECT_FALSE(fs::exists(scratch / "rec"));
}

// Not on its own, or not one of the three: the first parameter is not read, and the show starts
// (here it ends at once on the setting that does not read).
TEST(FirstContact, AnyOtherFirstParameterIsStillNotRead) {
    const process_test::ScratchDirectory scratch("contact");
    const std::vector<std::vector<std::string>> commandLines = {
        {"--help", "x"},           {"x", "--help"}, {"--HELP"}, {"-help"},
        {"--version", "x", "-s5"}, {"help"},        {"-H"},     {""}};
    for (const std::vector<std::string>& arguments : commandLines) {
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        const process_test::Outcome o = RunIn(scratch, arguments);
        EXPECT_EQ(o.status, 64);
        EXPECT_EQ(o.output, "");
        EXPECT_EQ(o.errors.rfind("QUORVANE_DISPLAY takes", 0), 0u) << o.errors;
    }
}

}  // namespace
