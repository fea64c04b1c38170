#include "host/run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/contract.h"
#include "host/plain/console.h"
#include "host/platform.h"
#include "host/player.h"
#include "host/presenter.h"
#include "host/record/record.h"
#include "host/rowlog.h"
#include "host/sdl/audio.h"
#include "host/sdl/window.h"
#include "host/session.h"
#include "host/start.h"
#include "host/usage.h"
#include "pc/dos.h"

namespace host {

namespace {

// What the run writes beside the show.
struct Outputs {
    bool recording = false;
    bool rowLog = false;
};

// How the outputs ended.
struct Closing {
    bool recorded = true;
    std::string recordLine;
    bool logged = true;
    std::string logError;
};

// The row log and the recording start before anything shows: one that cannot start refuses the
// run with its one line.
bool StartOutputs(const Settings& settings, Outputs& outputs, std::string& error) {
    if (!settings.rowLog.empty()) {
        if (!rowlog::Open(settings.rowLog, error)) return false;
        outputs.rowLog = true;
    }
    if (!settings.record.empty()) {
        const record::Options options{settings.record, settings.recordVideo,
                                      platform::ErrorIsTerminal()};
        if (!record::Start(options, error)) {
            std::string ignored;
            if (outputs.rowLog) rowlog::Close(ignored);
            outputs.rowLog = false;
            return false;
        }
        outputs.recording = true;
    }
    return true;
}

const Presenter& PresenterFor(DisplayKind kind) {
    switch (kind) {
        case DisplayKind::Window: return WindowPresenter();
        case DisplayKind::Terminal: return TerminalPresenter();
        case DisplayKind::None: break;
    }
    return PlainPresenter();
}

// The presenter the settings ask for, open; or, where it cannot open, the one it falls back on
// (plain output opens wherever the program runs).
const Presenter& OpenPresenter(const Settings& settings) {
    const Presenter* presenter = &PresenterFor(settings.display);
    for (;;) {
        std::string error;
        if (presenter->Open(settings, error)) return *presenter;
        const Presenter* next = presenter->fallback ? presenter->fallback() : &PlainPresenter();
        if (presenter->sayFallback)
            std::fprintf(stderr, "quorvane: no %s (%s); %s instead\n", presenter->name,
                         error.c_str(), next->instead);
        presenter = next;
    }
}

// Whether the console gets each text screen as lines while the show runs: wherever the presenter
// does not show them, and wherever standard output is a log rather than a terminal's screen.
bool ConsoleGetsTextScreens(const Presenter& presenter) {
    return !platform::OutputIsScreen() || !Answers(presenter.ShowsTextScreens);
}

Hookup HookupFor(const Presenter& presenter, const Outputs& outputs, bool linesToConsole) {
    Hookup hookup;
    hookup.audio = &audio::Output;
    hookup.sleep = platform::SleepPrecisely;
    hookup.endRequest = session::RequestQuit;
    hookup.framesTaken = Answers(presenter.TakesFrames);
    if (linesToConsole) hookup.textScreenLeft = WriteTextScreenOnce;
    if (outputs.recording) {
        hookup.frame = record::AddFrame;
        hookup.mixed = &record::Observer;
    }
    if (outputs.rowLog) hookup.mixed = rowlog::Observer(hookup.mixed);
    return hookup;
}

// The program on a thread of its own while the presenter works on this one. A program that is
// stuck where no quit reaches it (a device that never answers) is left after the session's
// patience: `abandoned`, and the result is the quit's.
ProgramResult RunBeside(const Presenter& presenter, int (*program)(), bool& abandoned) {
    // Shared with the thread, which may outlive this call when it is left.
    auto result = std::make_shared<ProgramResult>();
    std::thread thread = platform::StartProgramThread([program, result] {
        *result = RunProgram(program);
        session::MarkProgramEnded();
    });
    presenter.Present();
    if (session::ProgramThreadEnded()) {
        thread.join();
        return *result;
    }
    thread.detach();
    abandoned = true;
    ProgramResult left;
    left.code = session::QuitCode();
    left.error = "quorvane: the show did not end when asked; it was left where it stood";
    return left;
}

Closing FinishOutputs(const Outputs& outputs) {
    Closing closing;
    if (outputs.recording) {
        record::AddClosingScreen();
        // Finishing waits on ffmpeg: a signal that comes meanwhile cuts it short.
        closing.recorded =
            record::Finish(closing.recordLine, [] { return session::QuitAsked() >= 0; });
    }
    if (outputs.rowLog) closing.logged = rowlog::Close(closing.logError);
    return closing;
}

// The program was built to be installed, with a data directory of its own (not so on Windows,
// where the data files come beside the program).
bool installedData = true;

// A data file that was not found: the show's own line says only that a file does not exist, this
// one says which and where it was looked for.
void WriteMissingDataLine() {
    const std::optional<std::string> missed = pc::MissedDataFile();
    if (!missed) return;
    std::string where;
    for (const std::string& dir : pc::DataDirectories()) {
        if (!where.empty()) where += ", ";
        where += dir;
    }
    // An installed program keeps its data in share/quorvane; one unpacked from the zip (Windows)
    // beside itself.
    std::fprintf(stderr,
                 "quorvane: %s was looked for in %s (its name in any case) and is in none of "
                 "them; was the program moved without %s?\n",
                 ShownText(*missed).c_str(), ShownText(where).c_str(),
                 installedData ? "the share/quorvane beside it" : "the data files beside it");
}

// The closing lines stay on the console, as they did on DOS once the show was over; not on a
// terminal that has stopped reading, where writing them would never end.
void WriteClosingLines(const Presenter& presenter, bool linesToConsole, const ProgramResult& result,
                       const Closing& closing) {
    const bool stalled = Answers(presenter.Stalled);
    // Where the screens were shown rather than written, the last one is written whole.
    if (!linesToConsole) ResetPlainConsole();
    if (!stalled) {
        WriteTextScreenOnce();
        if (!result.line.empty()) std::printf("%s\n", result.line.c_str());
        std::fflush(stdout);
    }
    if (!stalled || !platform::ErrorIsTerminal()) {
        if (!result.error.empty()) std::fprintf(stderr, "%s\n", result.error.c_str());
        if (!closing.recordLine.empty()) std::fprintf(stderr, "%s\n", closing.recordLine.c_str());
        if (!closing.logged) std::fprintf(stderr, "%s\n", closing.logError.c_str());
    }
    if (Answers(presenter.DisplayLost))
        std::fprintf(stderr, "quorvane: the display went away; the show was ended\n");
    if (result.code != 0) WriteMissingDataLine();
}

// The program's own status, unless the run failed around a program that succeeded, or a signal
// that came during the teardown ended it.
int ExitStatus(const Presenter& presenter, const ProgramResult& result, const Closing& closing) {
    if (result.code != 0) return result.code;
    if (Answers(presenter.DisplayLost)) return 1;
    if (const int asked = session::QuitAsked(); asked >= 0) return asked;
    return !closing.recorded || !closing.logged ? 1 : 0;
}

std::vector<std::string> DataDirectories(const char* installedDataDir) {
    installedData = installedDataDir && *installedDataDir;
    std::vector<std::string> dirs{"."};
    const std::string own = platform::ProgramDirectory();
    if (!own.empty()) {
        dirs.push_back(own);
        // An installed program (bin/ beside share/) finds its data under whatever prefix it went
        // to.
        if (installedData)
            dirs.push_back(
                (std::filesystem::path(own).parent_path() / "share" / "quorvane").string());
    }
    if (installedData) dirs.emplace_back(installedDataDir);
    return dirs;
}

}  // namespace

int Run(const Settings& settings, int (*program)()) {
    std::string error;
    if (!session::Begin(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Outputs outputs;
    if (!StartOutputs(settings, outputs, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        session::End();
        return 1;
    }
    ResetPlainConsole();
    // A recording plays as fast as it can, for nobody: it cannot be paused or sought.
    player::Configure(settings, !outputs.recording, true, session::RequestQuit);
    const Presenter& presenter = OpenPresenter(settings);
    // The terminal's picture and a progress line cannot share the screen.
    if (outputs.recording && Answers(presenter.HoldsTheTerminal)) record::SetProgressLine(false);
    const bool linesToConsole = ConsoleGetsTextScreens(presenter);
    Connect(HookupFor(presenter, outputs, linesToConsole));

    bool abandoned = false;
    const ProgramResult result = RunBeside(presenter, program, abandoned);
    Disconnect();

    // The closing screen stays for the person who watches, where the presenter can keep it; a run
    // that nobody watches (recorded, or driven by QUORVANE_KEYS) or that was asked to end ends as
    // it is. A presenter that holds the terminal gives it back before the closing lines are
    // written there.
    const bool linger = presenter.Linger && !outputs.recording && settings.keys.empty() &&
                        session::QuitCode() < 0 && !abandoned;
    if (!linger) presenter.Close();
    const Closing closing = FinishOutputs(outputs);
    WriteClosingLines(presenter, linesToConsole, result, closing);
    int status = ExitStatus(presenter, result, closing);
    if (linger) {
        presenter.Linger();
        presenter.Close();
        // A signal that ended what lingered ends the run with its status.
        if (status == 0 && session::QuitCode() > 0) status = session::QuitCode();
    }
    session::End();
    if (abandoned) {
        // The program's thread still holds the machine: the process ends here, without the
        // destructors that would pull the machine from under it.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

int Main(int argc, char** argv, const char* installedDataDir, int (*program)()) {
    platform::KeepStandardDescriptorsOpen();
    if (AnswerInformationRequest(argc, argv)) return 0;
    const DisplayProbes probes{window::VideoOpens, platform::OutputIsTerminal,
                               platform::WindowNeedsDisplayServer()};
    Settings settings;
    std::string error;
    if (!StartMachine(argc, argv, probes, DataDirectories(installedDataDir), settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return SettingsExitCode;
    }
    return Run(settings, program);
}

}  // namespace host
