#include "host/run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "display/modex.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/text.h"

namespace {

// Built by hand, so the environment of the test run plays no part.
host::Settings PlainSettings() {
    host::Settings settings;
    settings.display = host::DisplayKind::None;
    settings.displayGiven = true;
    settings.clock = pc::ClockKind::Virtual;
    return settings;
}

// The blanks after the first line and the empty line below it are missing from the expected
// output: trailing blanks and blank rows at the end are dropped.
int TwoScreens() {
    pc::WriteLine("Loading the tunnel ...   ");
    pc::WriteLine("");
    display::InitModeX();  // the first screen is left for graphics: written out
    pc::DelayMilliseconds(100);
    pc::SetVideoMode(3);  // a graphics screen is left: nothing to write
    pc::WriteLine("Thanks for watching.");
    return 7;
}

TEST(HostRun, PlainOutputReadsLikeTheScreens) {
    pc::ResetMachine(pc::ClockKind::Virtual);
    testing::internal::CaptureStdout();
    const int code = host::Run(PlainSettings(), TwoScreens);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 7);
    EXPECT_EQ(out, "Loading the tunnel ...\nThanks for watching.\n");
}

// WaitForAKey takes no arguments, so each case passes its values through these.
int signalToSend = 0;
bool breakCheckOn = true;

int WaitForAKey() {
    pc::SetBreakCheck(breakCheckOn);
    pc::SetKeySourceOpen(true);  // keep ReadKey waiting for what the signal brings
    kill(getpid(), signalToSend);
    return pc::ReadKey();
}

// A signal that ends the program gives 128 plus its number: 143 for SIGTERM (15), 130 for SIGINT
// (2). With the break check off, Ctrl-C is an ordinary key, and ReadKey returns its character 3.
TEST(HostRun, SignalsEndTheProgramOrPressCtrlC) {
    struct Case {
        const char* name;
        int signal;
        bool breakCheck;
        int code;
    };
    constexpr Case cases[] = {
        {"SIGTERM", SIGTERM, true, 143},
        {"SIGTERM, break check off", SIGTERM, false, 143},
        {"SIGINT with the break check", SIGINT, true, 130},
        {"SIGINT as a key", SIGINT, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::ResetMachine(pc::ClockKind::Virtual);
        signalToSend = c.signal;
        breakCheckOn = c.breakCheck;
        testing::internal::CaptureStdout();
        EXPECT_EQ(host::Run(PlainSettings(), WaitForAKey), c.code);
        testing::internal::GetCapturedStdout();
    }
    // Run gave the signals back.
    struct sigaction action {};
    // Passing no new action only reads the current one.
    sigaction(SIGINT, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

// A program stuck where no quit can reach it (it never waits or polls again, as one held up in a
// sound device would be): the run ends without it, soon, in order and with the quit's status.
int StuckAfterSigterm() {
    pc::WriteLine("Stuck");
    kill(getpid(), SIGTERM);
    for (;;) pause();
}

TEST(HostRunDeathTest, AProgramThatNeverHearsTheQuitIsLeftAfterAMoment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pc::ResetMachine(pc::ClockKind::Virtual);
            host::Run(PlainSettings(), StuckAfterSigterm);  // leaves the process itself
        },
        testing::ExitedWithCode(143), "the show did not end when asked");
}

}  // namespace
