#pragma once
// Starting the program, or another program, as a child process of a test. The child gets a
// clean environment stated here plus the test's own variables, its arguments exactly as given
// (no shell reads them), standard input from /dev/null, a pipe or a terminal, and a time limit:
// past it the child is killed and the test fails, rather than hanging. What it wrote on standard
// output and standard error comes back with how it ended.
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace process_test {

// Whether the tests (and so the program beside them) were built with AddressSanitizer, which
// makes everything several times slower.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool Sanitized = true;
#elif defined(__has_feature)
inline constexpr bool Sanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool Sanitized = false;
#endif

// build/quorvane.
std::filesystem::path Program();

// Where a command lies on the PATH, or an empty path when it is not installed.
std::filesystem::path FindCommand(const std::string& name);

// A show that nothing waits on a person for: no window, the virtual clock, an UltraSound given
// (so no setup screens).
inline const std::vector<std::string> Unattended = {
    "QUORVANE_DISPLAY=none", "QUORVANE_CLOCK=virtual", "ULTRASND=220,1,1,5,5"};
// Those settings, then `more`.
inline std::vector<std::string> UnattendedWith(const std::vector<std::string>& more) {
    std::vector<std::string> settings = Unattended;
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
}

enum class Input { Null, Pipe, Terminal };

class Child;

struct Launch {
    std::filesystem::path program = Program();
    std::vector<std::string> arguments;
    // Applied in order over the clean environment: NAME=value sets a variable, a bare NAME
    // unsets one. The clean environment is the test's own without anything the program or its
    // libraries read (DISPLAY, WAYLAND_DISPLAY, ULTRASND, BLASTER, QXPLAYER, TYMPA, TERM,
    // COLORTERM, every QUORVANE_ and SDL_ variable), and with SDL_AUDIODRIVER=dummy, and
    // TERM=xterm and LC_ALL=C.UTF-8 when the child has a terminal.
    std::vector<std::string> environment;
    std::filesystem::path directory;  // where it starts; empty: where the test runs
    Input input = Input::Null;
    std::string inputText;                // with Input::Pipe: written, then the pipe is closed
    bool outputOnTerminal = false;        // standard output on an 80 x 25 terminal of its own
    unsigned short terminalColumns = 80;  // that terminal's width
    unsigned short terminalRows = 25;     // and height
    // The window's size in pixels as the kernel reports it (0: not known, as on most terminals).
    unsigned short terminalPixelWidth = 0, terminalPixelHeight = 0;
    // A terminal that never reads what the child writes while it runs (the rest is read at the
    // end), and one whose descriptor the child is handed non-blocking.
    bool terminalUnread = false;
    bool terminalNonBlocking = false;
    bool errorsWithOutput = false;  // standard error into the same stream as standard output
    bool asOrdinaryUser = false;    // when the test runs as root, the child runs as nobody
    std::chrono::seconds timeLimit{60};
    // Called over and over while the child runs, to type at it or signal it.
    std::function<void(Child& child)> drive;
};

struct Outcome {
    int status = -1;  // the exit status, or -1 when it did not exit
    int signal = 0;   // the signal that ended it, or 0
    bool timedOut = false;
    double seconds = 0;
    std::string output;            // standard output: on a terminal, all that the terminal was sent
    std::string errors;            // standard error, unless it went with the output
    bool terminalRestored = true;  // the terminal's mode at the end is the one it started with
    std::vector<std::string> Lines() const;  // the output's lines, as SplitLines gives them
};

// One string a line: the line feed ends a line (the last may lack it), a carriage return before it
// is dropped.
std::vector<std::string> SplitLines(const std::string& text);

// A child that runs while the test goes on (a display server, or the program being driven).
// The destructor kills it if it still runs.
class Child {
  public:
    explicit Child(const Launch& launch);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    double Seconds() const;
    pid_t Pid() const { return pid_; }
    // What it wrote on standard output (or its terminal) so far.
    const std::string& Output() const { return outcome_.output; }
    // Bytes typed at its terminal.
    void Type(std::string_view bytes);
    void Signal(int signal);
    // Reads what it writes until `done` holds for the output, it ends, or the time limit; says
    // whether `done` held.
    bool WaitFor(const std::function<bool(const std::string& output)>& done);
    // Waits for the end, calling the launch's drive meanwhile, reads the last of its output and
    // says how it ended.
    Outcome Finish();

  private:
    bool Pump(int waitMilliseconds);  // one round of reading; false once the child has ended
    void Drain();
    void Kill();

    Launch launch_;
    Outcome outcome_;
    pid_t pid_ = -1;
    bool ended_ = false;   // reaped, or never started
    bool reaped_ = false;  // rawStatus_ says how it ended
    int rawStatus_ = 0;
    int terminal_ = -1, output_ = -1, errors_ = -1, input_ = -1;
    bool terminalOpen_ = false;  // the far side still open: more may come
    termios terminalMode_{};
    size_t inputWritten_ = 0;
    std::chrono::steady_clock::time_point started_, deadline_;
};

// Starts the launch and waits for its end.
Outcome RunToEnd(const Launch& launch);

// A directory of the test's own, named by `name` and the process, empty when made and removed
// with all it holds at the end.
class ScratchDirectory {
  public:
    explicit ScratchDirectory(const std::string& name);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The screen as Xvfb keeps it in its frame buffer file (the X window dump layout).
struct Screen {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB
};
bool ReadScreen(const std::filesystem::path& file, Screen& screen);

// A display server of the test's own: Xvfb on a free display that it picks and names on its
// standard output, keeping its screen in `frames`/Xvfb_screen0; `variable` gets DISPLAY=:n. Null
// when it did not start.
std::unique_ptr<Child> StartDisplay(const std::filesystem::path& xvfb,
                                    const std::filesystem::path& frames, const std::string& screen,
                                    std::string& variable);

// Types a key (an X key name: "p", "F12", "question") into the show's window through the display
// server's test extension.
bool PressInWindow(const std::filesystem::path& xdotool, const std::string& displayVariable,
                   const std::string& key);

}  // namespace process_test
