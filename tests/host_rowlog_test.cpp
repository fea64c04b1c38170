// The row log: read from QUORVANE_ROWLOG, a line for each position query with the monotonic
// clock, and the rest of what the kit tells handed on to the observer behind it.
#include "host/rowlog.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/settings.h"

namespace {

namespace fs = std::filesystem;

// The process id in the name keeps test runs that overlap from sharing a directory. What an
// earlier run left under the same name is removed first, so the caller gets a directory that
// exists and is empty, and removes it when done.
fs::path Scratch(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("quorvane-rowlog-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A file that holds anything is refused, so that a slip of the name never costs a file (the
// show's own module among them).
TEST(HostRowLog, TheSettingNamesAFileToWriteThatHoldsNothing) {
    const fs::path dir = Scratch("setting");
    { std::ofstream(dir / "quorvane.dat") << "a module"; }
    { std::ofstream(dir / "empty.txt"); }
    // The cases below keep bare pointers into these strings and into dir, so all three have to be
    // named objects that outlive the array.
    const std::string module = (dir / "quorvane.dat").string();
    const std::string empty = (dir / "empty.txt").string();
    struct Case {
        // Null stands for a variable that is not set, "" for one that is set but empty; both must
        // leave the log off without an error.
        const char* value;
        std::string rowLog;  // empty: not set, or refused with `error`
        std::string error;
    };
    const Case cases[] = {
        {nullptr, "", ""},
        {"", "", ""},
        {"rows.txt", "rows.txt", ""},
        {"/no/such/dir/rows.txt", "/no/such/dir/rows.txt", ""},  // refused when opened
        {empty.c_str(), empty, ""},
        {dir.c_str(), "",
         "QUORVANE_ROWLOG takes the name of a file to write, not the directory \"" +
             dir.string() + "\""},
        {module.c_str(), "",
         "QUORVANE_ROWLOG takes the name of a new or empty file, not \"" + module +
             "\", which holds 8 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        host::Settings s;
        std::string error;
        // The display is not under test here; two probes that say no keep a window and a terminal
        // out of it.
        const host::DisplayProbes probes{[] { return false; }, [] { return false; }};
        const bool read = host::ReadSettings(
            [&](const std::string& name) -> std::optional<std::string> {
                // Every other variable reads as unset, so an error can come from the row log's
                // value alone.
                if (name == "QUORVANE_ROWLOG" && c.value) return c.value;
                return std::nullopt;
            },
            probes, s, error);
        // Success and message are tied together: the read succeeds exactly when no error text is
        // expected, and a refused name must not stay behind in rowLog.
        EXPECT_EQ(read, c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s.rowLog, read ? c.rowLog : "");
    }
    fs::remove_all(dir);
}

// A file that came to hold something after the settings were read is still not written over.
TEST(HostRowLog, OpeningLeavesAFileThatHoldsSomethingAsItWas) {
    const fs::path dir = Scratch("open");
    { std::ofstream(dir / "rows.txt") << "kept"; }
    std::string error;
    // Open is called directly, without ReadSettings before it, so the refusal has to come from
    // Open's own look at the file.
    EXPECT_FALSE(host::rowlog::Open((dir / "rows.txt").string(), error));
    EXPECT_EQ(error, "quorvane: the row log " + (dir / "rows.txt").string() +
                         " is not empty; it was left as it was");
    std::ifstream in(dir / "rows.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
    fs::remove_all(dir);
}

// Each call is kept as a line of text with its arguments, so one comparison of vectors checks the
// calls, their values and their order.
struct Told {
    std::vector<std::string> calls;
};
// Lambdas at namespace scope cannot capture, so what they record has to live here. It outlasts a
// test and is cleared before use.
Told told;

const kit::MixObserver Behind{
    .OutputOpened =
        [](int rate, int channels) {
            told.calls.push_back("opened " + std::to_string(rate) + " " + std::to_string(channels));
        },
    .StreamStarted = [](int64_t) { told.calls.push_back("started"); },
    .Mixed =
        [](int64_t, int64_t frame, const int16_t*, size_t count, int, int) {
            // Frame and count are the arguments written down: the call below with frame 512 and 4
            // samples becomes "mixed 512 4". The clock value, samples, rate and channels are not
            // compared.
            told.calls.push_back("mixed " + std::to_string(frame) + " " + std::to_string(count));
        },
    .StreamStopped = [] { told.calls.push_back("stopped"); },
    .PositionReported =
        [](uint16_t position, uint16_t row) {
            told.calls.push_back("reported " + std::to_string(position) + " " +
                                 std::to_string(row));
        },
};

int64_t Monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before the multiplication, so that the product is worked out in 64
    // bits whatever the size of time_t: 5 s and 250 ns give 5'000'000'250.
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

TEST(HostRowLog, WritesEachQueryAndHandsEverythingOn) {
    const fs::path dir = Scratch("lines");
    std::string error;
    ASSERT_TRUE(host::rowlog::Open((dir / "rows.txt").string(), error)) << error;
    told.calls.clear();
    const kit::MixObserver* log = host::rowlog::Observer(&Behind);
    // This reading and the one after the last call enclose the time stamps that the log writes
    // between them.
    const int64_t before = Monotonic();
    log->OutputOpened(22050, 1);
    log->StreamStarted(0);
    const int16_t samples[4] = {};
    log->Mixed(0, 512, samples, 4, 22050, 1);
    log->PositionReported(0, 0);
    log->PositionReported(4, 63);
    log->StreamStopped();
    const int64_t after = Monotonic();
    // The log is closed before the file is read back, so that the check sees all that was written.
    ASSERT_TRUE(host::rowlog::Close(error)) << error;

    EXPECT_EQ(told.calls, (std::vector<std::string>{"opened 22050 1", "started", "mixed 512 4",
                                                    "reported 0 0", "reported 4 63", "stopped"}));
    std::ifstream in(dir / "rows.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Six calls leave four lines: the output, the stream and the two queries. Mixed and
    // StreamStopped are handed on but write no line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "# output 22050 1");
    EXPECT_EQ(lines[1], "# stream");
    int64_t previous = before;
    // Each stamp is held against the one before, starting from the reading taken ahead of the
    // calls. Equal stamps pass, as two readings of the clock may give the same value.
    for (size_t i = 2; i < 4; ++i) {
        std::istringstream fields(lines[i]);
        long long at = 0;
        // No expected field is 99, so a line that ends early cannot pass for position 0, row 0.
        unsigned position = 99, row = 99;
        fields >> at >> position >> row;
        EXPECT_GE(at, previous);
        EXPECT_LE(at, after);
        previous = at;
        EXPECT_EQ(position, i == 2 ? 0u : 4u);
        EXPECT_EQ(row, i == 2 ? 0u : 63u);
    }
    // Without an observer behind it, the log alone.
    ASSERT_TRUE(host::rowlog::Open((dir / "alone.txt").string(), error)) << error;
    // Nothing is read back from this file: the calls must get through with a null observer behind
    // them, and Close must succeed.
    host::rowlog::Observer(nullptr)->PositionReported(1, 2);
    host::rowlog::Observer(nullptr)->StreamStopped();
    ASSERT_TRUE(host::rowlog::Close(error)) << error;
    fs::remove_all(dir);
}

}  // namespace
