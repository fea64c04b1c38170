// The setup screens in the running program: asked for when ULTRASND is missing, driven by
// QUORVANE_KEYS in a log, and by key sequences on a terminal; a run with no key source never
// waits on them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

namespace fs = std::filesystem;

class SoundConfigureProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(process_test::Program())) GTEST_SKIP() << "the program is not built";
        scratch = fs::temp_directory_path() /
                  ("quorvane-configure-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override {
        if (!scratch.empty()) fs::remove_all(scratch);
    }
    fs::path scratch;
};

// ---- In a log, keys from QUORVANE_KEYS ----

// No display, the virtual clock and no card given: the screens come up.
process_test::Outcome RunLogged(const fs::path& scratch, const std::vector<std::string>& settings) {
    process_test::Launch launch;
    launch.directory = scratch;
    launch.environment = {"QUORVANE_DISPLAY=none", "QUORVANE_CLOCK=virtual"};
    launch.environment.insert(launch.environment.end(), settings.begin(), settings.end());
    return process_test::RunToEnd(launch);
}

TEST_F(SoundConfigureProcess, LogShowsTheLastScreenBeforeTheBanner) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> shown;  // in this order, before the banner
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"no keys: Esc on the card screen",
         {},
         {"TYMPA Sound System v1.20b configuration", "Select Sound Card", "No Sound",
          "Use arrows to select, Enter to confirm or Esc to cancel"},
         {"Select Sound Card I/O"}},
        {"a Sound Blaster through to its modes",
         {"QUORVANE_KEYS=0.7:enter,0.8:down,0.8:down,0.8:down,0.8:down,0.8:down,0.8:enter,"
          "0.9:2,0.9:a,0.9:0,1:enter,1.1:enter,1.2:enter,1.3:enter"},
         {"Select output mode", "8-bit mono", "16-bit stereo"},
         {"Select Sound Card "}},
        {"CONFIG with an UltraSound: two modes",
         {"ULTRASND=220,1,1,5,5", "QXPLAYER=config", "QUORVANE_KEYS=0.7:enter,0.8:enter,0.9:esc"},
         {"Select output mode", "16-bit mono", "16-bit stereo"},
         {"8-bit"}},
        {"UltraSound set: no screens", {"ULTRASND=220,1,1,5,5"}, {}, {"configuration"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const process_test::Outcome r = RunLogged(scratch, c.environment);
        EXPECT_EQ(r.status, 0);
        const std::string& text = r.output;
        const size_t banner = text.find("Initialiting QX Sound System 2.00");
        ASSERT_NE(banner, std::string::npos) << text;
        size_t at = 0;
        for (const std::string& s : c.shown) {
            at = text.find(s, at);
            EXPECT_LT(at, banner) << s;
            if (at == std::string::npos) break;
        }
        for (const std::string& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << s;
        EXPECT_NE(text.find("Closing QX Sound System  2.00"), std::string::npos);
    }
}

// ---- On a terminal ----

// The program on a terminal as its standard output, and as its standard input unless that is
// /dev/null. `step` is called with all output so far and may answer with bytes to type.
template <typename Step>
process_test::Outcome RunOnTerminal(const fs::path& scratch, bool inputFromTerminal, Step step) {
    process_test::Launch launch;
    launch.directory = scratch;
    launch.environment = {"QUORVANE_DISPLAY=terminal", "QUORVANE_CLOCK=virtual"};
    launch.outputOnTerminal = true;
    launch.input = inputFromTerminal ? process_test::Input::Terminal : process_test::Input::Null;
    launch.drive = [&](process_test::Child& child) {
        const std::string typed = step(child.Output());
        if (!typed.empty()) child.Type(typed);
    };
    return process_test::RunToEnd(launch);
}

// Standard input at its end: every read gets Esc, so the screens and the closing key read pass
// and the show ends by itself (on the virtual clock too fast for the screens to be drawn).
TEST_F(SoundConfigureProcess, TerminalAtEndOfInputNeverWaits) {
    const process_test::Outcome r =
        RunOnTerminal(scratch, false, [](const std::string&) { return ""; });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("Closing QX Sound System  2.00"), std::string::npos);
}

// Arrows, Enter, typed text and a lone Esc from the terminal, answered screen by screen; the
// cursor shows in the entry box only.
TEST_F(SoundConfigureProcess, TerminalKeysDriveTheScreens) {
    struct Answer {
        const char* waitFor;
        const char* type;
    };
    constexpr Answer answers[] = {
        {"Select Sound Card", "\r"},
        {"Select Sound Card I/O Port Address", "\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r"},
        {"(in HEXADECIMAL)",
         "2a0\x7f"
         "0\r"},
        {"Select Sound Card IRQ Number", "\x1b[A\r"},
        {"Select Sound Card DMA Channel Number", "\x1b"},  // a lone Esc ends the screens
    };
    size_t next = 0, searchFrom = 0;
    auto lastAnswer = std::chrono::steady_clock::now();
    const process_test::Outcome r =
        RunOnTerminal(scratch, true, [&](const std::string& out) -> std::string {
            const auto now = std::chrono::steady_clock::now();
            if (next < std::size(answers)) {
                const size_t at = out.find(answers[next].waitFor, searchFrom);
                if (at == std::string::npos || now - lastAnswer < std::chrono::milliseconds(100))
                    return "";
                searchFrom = at + 1;
                lastAnswer = now;
                return answers[next++].type;
            }
            // Then the show: a key now and then ends the main run and the closing key read.
            if (now - lastAnswer < std::chrono::milliseconds(300)) return "";
            lastAnswer = now;
            return " ";
        });
    EXPECT_EQ(next, std::size(answers));
    EXPECT_EQ(r.status, 0);
    // The cursor: hidden on the lists, shown once the box is up, hidden again by the next list.
    const std::string& out = r.output;
    const size_t frame = out.find("TYMPA Sound System v1.20b configuration");
    const size_t box = out.find("(in HEXADECIMAL)");
    const size_t dma = out.find("Select Sound Card DMA Channel Number");
    ASSERT_LT(frame, box);
    ASSERT_LT(box, dma);
    EXPECT_EQ(out.substr(frame, box - frame).find("\x1b[?25h"), std::string::npos);
    const size_t shown = out.find("\x1b[?25h", box);
    EXPECT_LT(shown, dma);
    EXPECT_LT(out.find("\x1b[?25l", shown), dma);
}

}  // namespace
