#pragma once
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What the native run needs of the operating system, said once for each system it runs on
// (src/host/posix/, src/host/windows/). The file system's part is host/files.h, a child
// process's host/child.h.
namespace host::platform {

// Standard input, output or error that is closed is opened on the null device, before anything
// else is opened: otherwise the next file opened would take its number and the console text
// would land in it. (Windows: standard output and error are also made binary, so that a log
// holds the Linux build's bytes, and a console shows them as UTF-8 until the program ends.)
void KeepStandardDescriptorsOpen();

bool OutputIsTerminal();  // standard output
bool ErrorIsTerminal();   // standard error
// Standard output is a terminal that takes the screen (not one that takes no escape sequences,
// TERM=dumb): not a log.
bool OutputIsScreen();
// The width of the terminal standard error goes to, in columns; 0 where it does not say.
int ErrorColumns();

// The process environment, in UTF-8: every variable as "NAME=value", and one variable's value.
std::vector<std::string> EnvironmentEntries();
std::optional<std::string> EnvironmentVariable(const std::string& name);

// The character set of the user's locale as nl_langinfo(CODESET) names it ("UTF-8",
// "ISO-8859-1"), empty for a locale that is not installed. Windows: the console is switched to
// UTF-8 for the run, and so is every narrow string of the program's.
std::string LocaleCodeset();
// What each byte from 80h reads as in the single-byte set `codeset`, 0 for one that reads as
// nothing alone; false when the system does not know the set.
bool SingleByteCharacters(const std::string& codeset, std::array<char32_t, 128>& characters);

// A window needs a display server that DISPLAY or WAYLAND_DISPLAY names (X11, Wayland; not so on
// Windows, whose desktop is always there).
bool WindowNeedsDisplayServer();
// Whether a graphics card may draw for this user (a DRM render node, NVIDIA's device; on Windows,
// Direct3D, always).
bool GraphicsDevicePresent();
// The window is open (main thread). Windows: a console window that was made for the program alone
// as it started (from Explorer) is let go, as nothing would be shown in it.
void WindowOpened();

// The directory the program's own executable lies in; empty when it cannot be found.
std::string ProgramDirectory();

// The real clock's sleep: until the moment, as soon after it as the machine allows.
void SleepPrecisely(std::chrono::steady_clock::time_point deadline);

// Starts `body` on a thread that leaves the signals to the main thread (so that a signal never
// interrupts the show's own waits), as do the threads it starts in turn (the audio device's).
std::thread StartProgramThread(std::function<void()> body);

}  // namespace host::platform
