#include "host/run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/keys.h"
#include "host/plain/console.h"
#include "host/record/record.h"
#include "host/rowlog.h"
#include "host/sdl/audio.h"
#include "host/sdl/window.h"
#include "host/session.h"
#include "host/start.h"
#include "host/terminal/detect.h"
#include "host/terminal/terminal.h"
#include "host/usage.h"
#include "kit/output.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/text.h"

namespace host {

namespace {

// Written by signal handlers and the program thread, read by the main thread.
std::atomic<bool> programEnded{false};
std::atomic<int> pendingInterrupts{0};
std::atomic<int> pendingQuitCode{-1};
std::atomic<bool> pendingResize{false};
std::atomic<bool> pendingStop{false};
std::atomic<bool> pendingContinue{false};
int wakePipe[2] = {-1, -1};
int quitRequests = 0;  // main thread
void (*suspendHook)() = nullptr;
void (*resumeHook)() = nullptr;

// The terminal to restore on a fault.
std::atomic<bool> restoreArmed{false};
int restoreInput = -1, restoreOutput = -1;
termios restoreMode{};

void Wake() {
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);
    }
}

// Signal handlers have C linkage; declared first, as every function with linkage is.
extern "C" void OnSignal(int sig);
extern "C" void OnFatalSignal(int sig);

extern "C" void OnSignal(int sig) {
    const int savedErrno = errno;
    switch (sig) {
        case SIGINT: pendingInterrupts.fetch_add(1); break;
        case SIGWINCH: pendingResize.store(true); break;
        case SIGTSTP: pendingStop.store(true); break;
        case SIGCONT: pendingContinue.store(true); break;
        // Any other signal that would end the process ends the program, as its default would
        // have, but in order: the shell sees the signal's own status.
        default: pendingQuitCode.store(128 + sig); break;
    }
    Wake();
    errno = savedErrno;
}

extern "C" void OnFatalSignal(int sig) {
    session::RestoreTerminalNow();
    raise(sig);  // the handler was reset to the default: this ends the process as it would have
}

// The signals the main thread answers: Ctrl-C, a resize, a stop and a continue, and every one
// whose default action ends the process and that is no fault of the program's.
const std::vector<int>& HandledSignals() {
    static const std::vector<int> signals = [] {
        std::vector<int> s = {SIGINT,  SIGTERM, SIGHUP,    SIGWINCH, SIGTSTP, SIGCONT,
                              SIGUSR1, SIGUSR2, SIGALRM,   SIGXCPU,  SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGPWR,  SIGSTKFLT, SIGIO};
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) s.push_back(sig);
        return s;
    }();
    return signals;
}
// Faults: the terminal is put back and the signal takes its course.
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};

struct SavedActions {
    std::vector<struct sigaction> handled;
    struct sigaction pipe;
};

void InstallHandlers(SavedActions& saved) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    saved.handled.resize(HandledSignals().size());
    for (size_t i = 0; i < HandledSignals().size(); ++i)
        sigaction(HandledSignals()[i], &action, &saved.handled[i]);
    // A log piped into a pager that quits must not kill the show: writes just fail.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved.pipe);
}

void RestoreHandlers(const SavedActions& saved) {
    for (size_t i = 0; i < HandledSignals().size(); ++i)
        sigaction(HandledSignals()[i], &saved.handled[i], nullptr);
    sigaction(SIGPIPE, &saved.pipe, nullptr);
}

// SIGTSTP: the process stops as the signal's default would stop it, with the terminal given
// back before and taken again after.
void StopTheProcess() {
    if (suspendHook) suspendHook();
    struct sigaction stop {};
    struct sigaction ours {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &ours);
    raise(SIGTSTP);  // returns once the process is continued
    sigaction(SIGTSTP, &ours, nullptr);
    pendingContinue.store(false);
    if (resumeHook) resumeHook();
}

// What the program thread left.
struct ProgramResult {
    int code = 0;
    std::string line;   // a ProgramExit line that the program did not write itself
    std::string error;  // an exception that should never have reached here
};

void RunProgram(int (*program)(), ProgramResult& result) {
    try {
        result.code = program();
    } catch (const pc::ProgramExit& e) {
        result.code = e.code;
        result.line = e.line;
    } catch (const std::exception& e) {
        result.code = 255;
        result.error = std::string("quorvane: internal error: ") + e.what();
    } catch (...) {
        result.code = 255;
        result.error = "quorvane: internal error";
    }
    programEnded.store(true);
    Wake();
}

// The program thread and what it starts (the audio device's threads) leave the signals to the
// main thread, so that a signal never interrupts the show's own waits.
std::thread StartProgramThread(int (*program)(), ProgramResult& result) {
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : HandledSignals()) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::thread thread(RunProgram, program, std::ref(result));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}

// Without a window or terminal: the main thread only answers signals until the program ends.
void WaitWithoutDisplay() {
    while (!programEnded.load()) {
        pollfd fd{session::WakeDescriptor(), POLLIN, 0};
        poll(&fd, 1, 200);
        session::ServiceRequests();
    }
}

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

// The real clock's sleep: to the absolute moment (no drift from the time it takes to get here)
// with the least timer slack the kernel grants, so a retrace is served as soon after its moment
// as the machine allows. steady_clock is CLOCK_MONOTONIC here.
void SleepPrecisely(std::chrono::steady_clock::time_point deadline) {
    static thread_local const bool slackSet = prctl(PR_SET_TIMERSLACK, 1UL) == 0;
    (void)slackSet;
    const int64_t at =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    timespec when{};
    when.tv_sec = time_t(at / pc::NanosPerSecond);
    when.tv_nsec = long(at % pc::NanosPerSecond);
    // An interrupted sleep just goes round once more.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {}
}

// With standard input, output or error closed, the next file opened (the wake pipe, audio.wav)
// would take its number and the console text would land in it: each one closed is opened on
// /dev/null before anything else.
void KeepStandardDescriptorsOpen() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open by now, so this takes the number of the closed one.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace

namespace session {

bool ProgramEnded() { return programEnded.load(); }
int WakeDescriptor() { return wakePipe[0]; }

void ServiceRequests() {
    char drain[64];
    while (read(wakePipe[0], drain, sizeof drain) > 0) {}
    const int quitCode = pendingQuitCode.exchange(-1);
    if (quitCode >= 0) RequestQuit(quitCode);
    for (int n = pendingInterrupts.exchange(0); n > 0; --n) PressBreak();
    if (pendingStop.exchange(false)) StopTheProcess();
    if (pendingContinue.exchange(false) && resumeHook) resumeHook();
}

void SetStopHooks(void (*suspend)(), void (*resume)()) {
    suspendHook = suspend;
    resumeHook = resume;
}

bool TakeResize() { return pendingResize.exchange(false); }

int QuitAsked() {
    const int code = pendingQuitCode.load();
    return code >= 0 ? code : pendingInterrupts.load() > 0 ? 128 + SIGINT : -1;
}

void PressBreak() { DeliverKey(KeyBreak, RequestQuit); }

void PressKey(const BiosKey& key) { DeliverKey(key, RequestQuit); }

void RequestQuit(int code) {
    if (programEnded.load()) return;
    pc::RequestQuit(code);
    // A program that does not reach a wait or a poll cannot hear the request; the third one
    // leaves without it.
    if (++quitRequests >= 3) {
        RestoreTerminalNow();
        constexpr char line[] = "The show did not end when asked; left without its exit.\n";
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line, sizeof line - 1);
        _exit(code);
    }
}

void ArmTerminalRestore(int inputFd, const termios& saved, int outputFd) {
    restoreInput = inputFd;
    restoreOutput = outputFd;
    restoreMode = saved;
    restoreArmed.store(true);
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = int(SA_RESETHAND | SA_NODEFER);
    for (int sig : FatalSignals) sigaction(sig, &action, nullptr);
}

void DisarmTerminalRestore() {
    restoreArmed.store(false);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : FatalSignals) sigaction(sig, &action, nullptr);
}

void RestoreTerminalNow() {
    if (!restoreArmed.exchange(false)) return;
    if (restoreOutput >= 0) {
        [[maybe_unused]] const ssize_t n =
            write(restoreOutput, terminal::LeaveScreen, sizeof terminal::LeaveScreen - 1);
    }
    tcsetattr(restoreInput, TCSANOW, &restoreMode);
}

}  // namespace session

int Run(const Settings& settings, int (*program)()) {
    pc::SetSleepHook(SleepPrecisely);
    kit::SetAudioOutput(&audio::Output);

    // A row log or a recording that cannot start refuses the run before anything shows.
    std::string logError;
    if (!settings.rowLog.empty() && !rowlog::Open(settings.rowLog, logError)) {
        std::fprintf(stderr, "%s\n", logError.c_str());
        return 1;
    }
    const bool recording = !settings.record.empty();
    if (recording) {
        std::string error;
        const record::Options options{settings.record, settings.recordVideo,
                                      isatty(STDERR_FILENO) == 1};
        if (!record::Start(options, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            rowlog::Close(logError);
            return 1;
        }
    }

    programEnded.store(false);
    pendingInterrupts.store(0);
    pendingQuitCode.store(-1);
    quitRequests = 0;
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("quorvane: pipe");
        return 1;
    }
    SavedActions savedActions;
    InstallHandlers(savedActions);

    // Where standard output is no terminal, it is a log: every text screen goes into it. So it
    // is on a terminal that takes no escape sequences, which still sends keys.
    const bool toTerminal = OutputIsTerminal();
    const char* term = std::getenv("TERM");
    const bool screen = toTerminal && !terminal::DumbTerminal(term ? term : "");
    DisplayKind display = settings.display;
    if (display == DisplayKind::Terminal && !toTerminal) display = DisplayKind::None;
    ResetPlainConsole();
    if (!screen || display == DisplayKind::None) pc::SetTextLeaveHook(WriteTextScreenOnce);

    if (display == DisplayKind::Window) {
        std::string error;
        if (!window::Open(error)) {
            std::fprintf(stderr, "quorvane: no window (%s); ", error.c_str());
            display = toTerminal ? DisplayKind::Terminal : DisplayKind::None;
            std::fprintf(stderr, "%s instead\n",
                         display == DisplayKind::Terminal ? "the terminal" : "plain output");
            if (display == DisplayKind::None) pc::SetTextLeaveHook(WriteTextScreenOnce);
        }
    }
    if (display == DisplayKind::Terminal)
        terminal::Open(screen ? terminal::Output::Screen : terminal::Output::PlainLines,
                       settings.terminalPicture);
    if (display == DisplayKind::None) pc::SetKeySourceOpen(false);
    if (recording) {
        // The terminal's picture and a progress line cannot share the screen.
        if (display == DisplayKind::Terminal) record::SetProgressLine(false);
        pc::SetPublishHook(record::AddFrame);
        kit::SetMixObserver(&record::Observer);
    }
    if (!settings.rowLog.empty())
        kit::SetMixObserver(rowlog::Observer(recording ? &record::Observer : nullptr));

    // Frames are read out at each retrace only for someone who takes them.
    pc::SetPresenterAttached(display != DisplayKind::None);
    ProgramResult result;
    std::thread programThread = StartProgramThread(program, result);

    switch (display) {
        case DisplayKind::Window: window::Loop(); break;
        case DisplayKind::Terminal: terminal::Loop(); break;
        case DisplayKind::None: WaitWithoutDisplay(); break;
    }
    programThread.join();
    pc::SetPresenterAttached(false);
    switch (display) {
        case DisplayKind::Window: window::Close(); break;
        case DisplayKind::Terminal: terminal::Close(); break;
        case DisplayKind::None: break;
    }
    pc::SetKeySourceOpen(false);
    pc::SetTextLeaveHook(nullptr);
    std::string recordLine;
    bool recorded = true;
    if (recording) {
        pc::SetPublishHook(nullptr);
        kit::SetMixObserver(nullptr);
        record::AddClosingScreen();
        recorded = record::Finish(recordLine, [] { return session::QuitAsked() >= 0; });
    }
    kit::SetMixObserver(nullptr);
    const bool logged = rowlog::Close(logError);

    // The closing lines stay on the console, as they did on DOS once the show was over; not on a
    // terminal that has stopped reading, where writing them would never end.
    const bool stalled = display == DisplayKind::Terminal && terminal::Stalled();
    if (screen && display != DisplayKind::None) ResetPlainConsole();
    if (!stalled) {
        WriteTextScreenOnce();
        if (!result.line.empty()) std::printf("%s\n", result.line.c_str());
        std::fflush(stdout);
    }
    if (!stalled || isatty(STDERR_FILENO) != 1) {
        if (!result.error.empty()) std::fprintf(stderr, "%s\n", result.error.c_str());
        if (!recordLine.empty()) std::fprintf(stderr, "%s\n", recordLine.c_str());
        if (!logged) std::fprintf(stderr, "%s\n", logError.c_str());
    }
    if (display == DisplayKind::Window && window::DisplayLost()) {
        std::fprintf(stderr, "quorvane: the display went away; the show was ended\n");
        if (result.code == 0) result.code = 1;
    }
    if (const int asked = session::QuitAsked(); asked >= 0 && result.code == 0) result.code = asked;
    if ((!recorded || !logged) && result.code == 0) result.code = 1;

    RestoreHandlers(savedActions);
    close(wakePipe[0]);
    close(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
    return result.code;
}

int Main(int argc, char** argv, const char* installedDataDir, int (*program)()) {
    KeepStandardDescriptorsOpen();
    if (AnswerInformationRequest(argc, argv)) return 0;

    std::vector<std::string> dirs{"."};
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) dirs.push_back(exe.parent_path().string());
    // An installed program (bin/ beside share/) finds its data under whatever prefix it went to.
    if (!ec) dirs.push_back((exe.parent_path().parent_path() / "share" / "quorvane").string());
    if (installedDataDir && *installedDataDir) dirs.emplace_back(installedDataDir);

    const DisplayProbes probes{window::VideoOpens, OutputIsTerminal};
    Settings settings;
    std::string error;
    if (!StartMachine(argc, argv, probes, std::move(dirs), settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return SettingsExitCode;
    }
    return Run(settings, program);
}

}  // namespace host
