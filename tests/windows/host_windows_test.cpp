// The Windows host's own pieces (src/host/windows/), run under Wine here.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/files.h"
#include "host/windows/console.h"
#include "host/windows/control.h"
#include "host/windows/environment.h"
#include "host/windows/paths.h"
#include "host/windows/process.h"
#include "host/windows/sleep.h"
#include "host/windows/text.h"

namespace {

using namespace std::chrono_literals;
using host::windows::ChildProcess;

// No separator is lost or doubled here: ProgramDirectory gives its path without a trailing
// backslash, which a test below holds it to.
std::string ChildProgram() { return host::windows::ProgramDirectory() + "\\quorvane_child.exe"; }

// A lookup that fails for whatever reason counts as no file, and so does a folder of that name.
bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(host::windows::Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A folder of the test's own under the temporary folder, removed with what it holds.
struct ScratchFolder {
    // In UTF-8 and without a trailing backslash, so a backslash goes before each name added to it.
    std::string path;
    // The process id keeps two test programs running at once apart. Within one program the name is
    // the same each time, so only one ScratchFolder may live at a time.
    ScratchFolder() {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        path =
            host::windows::Narrow(temp) + "quorvane-test-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(host::windows::Widen(path).c_str(), nullptr);
    }
    // The overload with an error code is used because an exception leaving a destructor would end
    // the whole test program.
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(host::windows::Widen(path), ec);
    }
    // Gives back the full path in UTF-8. A name may lead through a subfolder, but that subfolder
    // must have been made first, since only the last level is created.
    std::string Make(const std::string& name, bool folder) const {
        const std::string full = path + "\\" + name;
        if (folder) {
            CreateDirectoryW(host::windows::Widen(full).c_str(), nullptr);
        } else {
            // The share mode of 0 shuts out other openings while the handle is open, so it is
            // closed at once; otherwise neither the code under test nor the destructor could get
            // at the file.
            HANDLE h = CreateFileW(host::windows::Widen(full).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, 0, nullptr);
            CloseHandle(h);
        }
        return full;
    }
};

// Writes all of `bytes` the way a recorder would: on through time-outs while the child reads on.
ChildProcess::WriteResult WriteAll(ChildProcess& child, int pipe,
                                   const std::vector<uint8_t>& bytes) {
    // A time-out may still have moved some bytes. Write reports them in n, and the next round
    // starts after them, so nothing is sent twice or skipped.
    size_t done = 0;
    // With 100 ms a round, a child that stops reading holds the test up for about 10 s and then
    // shows as TimedOut.
    for (int rounds = 0; rounds < 100; ++rounds) {
        size_t n = 0;
        const auto result = child.Write(pipe, bytes.data() + done, bytes.size() - done, 100ms, n);
        done += n;
        if (result != ChildProcess::WriteResult::TimedOut) return result;
    }
    return ChildProcess::WriteResult::TimedOut;
}

// 64-bit FNV-1a, which the child must compute in the same way for its printed lines to match. An
// empty input gives the starting value.
uint64_t Digest(const std::vector<uint8_t>& bytes) {
    uint64_t d = 0xcbf29ce484222325;
    for (const uint8_t b : bytes) d = (d ^ b) * 0x100000001b3;
    return d;
}

// The cast to uint8_t matters where char is signed: the byte C3 would otherwise widen to ffffffc3,
// and the three-character buffer would keep only "ff".
std::string Hex(const std::string& s) {
    std::string out;
    char two[3];
    for (const char c : s) {
        std::snprintf(two, sizeof two, "%02x", unsigned(uint8_t(c)));
        out += two;
    }
    return out;
}

TEST(WindowsText, ConvertsBothWaysAndMarksWhatIsNotText) {
    for (const std::string s : {"", "ffmpeg.exe", "C:\\Users\\J\xC3\xB6rg\\Downloads",
                                "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x8E\xB5 music"}) {
        SCOPED_TRACE(Hex(s));
        EXPECT_EQ(host::windows::Narrow(host::windows::Widen(s)), s);
    }
    EXPECT_EQ(host::windows::Widen("\xF0\x9F\x8E\xB5").size(), 2u);  // a surrogate pair
    // The literal is in two pieces because a hex escape takes in every hex digit after it, and "b"
    // is one.
    EXPECT_EQ(host::windows::Widen("a\xFF"
                                   "b"),
              L"a\uFFFDb");
    // A high surrogate with no low one after it has no UTF-8 form; the three bytes expected in its
    // place are U+FFFD, the replacement character.
    EXPECT_EQ(host::windows::Narrow(std::wstring{L'a', wchar_t(0xD800), L'b'}),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(WindowsEnvironment, ReadsVariablesInUtf8AndTellsEmptyFromUnset) {
    const std::string name = "QUORVANE_TEST_\xC3\x84";
    const std::string value = "wert \xC3\xB6 \xE6\x97\xA5";
    ASSERT_TRUE(SetEnvironmentVariableW(host::windows::Widen(name).c_str(),
                                        host::windows::Widen(value).c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUORVANE_TEST_EMPTY", L""));
    // A null value removes the variable, where the empty string above sets it to nothing. There
    // may be nothing to remove, so the result is not checked.
    SetEnvironmentVariableW(L"QUORVANE_TEST_UNSET", nullptr);

    EXPECT_EQ(host::windows::EnvironmentVariable(name), value);
    EXPECT_EQ(host::windows::EnvironmentVariable("QUORVANE_TEST_EMPTY"), std::string());
    EXPECT_EQ(host::windows::EnvironmentVariable("QUORVANE_TEST_UNSET"), std::nullopt);

    const auto entries = host::windows::EnvironmentEntries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), name + "=" + value), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "QUORVANE_TEST_EMPTY="), entries.end());
    // Windows keeps each drive's current folder in the environment block under names that begin
    // with "=", such as "=C:". Those are not variables and must be left out.
    for (const std::string& e : entries) EXPECT_NE(e.front(), '=') << e;
}

TEST(WindowsPaths, ProgramDirectoryHoldsTheProgramAndItsDataFiles) {
    const std::string dir = host::windows::ProgramDirectory();
    // Fatal, because back() on an empty string below would be undefined.
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '\\');
    EXPECT_TRUE(IsFile(dir + "\\quorvane_windows_tests.exe")) << dir;
    EXPECT_TRUE(IsFile(dir + "\\quorvane.dat")) << dir;
}

TEST(WindowsManifest, NarrowFunctionsTakeAndGiveUtf8) {
    // The narrow functions read and write names in the process's active code page, so the checks
    // after this one rest on it being UTF-8.
    EXPECT_EQ(GetACP(), UINT(CP_UTF8));
    // A file made through the wide functions opens through the C run-time's narrow ones, and the
    // folder's listing names it in UTF-8.
    const ScratchFolder scratch;
    const std::string name = "J\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC.dat";
    scratch.Make(name, false);
    std::FILE* f = std::fopen((scratch.path + "\\" + name).c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f) std::fclose(f);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((scratch.path + "\\*.dat").c_str(), &found);
    // Fatal, because FindFirstFileA fills in `found` only when it succeeds. The folder holds a
    // single .dat file, so the first hit is the one made above.
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::string(found.cFileName), name);
    FindClose(search);
}

TEST(WindowsSleep, NeverWakesBeforeItsDeadlineNorLongAfter) {
    using Clock = std::chrono::steady_clock;
    // For -5 ms and 0 ms the deadline has already come when SleepUntil is called, so only the
    // upper bound tells anything: the call must return and not wait on a negative or zero time.
    for (const auto wait : {-5ms, 0ms, 1ms, 3ms, 16ms, 40ms}) {
        SCOPED_TRACE(wait.count());
        const auto deadline = Clock::now() + wait;
        host::windows::SleepUntil(deadline);
        const auto woke = Clock::now();
        EXPECT_GE(woke, deadline);
        // Not a measure of precision: a sleep in the wrong unit, or one that waits for something
        // other than its timer, is off by far more.
        EXPECT_LT(woke - deadline, 500ms);
    }
}

TEST(WindowsConsole, OutputThatIsNoConsoleGetsPlainLines) {
    // The tests' output goes to ctest through a pipe.
    EXPECT_EQ(host::windows::OpenConsole(), host::windows::ConsoleKind::None);
    int columns = 0, rows = 0;
    EXPECT_FALSE(host::windows::ConsoleSize(columns, rows));
    // Called twice on purpose: restoring must do no harm when OpenConsole found no console, nor
    // when it is repeated.
    host::windows::RestoreConsole();
    host::windows::RestoreConsole();
}

TEST(WindowsControl, EventsEndTheProgramWithTheStatusOfTheirSignal) {
    using host::windows::ControlEvent;
    // The statuses follow the shell's rule of 128 plus the signal's number: 2 gives 130, 1 gives
    // 129 and 15 gives 143.
    EXPECT_EQ(host::windows::ExitStatusOf(ControlEvent::Interrupt), 130);  // SIGINT
    EXPECT_EQ(host::windows::ExitStatusOf(ControlEvent::Close), 129);      // SIGHUP
    EXPECT_EQ(host::windows::ExitStatusOf(ControlEvent::End), 143);        // SIGTERM
}

// Atomic because Windows calls a control handler on a thread of its own while the test's thread
// polls. It stands outside the test so that the handler's lambda can reach it without a capture.
std::atomic<int> interrupts{0};

TEST(WindowsControl, CtrlCIsAnInterruptAndTheProcessGoesOn) {
    host::windows::InstallControlHandler([](host::windows::ControlEvent e) {
        if (e == host::windows::ControlEvent::Interrupt) interrupts.fetch_add(1);
    });
    // Only where the tests run in a console (ctest gives them none). Wine sends no Ctrl-Break.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        // GTEST_SKIP returns from the test, so the handler has to be taken out before it.
        host::windows::RemoveControlHandler();
        GTEST_SKIP() << "no console to send Ctrl-C in";
    }
    // The event is delivered some time after GenerateConsoleCtrlEvent returns, hence the wait of
    // up to 200 times 10 ms, 2 s in all.
    for (int i = 0; i < 200 && interrupts.load() < 1; ++i) Sleep(10);
    host::windows::RemoveControlHandler();
    // Getting this far is half the test: without a handler that takes the event, Ctrl-C ends the
    // process.
    EXPECT_EQ(interrupts.load(), 1);
}

TEST(WindowsProcess, FindsAProgramOnlyInTheFoldersOfPath) {
    const ScratchFolder scratch;
    const std::string empty = scratch.Make("empty", true);
    const std::string spaced = scratch.Make("with space", true);
    const std::string found = scratch.Make("found", true);
    const std::string folderNamed = scratch.Make("folder", true);
    scratch.Make("folder\\ffmpeg.exe", true);
    scratch.Make("with space\\ffmpeg.exe", false);
    scratch.Make("found\\ffmpeg.exe", false);

    struct Case {
        std::string path, expected;
    };
    // Each path is searched from left to right and the first file wins. Empty entries are skipped,
    // quotes around an entry are taken off, and an entry's own trailing backslash is not doubled:
    // "found\" still gives "found\ffmpeg.exe".
    const Case cases[] = {
        {empty + ";" + found, found + "\\ffmpeg.exe"},
        {";;" + empty + ";;" + found + "\\;", found + "\\ffmpeg.exe"},
        {"\"" + spaced + "\";" + found, spaced + "\\ffmpeg.exe"},
        {folderNamed + ";" + found,
         found + "\\ffmpeg.exe"},  // a folder of that name is passed over
        {empty, ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(host::windows::FindOnPath("ffmpeg.exe", c.path), c.expected);
    }
    // The current folder is not searched.
    wchar_t previous[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, previous);
    // The folder moved into does hold an ffmpeg.exe, so a search that tried the current folder, as
    // Windows' own search does, would give a result here.
    SetCurrentDirectoryW(host::windows::Widen(found).c_str());
    EXPECT_EQ(host::windows::FindOnPath("ffmpeg.exe", empty), "");
    // Windows will not remove a folder that is a process's current one, so this must come before
    // `scratch` is destroyed.
    SetCurrentDirectoryW(previous);
}

TEST(WindowsProcess, TheChildReadsBackEveryArgumentAsGiven) {
    // Windows hands a process one command line, which the child's run-time splits again, and
    // backslashes are special only before a quote. Two backslashes and a quote inside an argument
    // must be sent as five backslashes and the quote, and backslashes at the end of a quoted
    // argument are doubled. The percent and caret cases would change only if a command shell stood
    // in between.
    const std::vector<std::string> given = {
        "plain",
        "",
        "two words",
        "tab\there",
        "quote\"inside",
        "\"quoted\"",
        "back\\slash",
        "trailing\\",
        "trailing two\\\\",
        "\\\"",
        "a\\\\\"b",
        "-i",
        "pipe:3",
        "file:C:\\Users\\J\xC3\xB6rg\\My Videos\\show.mp4",
        "%PATH%",
        "^&|<>",
        "\xE6\x97\xA5",
    };
    std::vector<std::string> arguments = {"quorvane_child", "args"};
    arguments.insert(arguments.end(), given.begin(), given.end());
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(ChildProgram(), arguments, 0, 0, error)) << error;
    // A value the child does not return, so the 0 expected below must have been put there by Wait.
    unsigned long status = 99;
    ASSERT_TRUE(child.Wait(10s, status));
    EXPECT_EQ(status, 0u);
    std::string expected;
    // One line for each argument, so an empty one shows as an empty line and cannot go missing
    // unseen.
    for (const std::string& a : given) expected += Hex(a) + "\n";
    EXPECT_EQ(child.Output(), expected);
}

TEST(WindowsProcess, PipesCarryEveryByteToTheChildsDescriptors) {
    // Every byte value, carriage returns and Ctrl-Z among them, which a text-mode pipe would
    // change.
    std::vector<uint8_t> video(3 * 1024 * 1024 + 17), audio(100'000);
    // The added i / 251 shifts the pattern as it goes on, so it does not simply repeat every 256
    // bytes, and a block lost or out of place changes the digest.
    for (size_t i = 0; i < video.size(); ++i) video[i] = uint8_t(i * 7 + i / 251);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(255 - i % 256);
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(ChildProgram(), {"quorvane_child", "read", "2"}, 2, 1 << 16, error))
        << error;
    EXPECT_EQ(WriteAll(child, 0, video), ChildProcess::WriteResult::Written);
    // The child is not told how many bytes to expect; the closed pipe is its end of file. Pipe 0
    // here is descriptor 3 in the child, and pipe 1 is descriptor 4.
    EXPECT_TRUE(child.CloseInput(0, 5s));
    EXPECT_EQ(WriteAll(child, 1, audio), ChildProcess::WriteResult::Written);
    EXPECT_TRUE(child.CloseInput(1, 5s));
    unsigned long status = 99;
    ASSERT_TRUE(child.Wait(10s, status));
    EXPECT_EQ(status, 0u);
    char expected[128];
    std::snprintf(expected, sizeof expected, "3 %zu %016llx\n4 %zu %016llx\n", video.size(),
                  static_cast<unsigned long long>(Digest(video)), audio.size(),
                  static_cast<unsigned long long>(Digest(audio)));
    EXPECT_EQ(child.Output(), expected);
}

TEST(WindowsProcess, AChildThatEndsClosesItsPipesAndLeavesItsStatus) {
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(ChildProgram(), {"quorvane_child", "exit", "7"}, 1, 1 << 16, error))
        << error;
    unsigned long status = 0;
    // Waiting first makes sure the child is gone before the write, so the result does not depend
    // on which of the two is faster.
    ASSERT_TRUE(child.Wait(10s, status));
    EXPECT_EQ(status, 7u);
    // Windows refuses the first write; Wine takes what fits in the pipe first.
    const std::vector<uint8_t> bytes(1024 * 1024, 1);
    size_t written = 0;
    EXPECT_EQ(child.Write(0, bytes.data(), bytes.size(), 1s, written),
              ChildProcess::WriteResult::Closed);
    // 1 MiB is far more than a pipe of 1 << 16 bytes takes in, so the count stays short whether or
    // not some bytes went in first.
    EXPECT_LT(written, bytes.size());
    EXPECT_FALSE(child.CloseInput(0, 1s));
}

TEST(WindowsProcess, AChildThatTakesNothingTimesOutAndCanBeEnded) {
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(ChildProgram(), {"quorvane_child", "hang"}, 1, 1 << 16, error))
        << error;
    const std::vector<uint8_t> bytes(4 * 1024 * 1024, 2);
    size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    // Nobody empties the pipe, so the 4 MiB can never all go in and Write must give up by its own
    // time limit. The 5 s below is a loose bound that leaves room for a slow machine.
    EXPECT_EQ(child.Write(0, bytes.data(), bytes.size(), 200ms, written),
              ChildProcess::WriteResult::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_LT(written, bytes.size());
    unsigned long status = 0;
    // A wait of 0 ms only asks: false means that the child is still running.
    EXPECT_FALSE(child.Wait(0ms, status));
    child.Kill();
    ASSERT_TRUE(child.Wait(5s, status));
    // The child never ends by itself, so this 1 is the status that Kill gave it.
    EXPECT_EQ(status, 1u);
    EXPECT_FALSE(child.CloseInput(0, 1s));
}

TEST(WindowsProcess, AProgramThatIsNotThereIsRefusedWithItsName) {
    ChildProcess child;
    std::string error;
    const std::string missing = host::windows::ProgramDirectory() + "\\no-such-program.exe";
    EXPECT_FALSE(child.Start(missing, {"no-such-program"}, 2, 1 << 16, error));
    EXPECT_NE(error.find("cannot start " + missing), std::string::npos) << error;
    unsigned long status = 0;
    // With no process started, Wait must answer false.
    EXPECT_FALSE(child.Wait(0ms, status));
}

// A recording's directory: locked for one run, held where it is while the run writes into it, a
// finished file put in the place of the one before.
TEST(WindowsFiles, ARecordingDirectoryIsLockedHeldInPlaceAndTakesItsFinishedFile) {
    const ScratchFolder scratch;
    const std::string frames = scratch.Make("Fr\xC3\xA4mes", true);
    namespace files = host::files;
    // Two openings of the same folder stand for two runs of the program, each asking for the lock.
    files::Directory run, other;
    int error = 0;
    ASSERT_TRUE(files::OpenDirectory(frames, run, error)) << error;
    ASSERT_TRUE(files::OpenDirectory(frames, other, error)) << error;
    EXPECT_EQ(files::LockDirectory(run), 0);
    EXPECT_EQ(files::LockDirectory(other), EWOULDBLOCK);
    EXPECT_TRUE(files::StillNamed(run));
    // Nobody moves it from under the run.
    EXPECT_FALSE(MoveFileW(host::windows::Widen(frames).c_str(),
                           host::windows::Widen(scratch.path + "\\moved").c_str()));

    // When the file cannot be opened it returns at once, leaving errno as OpenIn set it for the
    // EEXIST check below.
    const auto write = [&](const std::string& name, files::Opening how, const std::string& text) {
        const int fd = files::OpenIn(run, name, how);
        if (fd < 0) return false;
        const bool written = files::WriteAll(fd, text.data(), text.size()) == 0;
        // Close comes first in the condition so that the descriptor is closed even after a failed
        // write. One left open would get in the way of the rename.
        return files::Close(fd) == 0 && written;
    };
    ASSERT_TRUE(write("show.mp4", files::Opening::Replace, "old"));
    ASSERT_TRUE(write(".show.mp4.part", files::Opening::New, "new\n"));
    EXPECT_FALSE(write(".show.mp4.part", files::Opening::New, "again"));
    EXPECT_EQ(errno, EEXIST);
    // The target already exists and must be replaced; the C run-time's own rename on Windows
    // refuses that.
    EXPECT_EQ(files::RenameIn(run, ".show.mp4.part", "show.mp4"), 0);
    std::vector<std::string> names;
    ASSERT_TRUE(files::ListNames(run, names, error));
    EXPECT_EQ(names, std::vector<std::string>{"show.mp4"});
    // In binary: the line feed alone, as written.
    EXPECT_EQ(files::StatusOf(frames + "\\show.mp4").size, 4);

    // The lock goes with the directory.
    files::CloseDirectory(run);
    EXPECT_EQ(files::LockDirectory(other), 0);
    files::CloseDirectory(other);
}

TEST(WindowsFiles, AWriteAtAnOffsetLeavesTheFileWhereItWas) {
    const ScratchFolder scratch;
    namespace files = host::files;
    const std::string path = scratch.path + "\\audio.wav";
    const int fd = files::Open(path, files::Opening::Replace);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(files::WriteAll(fd, "abcdef", 6), 0);
    // Puts two bytes at offset 1, giving "aXYdef", and must leave the position at 6 so that "gh"
    // lands at the end. Were the position left at 3, "gh" would overwrite "de" and the file would
    // stay 6 bytes long.
    ASSERT_TRUE(files::WriteAt(fd, "XY", 2, 1));
    ASSERT_EQ(files::WriteAll(fd, "gh", 2), 0);
    ASSERT_EQ(files::Close(fd), 0);
    EXPECT_EQ(files::StatusOf(path).size, 8);
    const int again = files::Open(path, files::Opening::ReadWrite);
    ASSERT_GE(again, 0);
    // One byte more than is read, all zero, so the text is terminated for EXPECT_STREQ.
    char head[9] = {};
    EXPECT_EQ(files::ReadAt(again, head, 8, 0), 8);
    EXPECT_STREQ(head, "aXYdefgh");
    files::Close(again);
    const files::Status folder = files::StatusOf(scratch.path);
    EXPECT_TRUE(folder.exists && folder.directory && !folder.regular);
    EXPECT_EQ(files::StatusOf(scratch.path + "\\none").error, ENOENT);
}

// The single-byte sets by the names the C library gives them, through Windows' code pages.
TEST(WindowsCharacters, SingleByteSetsHaveTheirCharacters) {
    struct Case {
        const char* codeset;
        char32_t character;
        bool has;
    };
    // ANSI_X3.4-1968 is the C library's name for ASCII. The false cases matter as much as the true
    // ones: Windows' conversion can put a similar character in place of one the set lacks, and
    // that must not count as having it.
    const Case cases[] = {
        {"ISO-8859-1", U'\u00E9', true},  {"ISO-8859-1", U'\u2588', false},
        {"CP437", U'\u2588', true},       {"KOI8-R", U'\u0436', true},
        {"ANSI_X3.4-1968", U'\u00E9', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codeset);
        const host::Charset set = host::Charset::Named(c.codeset);
        EXPECT_FALSE(set.IsUtf8());
        EXPECT_EQ(set.Has(c.character), c.has);
    }
}

}  // namespace
