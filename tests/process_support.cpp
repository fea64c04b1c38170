/*
 * Runs a program under fork and exec with its streams on pipes or a pseudo-terminal, and gathers
 * its output, exit and timing for a test. The constructor starts the child; after that nothing
 * happens in the background, since bytes move and the child is reaped only while Pump runs.
 * WaitFor, Finish, Type and Drain all turn on Pump, which appends to one shared outcome. Finish
 * then drains the streams and fills in how the child ended. The display helpers and the frame
 * buffer reader are built on the same class.
 */
#include "process_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace process_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Variables that change what the program or its libraries do; a test that wants one says so.
constexpr const char* DroppedNames[] = {"DISPLAY",  "WAYLAND_DISPLAY", "ULTRASND", "BLASTER",
                                        "QXPLAYER", "TYMPA",           "TERM",     "COLORTERM"};
constexpr const char* DroppedPrefixes[] = {"QUORVANE_", "SDL_"};

// How long the last of the output may take to arrive once the child has ended: only a process
// it left behind, holding its streams, makes it wait this long.
constexpr auto DrainLimit = std::chrono::seconds(5);

// Without an '=' find gives npos, so the whole entry is the name; that is how a bare NAME works in
// Apply.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Old entries of the name go first, so a name never appears twice: with A=1 and B=2, the setting
// A=3 leaves B=2, A=3, and a bare A leaves only B=2. "A=" sets an empty value and does not unset.
void Apply(std::vector<std::string>& env, const std::string& setting) {
    const std::string name = NameOf(setting);
    std::erase_if(env, [&](const std::string& e) { return NameOf(e) == name; });
    if (setting.find('=') != std::string::npos) env.push_back(setting);
}

std::vector<std::string> Environment(const Launch& launch, bool terminal) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = NameOf(entry);
        bool drop = false;
        for (const char* d : DroppedNames) drop = drop || name == d;
        // rfind from position 0 can match only at the start, so this is a prefix test.
        for (const char* p : DroppedPrefixes) drop = drop || name.rfind(p, 0) == 0;
        if (!drop) env.push_back(entry);
    }
    // Pushed directly, as this name and TERM were dropped by the loop above and cannot be there
    // twice. LC_ALL is not dropped, so it goes through Apply.
    env.push_back("SDL_AUDIODRIVER=dummy");
    if (terminal) {
        env.push_back("TERM=xterm");
        // A UTF-8 terminal, as the tests read it, whatever locale they run in: the program writes
        // a terminal in the locale's characters.
        Apply(env, "LC_ALL=C.UTF-8");
    }
    // Last, so that the test's own settings win over the defaults above.
    for (const std::string& setting : launch.environment) Apply(env, setting);
    return env;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool SameMode(const termios& a, const termios& b) {
    // Field by field, because the structure may hold padding and line speeds that say nothing
    // about the mode.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void Fail(const char* what) {
    // Taken before the first write, which may itself change errno.
    const char* reason = std::strerror(errno);
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, what, std::strlen(what));
    n = write(STDERR_FILENO, ": ", 2);
    n = write(STDERR_FILENO, reason, std::strlen(reason));
    n = write(STDERR_FILENO, "\n", 1);
    // _exit and not exit: the child holds a copy of the test's stdio buffers and exit handlers,
    // which must not run twice. The test sees status 127.
    _exit(127);
}

}  // namespace

fs::path Program() { return fs::path(QUORVANE_BUILD_DIR) / "quorvane"; }

fs::path FindCommand(const std::string& name) {
    const auto runnable = [](const fs::path& p) {
        std::error_code ec;
        // Directories often carry the execute permission too, so access alone would accept them.
        return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) return runnable(name) ? fs::path(name) : fs::path();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t from = 0;
    // The bound is inclusive so that an empty last entry counts, and an empty entry means the
    // current directory: "/a:" tries /a, then ".". An unset or empty PATH tries "." once.
    while (from <= dirs.size()) {
        size_t end = dirs.find(':', from);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate =
            fs::path(end > from ? dirs.substr(from, end - from) : ".") / name;
        if (runnable(candidate)) return candidate;
        from = end + 1;
    }
    return {};
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    // "a\r\n\nb" gives "a", "" and "b". A final line feed adds no empty line, as from then equals
    // the size; empty text gives no lines.
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

std::vector<std::string> Outcome::Lines() const { return SplitLines(output); }

Child::Child(const Launch& launch) : launch_(launch) {
    const bool terminal = launch.input == Input::Terminal || launch.outputOnTerminal;
    // Environment and arguments are built before the fork, so the child need not allocate. The
    // pointer arrays below point into these strings, which must stay unchanged until execve.
    const std::vector<std::string> env = Environment(launch, terminal);
    std::vector<std::string> argv = {launch.program.string()};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> cEnv, cArgv;
    for (const std::string& e : env) cEnv.push_back(const_cast<char*>(e.c_str()));
    for (const std::string& a : argv) cArgv.push_back(const_cast<char*>(a.c_str()));
    cEnv.push_back(nullptr);
    cArgv.push_back(nullptr);
    const std::string directory = launch.directory.string();
    const bool dropUser = launch.asOrdinaryUser && geteuid() == 0;

    // The child's ends: [0] what it reads, [1] what it writes. Every descriptor is close-on-exec;
    // the child's standard streams are copies made by dup2, which are not.
    int slave = -1, output[2] = {-1, -1}, errors[2] = {-1, -1}, input[2] = {-1, -1};
    if (terminal) {
        winsize size{launch.terminalRows, launch.terminalColumns, launch.terminalPixelWidth,
                     launch.terminalPixelHeight};
        if (openpty(&terminal_, &slave, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "no terminal for the child: " << std::strerror(errno);
            // Marked as ended with pid_ still -1, so Finish neither waits nor reads a status and
            // the destructor kills nothing.
            ended_ = true;
            return;
        }
        fcntl(terminal_, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        // Recorded before the child can change it; Finish compares the terminal with this copy.
        tcgetattr(slave, &terminalMode_);
        terminalOpen_ = true;
    }
    const auto makePipe = [](int ends[2]) {
        if (pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe: " << std::strerror(errno);
    };
    if (!launch.outputOnTerminal) makePipe(output);
    if (!launch.errorsWithOutput) makePipe(errors);
    if (launch.input == Input::Pipe) makePipe(input);

    // Taken before the fork, so the measured time and the limit both include starting up.
    started_ = Clock::now();
    deadline_ = started_ + launch.timeLimit;
    pid_ = fork();
    if (pid_ == 0) {
        // Signals as a fresh program has them, whatever the test process did with them.
        sigset_t none;
        sigemptyset(&none);
        // A blocked mask and ignored signals survive execve, so they are reset here; otherwise a
        // child could be deaf to the signals a test sends it.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD})
            sigaction(sig, &defaults, nullptr);
        if (terminal) {
            // Only a session leader without a terminal can take one as its controlling terminal,
            // so this comes before TIOCSCTTY. It also makes the child's pid its process group,
            // which Kill relies on.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            // The flag belongs to the open terminal, not to the descriptor, so the copies made by
            // dup2 below share it.
            if (launch.terminalNonBlocking)
                fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
        }
        int in = -1;
        switch (launch.input) {
            case Input::Null: in = open("/dev/null", O_RDONLY); break;
            case Input::Pipe: in = input[0]; break;
            case Input::Terminal: in = slave; break;
        }
        if (in < 0 || dup2(in, STDIN_FILENO) < 0) Fail("standard input");
        if (dup2(launch.outputOnTerminal ? slave : output[1], STDOUT_FILENO) < 0)
            Fail("standard output");
        // Must follow the standard output step, since errorsWithOutput copies whatever descriptor
        // 1 is by now. From here on, Fail's message reaches the test as the child's own error
        // output.
        if (dup2(launch.errorsWithOutput ? STDOUT_FILENO : errors[1], STDERR_FILENO) < 0)
            Fail("standard error");
        if (!directory.empty() && chdir(directory.c_str()) != 0) Fail(directory.c_str());
        // The user goes last: once it is given up, the process may no longer change its groups.
        if (dropUser && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            Fail("an ordinary user");
        // No PATH search is made, and a relative program path is resolved from the directory just
        // entered. execve returns only on failure.
        execve(cArgv[0], cArgv.data(), cEnv.data());
        Fail(cArgv[0]);
    }
    // The parent must let go of the child's ends. While it held a writing end, the pipe would
    // never reach end of file and Drain would run to its limit.
    for (int fd : {slave, output[1], errors[1], input[0]})
        if (fd >= 0) close(fd);
    output_ = output[0];
    errors_ = errors[0];
    input_ = input[1];
    // Pump reads each stream until it would block; on a blocking descriptor that last read would
    // hang the test.
    for (int fd : {terminal_, output_, errors_, input_})
        if (fd >= 0) SetNonBlocking(fd);
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot start " << launch.program << ": " << std::strerror(errno);
        ended_ = true;
    }
    // With nothing to write, closing now gives the child end of file at once.
    if (input_ >= 0 && launch.inputText.empty()) {
        close(input_);
        input_ = -1;
    }
}

Child::~Child() {
    if (!ended_) Kill();
    for (int fd : {terminal_, output_, errors_, input_})
        if (fd >= 0) close(fd);
}

double Child::Seconds() const {
    return std::chrono::duration<double>(Clock::now() - started_).count();
}

void Child::Type(std::string_view bytes) {
    // A terminal also exists when only the output is on one, so the input kind is checked as well.
    if (terminal_ < 0 || launch_.input != Input::Terminal) {
        ADD_FAILURE() << "typing at a child that reads no terminal";
        return;
    }
    while (!bytes.empty()) {
        const ssize_t n = write(terminal_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
        } else if (n < 0 && errno == EAGAIN) {
            Pump(5);  // the child reads no more until its output is taken
        } else {
            return;  // the child has gone
        }
    }
}

void Child::Signal(int signal) {
    // Once the child is reaped its pid may belong to another process.
    if (!ended_) kill(pid_, signal);
}

// Waits for any stream to be ready, empties them all, feeds the input, then checks for the end.
bool Child::Pump(int waitMilliseconds) {
    pollfd fds[4];
    int count = 0;
    // An unread terminal is left to fill, so the child meets a full one; what it holds is read
    // after the end.
    const bool readTerminal = terminalOpen_ && (!launch_.terminalUnread || ended_);
    if (readTerminal) fds[count++] = {terminal_, POLLIN, 0};
    if (output_ >= 0) fds[count++] = {output_, POLLIN, 0};
    if (errors_ >= 0) fds[count++] = {errors_, POLLIN, 0};
    if (input_ >= 0) fds[count++] = {input_, POLLOUT, 0};
    if (count > 0) {
        poll(fds, nfds_t(count), waitMilliseconds);
    } else if (waitMilliseconds > 0) {
        // With no stream left this is just a sleep, which keeps the callers' loops from spinning.
        poll(nullptr, 0, waitMilliseconds);
    }
    // Everything each stream holds now. A stream is done at its end: end of file on a pipe,
    // EIO on the terminal once no process holds its other side.
    const auto take = [](int& fd, std::string* into) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                // A null target still empties the terminal, so echoed input cannot fill it up.
                if (into) into->append(buffer, size_t(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
            return false;
        }
    };
    // The terminal's end only clears the flag and leaves the descriptor open, as Finish still
    // reads the mode through it.
    if (readTerminal)
        terminalOpen_ = take(terminal_, launch_.outputOnTerminal ? &outcome_.output : nullptr);
    if (output_ >= 0 && !take(output_, &outcome_.output)) {
        close(output_);
        output_ = -1;
    }
    if (errors_ >= 0 && !take(errors_, &outcome_.errors)) {
        close(errors_);
        errors_ = -1;
    }
    if (input_ >= 0) {
        const std::string& text = launch_.inputText;
        // A pipe may take only part: of 100000 bytes, a first write of 65536 leaves 34464 for
        // later rounds. Closing after the last byte is what shows the child the end of its input.
        const ssize_t n = write(input_, text.data() + inputWritten_, text.size() - inputWritten_);
        if (n > 0) inputWritten_ += size_t(n);
        if ((n < 0 && errno != EAGAIN) || inputWritten_ == text.size()) {
            close(input_);
            input_ = -1;
        }
    }
    // Checked after the reading, so output written just before the end may still be waiting; Drain
    // collects it.
    if (!ended_ && waitpid(pid_, &rawStatus_, WNOHANG) == pid_) {
        ended_ = reaped_ = true;
        outcome_.seconds = Seconds();
    }
    return !ended_;
}

void Child::Kill() {
    // kill with pid -1 would signal every process the test may reach.
    if (pid_ <= 0) return;
    // On a terminal the child leads a session of its own: end the whole of it.
    if (terminal_ >= 0) kill(-pid_, SIGKILL);
    // Needed without a terminal, and also when the child has not yet reached setsid and has no
    // group of its own.
    kill(pid_, SIGKILL);
    reaped_ = waitpid(pid_, &rawStatus_, 0) == pid_;
    ended_ = true;
    outcome_.seconds = Seconds();
}

void Child::Drain() {
    const auto limit = Clock::now() + DrainLimit;
    while ((terminalOpen_ || output_ >= 0 || errors_ >= 0) && Clock::now() < limit) Pump(20);
}

// The test gets the whole output so far, not just the new part. It is asked before any reading and
// once more when the child ends, since the last round may have brought the awaited text.
bool Child::WaitFor(const std::function<bool(const std::string& output)>& done) {
    while (!done(outcome_.output)) {
        if (!Pump(10)) return done(outcome_.output);
        if (Clock::now() > deadline_) {
            ADD_FAILURE() << launch_.program << " gave no awaited output within "
                          << launch_.timeLimit.count() << " s: killed";
            outcome_.timedOut = true;
            Kill();
            return false;
        }
    }
    return true;
}

Outcome Child::Finish() {
    // The limit counts from the start of the child, not from this call. Kill sets ended_, which
    // ends the loop.
    while (!ended_ && Pump(10)) {
        if (launch_.drive) launch_.drive(*this);
        if (Clock::now() > deadline_) {
            ADD_FAILURE() << launch_.program << " did not end within " << launch_.timeLimit.count()
                          << " s: killed";
            outcome_.timedOut = true;
            Kill();
        }
    }
    Drain();
    // An exit with 3 gives status 3 and signal 0; death by SIGKILL gives status -1 and signal 9. A
    // child that never started keeps the defaults.
    if (reaped_ && WIFEXITED(rawStatus_)) outcome_.status = WEXITSTATUS(rawStatus_);
    if (reaped_ && WIFSIGNALED(rawStatus_)) outcome_.signal = WTERMSIG(rawStatus_);
    if (terminal_ >= 0) {
        // The master side reads the mode of the terminal the child had.
        termios after{};
        outcome_.terminalRestored =
            tcgetattr(terminal_, &after) == 0 && SameMode(terminalMode_, after);
    }
    return outcome_;
}

Outcome RunToEnd(const Launch& launch) { return Child(launch).Finish(); }

// On false, width and height may already have been overwritten, so the screen is of use only after
// true.
bool ReadScreen(const fs::path& file, Screen& screen) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto field = [&](size_t i) {
        const uint8_t* p = bytes.data() + 4 * i;
        // Fields are four bytes, highest first, on any host: 00 00 05 00 is 1280.
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    // A file that cannot be opened gives no bytes and ends here. The last field used, number 19,
    // takes bytes 76 to 79.
    if (bytes.size() < 100) return false;
    const uint32_t headerSize = field(0), byteOrder = field(7), bitsPerPixel = field(11);
    const uint32_t bytesPerLine = field(12), colours = field(19);
    screen.width = int(field(4));
    screen.height = int(field(5));
    // Pixels follow the header and a colour table of 12 bytes an entry: a 160-byte header with 256
    // colours puts them at 3232.
    const size_t start = headerSize + size_t(colours) * 12;
    if (bitsPerPixel != 32 || bytes.size() < start + size_t(bytesPerLine) * size_t(screen.height))
        return false;
    screen.pixels.resize(size_t(screen.width) * size_t(screen.height));
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) {
            // Rows are bytesPerLine apart in the file, which may be more than four times the
            // width; in pixels they are packed.
            const uint8_t* p = bytes.data() + start + size_t(y) * bytesPerLine + size_t(x) * 4;
            // Both orders give the same value: 33 22 11 00 with order 0, and 00 11 22 33
            // otherwise, are 0x112233. The fourth byte is ignored.
            const uint32_t v = byteOrder == 0
                                   ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                   : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16;
            screen.pixels[size_t(y) * size_t(screen.width) + size_t(x)] = v;
        }
    return true;
}

std::unique_ptr<Child> StartDisplay(const fs::path& xvfb, const fs::path& frames,
                                    const std::string& screen, std::string& variable) {
    Launch server;
    server.program = xvfb;
    server.arguments = {"-displayfd", "1", "-nolisten", "tcp",    "-br",
                        "-screen",    "0", screen,      "-fbdir", frames.string()};
    // Checked only inside WaitFor and Finish, so here it bounds the wait for the display's number.
    server.timeLimit = std::chrono::seconds(300);
    auto display = std::make_unique<Child>(server);
    // The line feed shows that the number is complete; its first digits alone might name another
    // display.
    if (!display->WaitFor([](const std::string& out) { return out.find('\n') != out.npos; }))
        return nullptr;
    // "99\n" becomes DISPLAY=:99. The caller must keep the returned child, as destroying it kills
    // the server.
    variable = "DISPLAY=:" + SplitLines(display->Output()).front();
    return display;
}

bool PressInWindow(const fs::path& xdotool, const std::string& displayVariable,
                   const std::string& key) {
    Launch press;
    press.program = xdotool;
    // The anchors keep out windows whose title merely contains the name; %@ stands for every
    // window the search found.
    press.arguments = {"search", "--name", "^Quorvane$", "key", "--window", "%@", key};
    // DISPLAY is dropped from the inherited environment, so it has to be given here.
    press.environment = {displayVariable};
    press.timeLimit = std::chrono::seconds(20);
    return RunToEnd(press).status == 0;
}

ScratchDirectory::ScratchDirectory(const std::string& name)
    : path_(fs::temp_directory_path() / ("quorvane-" + name + "-" + std::to_string(getpid()))) {
    // Clears what an earlier process with the same pid may have left. Two objects of one name in
    // the same process would share the path, and the second would empty the first.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ec;
    // The error code form reports a failure without throwing, which a destructor must not do.
    fs::remove_all(path_, ec);
}

}  // namespace process_test
