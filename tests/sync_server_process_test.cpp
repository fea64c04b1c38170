// A sound server that goes away or stops answering, under the real program on the real clock: the
// show never hangs for it. One that is gone at start-up leaves the show to the next output, or to
// silence; one stopped (SIGSTOP) under a playing show is given up after a second, the show going
// on silently and ending at its usual length, and SIGTERM still ends it at once. In every case the
// rows keep the music's own pace: each is reported at the same distance from where the music
// places it as the rows before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "process_support.h"
#include "sync_support.h"

namespace {

using namespace sync_test;

constexpr double KeyAt = 16;  // the key that ends the main run, in machine seconds
constexpr double Second = 1e9;

struct ShowRun {
    int status = -1;  // the exit status, 128 + a signal, or -1: it did not end
    double start = 0, seconds = 0;
    std::string said;  // standard error
    RowLog log;
};

// What the server does under the show: stopped at `stopAt` seconds from the program's start
// (SIGSTOP, and SIGCONT once the program has ended), and the program sent SIGTERM at `termAt`
// (each < 0: never).
struct Events {
    double stopAt = -1, termAt = -1;
};

ShowRun RunShow(SoundServer* server, const fs::path& scratch, Events events,
                std::vector<std::string> env = {}) {
    fs::create_directories(scratch / "home");
    for (const std::string& v :
         {std::string(SoundSettings), std::string("QUORVANE_DISPLAY=none"),
          std::string("QUORVANE_SEED=1"), "QUORVANE_KEYS=" + std::to_string(KeyAt) + ":x",
          "QUORVANE_ROWLOG=" + (scratch / "rows.txt").string()})
        env.push_back(v);
    env.push_back("QUORVANE_AUDIO=auto");
    if (server) {
        for (const std::string& v : server->Environment()) env.push_back(v);
    } else {
        env.push_back("HOME=" + (scratch / "home").string());
        env.push_back("XDG_RUNTIME_DIR=" + (scratch / "home").string());
        env.push_back("PULSE_SERVER=unix:" + (scratch / "no-server").string());
    }
    ShowRun run;
    const int64_t start = MonotonicNow();
    Child program(Spawn(AheadOfOthers({(fs::path(QUORVANE_BUILD_DIR) / "quorvane").string()}),
                        ChildEnvironment(env), -1, scratch / "program.log"));
    bool stopped = false, termed = false;
    while (program.pid > 0) {
        const double elapsed = double(MonotonicNow() - start) / Second;
        if (events.stopAt >= 0 && !stopped && elapsed >= events.stopAt) {
            kill(server->ProtocolServer(), SIGSTOP);
            stopped = true;
        }
        if (events.termAt >= 0 && !termed && elapsed >= events.termAt) {
            kill(program.pid, SIGTERM);
            termed = true;
        }
        int raw = 0;
        const pid_t r = waitpid(program.pid, &raw, WNOHANG);
        if (r == program.pid) {
            run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            program.pid = -1;
            break;
        }
        if (r < 0 || elapsed > 90) break;  // the Child ends it
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = double(MonotonicNow() - start) / Second;
    run.start = double(start);
    if (stopped) kill(server->ProtocolServer(), SIGCONT);
    program.End();
    run.said = ReadText(scratch / "program.log.err");
    run.log = ReadRowLog(scratch / "rows.txt");
    return run;
}

// The music's own schedule of rows, from the same music on the virtual clock.
const Replay& Schedule() {
    static const Replay replay = ReplayMusic({SoundSettings}, 30, QUORVANE_BUILD_DIR);
    return replay;
}

// For each row the show was told of while it was asking every frame: when it was first reported, in
// seconds from the program's start, and how far that was from where the music places it (ms), which
// is the same for every row when the music keeps its pace (the output's latency, and up to a frame
// of asking).
struct Placed {
    double at, offset;
    bool settled;  // the show had been asking every frame for a quarter of a second
};

std::vector<Placed> PlaceRows(const ShowRun& run) {
    const Replay& replay = Schedule();
    std::vector<Placed> placed;
    size_t next = 0;
    int64_t askingSince = 0;
    for (size_t i = 1; i < run.log.reports.size(); ++i) {
        const Report &a = run.log.reports[i - 1], &b = run.log.reports[i];
        // Where the show was not asking (a text screen, a wait), a row is reported late.
        if (double(b.at - a.at) / 1e6 > 60) askingSince = b.at;
        if (a.position == b.position && a.row == b.row) continue;
        if (askingSince == b.at) continue;
        size_t k = next;
        while (k < replay.rows.size() &&
               !(replay.rows[k].position == b.position && replay.rows[k].row == b.row))
            ++k;
        if (k == replay.rows.size()) continue;
        next = k + 1;
        const double music = double(replay.rows[k].frame) * 1e3 / replay.rate;
        placed.push_back({(double(b.at) - run.start) / Second, double(b.at) / 1e6 - music,
                          double(b.at - askingSince) > Second / 4});
    }
    return placed;
}

double MedianOffset(const std::vector<Placed>& rows, double from, double to) {
    std::vector<double> offsets;
    for (const Placed& p : rows)
        if (p.at >= from && p.at < to) offsets.push_back(p.offset);
    if (offsets.empty()) return 0;
    std::sort(offsets.begin(), offsets.end());
    return offsets[offsets.size() / 2];
}

// The rows reported in [from, to) keep the pace of those before `before`: typically at the same
// distance from the music, within a few frames, and each within a row of it.
void ExpectPaceKept(const ShowRun& run, double before, double from, double to) {
    const std::vector<Placed> rows = PlaceRows(run);
    ASSERT_GE(rows.size(), 50u);
    const double early = MedianOffset(rows, 0, before), late = MedianOffset(rows, from, to);
    EXPECT_NEAR(late, early, 30.0)
        << "rows before " << before << " s against those from " << from << " s";
    // Each row, but those just after the show took up asking again: there the music may have
    // moved on by a second at once, and the first rows come as the show next looks.
    for (const Placed& p : rows) {
        if (p.at < from || p.at >= to || !p.settled) continue;
        EXPECT_NEAR(p.offset, early, 130.0) << "the row reported at " << p.at << " s";
    }
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A case's folder: its place in the table (its name has blanks, which a server address may not).
template <typename Case, size_t N>
std::string Folder(const Case& c, const Case (&cases)[N]) {
    return "case" + std::to_string(&c - cases);
}

class SyncServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (process_test::Sanitized) GTEST_SKIP() << "timing is measured in the main build";
        // Short: a socket's path has room for 107 bytes.
        scratch = fs::temp_directory_path() /
                  ("quorvane-server-" + std::to_string(getpid()) + "-" +
                   std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   std::to_string(++tests));
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(scratch);
    }
    bool StartServer(SoundServer& server, Server kind, const std::string& name) {
        std::string error;
        if (!server.Start(kind, scratch / name, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        return true;
    }
    // How long the same show takes with no sound output at all.
    double UsualLength() {
        static double seconds = 0;
        if (seconds == 0) {
            const ShowRun run = RunShow(nullptr, scratch / "usual", {}, {"QUORVANE_AUDIO=none"});
            EXPECT_EQ(run.status, 0) << run.said;
            seconds = run.seconds;
        }
        return seconds;
    }
    fs::path scratch;
    static inline int tests = 0;
};

TEST_F(SyncServer, AStoppedServerIsGivenUpAndTheShowKeepsItsTime) {
    if (!ServerAround(Server::PulseAudio)) GTEST_SKIP() << "no PulseAudio server";
    const double usual = UsualLength();
    constexpr double StopAt = 10;
    struct Case {
        const char* name;
        const char* sdlDriver;
        const char* plays;
    };
    const Case cases[] = {{"own stream", "", "sound through PulseAudio"},
                          {"SDL's pulseaudio driver", "pulseaudio", "SDL's pulseaudio driver"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = Folder(c, cases);
        SoundServer server;
        if (!StartServer(server, Server::PulseAudio, dir + "-server")) return;
        std::vector<std::string> env;
        if (*c.sdlDriver) env.push_back(std::string("SDL_AUDIODRIVER=") + c.sdlDriver);
        const ShowRun run = RunShow(&server, scratch / dir, {.stopAt = StopAt}, env);
        EXPECT_EQ(run.status, 0) << run.said;
        EXPECT_NE(run.said.find(c.plays), std::string::npos) << run.said;
        EXPECT_EQ(Count(run.said, "stopped taking sound; the show goes on silently"), 1u)
            << run.said;
        EXPECT_NEAR(run.seconds, usual, 0.75);
        // After the second it waited, the show goes on as if the music had played on.
        ExpectPaceKept(run, StopAt, StopAt + 1.5, run.seconds);
    }
}

TEST_F(SyncServer, SigtermEndsTheShowOverAStoppedServer) {
    if (!ServerAround(Server::PulseAudio)) GTEST_SKIP() << "no PulseAudio server";
    struct Case {
        const char* name;
        const char* sdlDriver;
        double termAt;  // the server is stopped at 10 s
    };
    const Case cases[] = {
        {"own stream, before it is given up", "", 10.5},
        {"own stream, once it is given up", "", 12},
        {"SDL's pulseaudio driver, before it is given up", "pulseaudio", 10.5},
        {"SDL's pulseaudio driver, once it is given up", "pulseaudio", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = Folder(c, cases);
        SoundServer server;
        if (!StartServer(server, Server::PulseAudio, dir + "-server")) return;
        std::vector<std::string> env;
        if (*c.sdlDriver) env.push_back(std::string("SDL_AUDIODRIVER=") + c.sdlDriver);
        const ShowRun run =
            RunShow(&server, scratch / dir, {.stopAt = 10, .termAt = c.termAt}, env);
        EXPECT_EQ(run.status, 128 + SIGTERM) << run.said;
        EXPECT_LE(run.seconds - c.termAt, 2.0);
    }
}

TEST_F(SyncServer, AServerGoneAtStartUpLeavesTheNextOutput) {
    const double usual = UsualLength();
    struct Case {
        const char* name;
        Server kind;
        int signal;         // sent to its PulseAudio service before the show starts
        const char* plays;  // what the program says
        double waited;      // the longest the start may wait for the server, s
    };
    const Case cases[] = {
        {"PulseAudio killed", Server::PulseAudio, SIGKILL, "no sound output", 0},
        {"PulseAudio stopped", Server::PulseAudio, SIGSTOP, "no sound output", 1.25},
        {"PipeWire's PulseAudio service killed", Server::PipeWire, SIGKILL,
         "sound through SDL's pipewire driver", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!ServerAround(c.kind)) {
            std::printf("%s: skipped, no such server\n", c.name);
            continue;
        }
        const std::string dir = Folder(c, cases);
        SoundServer server;
        if (!StartServer(server, c.kind, dir + "-server")) return;
        // A sink of PipeWire's own, which outlives its PulseAudio service.
        if (c.kind == Server::PipeWire &&
            !server.Command(
                {"pw-cli", "create-node", "adapter",
                 "{ factory.name=support.null-audio-sink node.name=quorvane_pw_null "
                 "media.class=Audio/Sink object.linger=true audio.position=[FL FR] }"})) {
            ADD_FAILURE() << "pw-cli made no sink";
            return;
        }
        const pid_t service = server.ProtocolServer();
        kill(service, c.signal);
        if (c.signal == SIGKILL) WaitFor(service, 5);
        const ShowRun run = RunShow(&server, scratch / dir, {});
        if (c.signal == SIGSTOP) kill(service, SIGCONT);
        EXPECT_EQ(run.status, 0) << run.said;
        EXPECT_NE(run.said.find(c.plays), std::string::npos) << run.said;
        EXPECT_EQ(Count(run.said, "stopped taking sound"), 0u) << run.said;
        EXPECT_GE(run.seconds, usual - 0.75);
        EXPECT_LE(run.seconds, usual + 0.75 + c.waited);
        ExpectPaceKept(run, 5, 5, run.seconds);
    }
}

}  // namespace
