/*
 * Runs the program against a sound server of its own, or against a fifo fed by SDL's disk driver,
 * and works out how far each reported row lies from its sound. Measure drives it: it starts the
 * server and a recorder, plays the show, then replays the same music on the virtual clock in this
 * process. Align finds the replayed samples in the recording, the heard clock turns recorded
 * frames into machine time, and Compare sets the result against the row log. With a pause,
 * FindPause must run between Align and Compare, which needs its two sides. The rest starts, feeds
 * and ends child processes, and keeps them away from the user's own sound settings.
 */
#include "sync_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit/kit.h"
#include "kit/output.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "sound/sound.h"

// The test's own environment, from which ChildEnvironment takes what it lets through.
extern char** environ;

namespace sync_test {

// Nanoseconds on CLOCK_MONOTONIC. Arrivals, typed keys and deadlines are read here, and FindPause
// and Compare set them directly against the times in the row log, so both sides must stay on this
// one clock.
int64_t MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The variables in `extra` come first, then what is inherited, less the dropped names and any name
// that `extra` sets itself. Entries must have the form NAME=value, since the name is cut at the
// equals sign.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    // Matched as prefixes: an entry ending in '=' drops just that variable, one without drops a
    // whole family, as "PULSE_" drops both PULSE_SERVER and PULSE_LATENCY_MSEC.
    static constexpr const char* dropped[] = {
        "DISPLAY=",  "WAYLAND_DISPLAY=", "TYMPA=", "QXPLAYER=", "ULTRASND=",        "BLASTER=",
        "QUORVANE_", "PULSE_",           "SDL_",   "PIPEWIRE_", "XDG_RUNTIME_DIR=", "HOME="};
    std::vector<std::string> env;
    for (const std::string& v : extra) {
        // The name keeps its '=', so that "HOME=" does not also match a variable called HOMEDIR.
        const std::string name = v.substr(0, v.find('=') + 1);
        // The first value given for a name wins. Measure relies on it: a measurement's own
        // variables are put at the front and so override the settings added after them.
        if (std::none_of(env.begin(), env.end(),
                         [&](const std::string& e) { return e.rfind(name, 0) == 0; }))
            env.push_back(v);
    }
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        const std::string name = v.substr(0, v.find('=') + 1);
        if (std::none_of(std::begin(dropped), std::end(dropped),
                         [&](const char* d) { return v.rfind(d, 0) == 0; }) &&
            std::none_of(extra.begin(), extra.end(),
                         [&](const std::string& x) { return x.rfind(name, 0) == 0; }))
            env.push_back(v);
    }
    return env;
}

namespace {

// argv[0] found on PATH, with exactly `env`; -1 when it cannot be started.
pid_t SpawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const posix_spawn_file_actions_t& actions, const posix_spawnattr_t* attributes) {
    // The pointers reach into the strings of `argv` and `env`, which outlive the call; the started
    // program gets its own copy. Both lists must end with a null pointer.
    std::vector<char*> args, vars;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns its error instead of setting errno, and leaves the pid unspecified when
    // it fails, hence the reset.
    if (posix_spawnp(&pid, args[0], &actions, attributes, args.data(), vars.data()) != 0) pid = -1;
    return pid;
}

}  // namespace

// Standard input is empty and standard error goes to the log's name with ".err" added. Standard
// output goes to `out`, or to `log` itself when `out` is negative. Both logs are emptied at each
// start. The caller keeps its own copy of `out` and has to close it.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out,
            const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate does not inherit close-on-exec, so a pipe opened with O_CLOEXEC reaches the
    // child as its standard output and under no other number.
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    posix_spawn_file_actions_addopen(&actions, 2, (log.string() + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = SpawnWith(argv, env, actions, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Starts the program on a new pseudo-terminal, with only standard error going to a file. On
// success the caller owns `terminal`, the master end, and must close it; on failure it is -1 and
// nothing is left open.
pid_t SpawnOnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      int& terminal, const fs::path& log) {
    terminal = -1;
    // O_NOCTTY keeps the terminal from becoming the test's own, and O_CLOEXEC keeps the master end
    // out of the children, so that closing it here really hangs the terminal up.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    // 25 rows of 80 columns, set before the program starts so that it finds the size at its first
    // look.
    const winsize size{25, 80, 0, 0};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0 || ioctl(master, TIOCSWINSZ, &size) != 0) {
        if (master >= 0) close(master);
        return -1;
    }
    // A session of its own first, so that the terminal it opens becomes its controlling one.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
    // The actions run in the order they were added, so the terminal has to be open as descriptor 0
    // before it is copied to 1.
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_addopen(&actions, 2, (log.string() + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = SpawnWith(argv, env, actions, &attributes);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pid < 0) {
        close(master);
        return -1;
    }
    // Non-blocking, so that Measure can read until nothing is left and go on with its loop, where
    // a blocking read would hold up the keys and the deadline.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    terminal = master;
    return pid;
}

// Looks every 20 ms. Gives the exit status, or 128 plus the signal (SIGTERM, 15, gives 143), or -1
// when the process cannot be waited for or overran its time. One that overran is killed and reaped
// here, so its pid must not be used afterwards.
int WaitFor(pid_t pid, double seconds) {
    const int64_t deadline = MonotonicNow() + int64_t(seconds * 1e9);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status)     ? WEXITSTATUS(status)
                   : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                         : -1;
        if (r < 0) return -1;
        if (MonotonicNow() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Only root is sure to be allowed a negative niceness, so others run the command as it is. nice
// replaces itself with the command, so the pid that Spawn returns is still the program's own, and
// signals reach it directly.
std::vector<std::string> AheadOfOthers(std::vector<std::string> argv) {
    if (geteuid() == 0) argv.insert(argv.begin(), {"nice", "-n", "-10"});
    return argv;
}

void Child::End() {
    // A pid of 0 or -1 would make kill signal a whole group, or everything it may reach. Setting
    // -1 at the end also makes a second call do nothing; code that reaps the process itself sets
    // the same mark.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (WaitFor(pid, 5) < 0) kill(pid, SIGKILL);
    pid = -1;
}

// A file that is missing gives an empty string, so error messages can quote a log that was never
// written.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `command -v` is built into the shell, hence system(). The name goes into the shell's line as it
// stands and must be a plain command name.
bool CommandAround(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- A sound server of the test's own -------------------------------------------------------

bool ServerAround(Server kind) {
    // Needed with either server: parec records the sink's monitor, and pactl asks for the latency
    // and sets up PipeWire's sink.
    if (!CommandAround("parec") || !CommandAround("pactl")) return false;
    if (kind == Server::PulseAudio) return CommandAround("pulseaudio");
    // Start runs each of these for PipeWire: the bus, the daemon, its session manager and its
    // PulseAudio service, and pw-metadata to fix the rate.
    return CommandAround("pipewire") && CommandAround("pipewire-pulse") &&
           CommandAround("wireplumber") && CommandAround("dbus-daemon") &&
           CommandAround("pw-metadata");
}
// Shared by the daemons, the commands sent to them, the recorder and the program. Each path lies
// under `dir`, so that none of them meets the server or the settings of the user who runs the
// test.
std::vector<std::string> SoundServer::Environment() const {
    return {"HOME=" + (dir / "home").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
            "PULSE_RUNTIME_PATH=" + (dir / "run" / "pulse").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "run" / "bus").string(),
            "PULSE_SERVER=unix:" + Socket().string()};
}

// True means started, not ready: the caller waits for the socket with Await. The order of the
// calls matters, because ProtocolServer picks a daemon by its place in the list.
bool SoundServer::Run(const std::string& name, std::vector<std::string> argv) {
    daemons.emplace_back(Spawn(AheadOfOthers(std::move(argv)), ChildEnvironment(Environment()), -1,
                               dir / (name + ".log")));
    return daemons.back().pid > 0;
}

// Runs a client to its end within 10 seconds; only exit status 0 counts as success. Each command
// overwrites the log of the one before.
bool SoundServer::Command(std::vector<std::string> argv) {
    const pid_t pid = Spawn(argv, ChildEnvironment(Environment()), -1, dir / "command.log");
    return pid > 0 && WaitFor(pid, 10) == 0;
}

// Tries a real connection, because a socket's file appears when it is bound, a moment before the
// server accepts anyone.
bool SoundServer::Listening(const fs::path& socketPath) const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays terminated. It has to
    // fit in what remains, 107 bytes on Linux, which is why the folders are kept short.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return up;
}

// 200 tries 50 ms apart: about 10 seconds, plus whatever time `ready` itself takes.
bool SoundServer::Await(const std::function<bool()>& ready) {
    for (int i = 0; i < 200; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Returns once clients can connect and the sink quorvane_null is there, or puts the reason in
// `error`. Daemons started before a failure stay in the list.
bool SoundServer::Start(Server serverKind, const fs::path& where, std::string& error) {
    kind = serverKind;
    dir = where;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "run");
    // Access for the owner alone, as the XDG specification asks of a runtime directory.
    fs::permissions(dir / "run", fs::perms::owner_all);
    if (kind == Server::PulseAudio) {
        // With -n the daemon reads no default script, so just the modules named here are loaded.
        // Kept in the foreground, it stays the process that was spawned, which the tests can then
        // signal and end.
        if (!Run("pulseaudio",
                 {"pulseaudio", "-n", "--system=false", "--daemonize=false", "--use-pid-file=false",
                  "--exit-idle-time=5", "--realtime=false", "--high-priority=false",
                  "--log-target=stderr", "-L", "module-null-sink sink_name=quorvane_null", "-L",
                  "module-native-protocol-unix", "-L", "module-always-sink"}) ||
            !Await([&] { return Listening(Socket()); })) {
            error = "pulseaudio did not come up: " + ReadText(dir / "pulseaudio.log.err");
            return false;
        }
        return true;
    }
    // The chain stops at the first step that fails. Each step needs the ones before: the bus and
    // the daemon must answer before the session manager starts, and the PulseAudio service must
    // listen before pactl can load the sink. The graph is held at 44100 Hz, the recorder's rate,
    // because Align needs the samples back unconverted.
    const bool started =
        Run("dbus", {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--address=unix:path=" + (dir / "run" / "bus").string()}) &&
        Await([&] { return Listening(dir / "run" / "bus"); }) && Run("pipewire", {"pipewire"}) &&
        Await([&] { return Listening(dir / "run" / "pipewire-0"); }) &&
        Run("wireplumber", {"wireplumber"}) && Run("pipewire-pulse", {"pipewire-pulse"}) &&
        Await([&] { return Listening(Socket()); }) &&
        Command({"pactl", "load-module", "module-null-sink", "sink_name=quorvane_null",
                 "rate=44100", "channels=2"}) &&
        Command({"pw-metadata", "-n", "settings", "0", "clock.force-rate", "44100"}) && Await([&] {
            // The session manager chooses the default sink some time after the sink appears. The
            // program plays to the default, so starting it earlier could send the sound elsewhere;
            // -x asks for the whole name, not a part of it.
            return Command({"sh", "-c", "pactl get-default-sink | grep -qx quorvane_null"});
        });
    if (!started) error = "pipewire did not come up: " + ReadText(dir / "pipewire.log.err");
    return started;
}

pid_t SoundServer::ProtocolServer() const {
    // PulseAudio: the daemon; PipeWire: its PulseAudio service, started after the bus, the
    // daemon and the session manager.
    const size_t at = kind == Server::PulseAudio ? 0 : 3;
    // Counted in the order Start ran them: bus 0, pipewire 1, wireplumber 2, pipewire-pulse 3. If
    // the start stopped short of that one, the answer is -1.
    return at < daemons.size() ? daemons[at].pid : -1;
}

// Taken from the back, so that the last started goes first and a service never outlives the daemon
// it depends on; clearing the list at once would leave the order to the library.
void SoundServer::Stop() {
    while (!daemons.empty()) daemons.pop_back();
}

// Asks the server how much it holds for the playing stream. If pactl fails or lists no stream, the
// fields keep their initial values, and Measure asks again as long as bufferMs is negative. With
// several streams the last one listed counts.
ServerLatency AskServerLatency(const SoundServer& server) {
    const fs::path out = server.dir / "pactl.txt";
    const pid_t pid =
        Spawn({"pactl", "list", "sink-inputs"}, ChildEnvironment(server.Environment()), -1, out);
    ServerLatency latency;
    if (pid < 0 || WaitFor(pid, 10) != 0) return latency;
    std::istringstream lines(ReadText(out));
    for (std::string line; std::getline(lines, line);) {
        // pactl writes microseconds: "Sink Latency: 12500 usec" gives 12.5 ms, atof stopping at
        // the unit.
        const auto field = [&](const char* name, double& ms) {
            const size_t at = line.find(name);
            if (at != std::string::npos)
                ms = std::atof(line.c_str() + at + std::strlen(name)) / 1e3;
        };
        field("Buffer Latency: ", latency.bufferMs);
        field("Sink Latency: ", latency.sinkMs);
    }
    return latency;
}
namespace {
// Reads a descriptor in a thread of its own until its end, or until Finish is called and nothing
// more comes.
struct TapReader {
    // Belongs to the reading thread from Start until Join; only the two flags may be touched from
    // outside meanwhile.
    Tap tap;
    int fd = -1;
    std::atomic<bool> finishing{false};
    // Set once the first whole frame is stored. Measure waits for it before it launches the
    // program, so that the start of the music is not missed.
    std::atomic<bool> started{false};
    std::thread thread;
    // Bytes of a frame that a read cut in two, kept until the rest arrives.
    std::vector<uint8_t> partial;

    // Takes over the descriptor, which Join closes.
    void Start(int from, int channels) {
        fd = from;
        tap.channels = channels;
        // Room for 90 seconds at 44.1 kHz set aside beforehand, so that growing the buffer does
        // not copy it in the middle of a recording and delay the time stamps.
        tap.samples.reserve(size_t(44'100) * channels * 90);
        thread = std::thread([this] { Run(); });
    }
    void Run() {
        const size_t frameBytes = size_t(tap.channels) * 2;
        std::vector<uint8_t> buffer(1 << 16);
        int idle = 0;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Wakes after 20 ms even without data, or the thread would never notice that it should
            // finish.
            const int ready = poll(&p, 1, 20);
            if (ready <= 0) {
                // Idle waits are counted only once finishing is set, and any data resets the
                // count. The eleventh in a row ends the thread, so about 220 ms without data are
                // taken as the end.
                if (finishing.load() && ++idle > 10) break;
                continue;
            }
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            // Stamped straight after the read, before any copying, since the heard clock is built
            // from these times.
            const int64_t at = MonotonicNow();
            if (n <= 0) {
                // An end of file counts only when finishing; before that the thread pauses a
                // millisecond and looks again, because poll returns at once on a pipe with no
                // writer.
                if (n == 0 && finishing.load()) break;
                if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            idle = 0;
            partial.insert(partial.end(), buffer.begin(), buffer.begin() + n);
            // Only whole frames are stored. With two channels a frame is 4 bytes, so of 10 bytes 8
            // are taken and 2 wait in `partial`.
            const size_t whole = partial.size() / frameBytes * frameBytes;
            if (whole == 0) continue;
            // Must be read before the samples grow: it is the number of the first new frame, and
            // makes the arrivals follow one another without a gap.
            const int64_t first = tap.Frames();
            const size_t old = tap.samples.size();
            tap.samples.resize(old + whole / 2);
            std::memcpy(tap.samples.data() + old, partial.data(), whole);
            partial.erase(partial.begin(), partial.begin() + ptrdiff_t(whole));
            tap.arrivals.push_back({at, first, int64_t(whole / frameBytes)});
            started.store(true);
        }
    }
    // The descriptor is closed only after the thread has ended, which might otherwise read from a
    // number already given to another file. It may be called again, as the destructor does after
    // Finish.
    void Join() {
        finishing.store(true);
        if (thread.joinable()) thread.join();
        if (fd >= 0) close(fd);
        fd = -1;
    }
    Tap Finish() {
        Join();
        return std::move(tap);
    }
    // Measure returns early on many errors, and destroying a thread that was not joined would end
    // the whole test program.
    ~TapReader() { Join(); }
};
}  // namespace

// The machine time, in nanoseconds, at which a recorded frame was heard. A steady clock is a
// straight line; otherwise the time is reckoned from the write that brought the frame.
double HeardClock::At(int64_t frame) const {
    if (playing == Playing::Steady) return origin + double(frame) * perFrame;
    const auto& a = tap->arrivals;
    auto it = std::upper_bound(a.begin(), a.end(), frame,
                               [](int64_t f, const Arrival& x) { return f < x.first; });
    // Steps back to the arrival that holds the frame. A frame before the first arrival is reckoned
    // from the first.
    if (it != a.begin()) --it;
    // The frame taken to sound at the moment of arrival lies DiskBufferFrames before the arrival's
    // end, though never before its start; for an arrival of exactly that size it is the first
    // frame.
    const int64_t last = std::max(it->first, it->first + it->frames - DiskBufferFrames);
    double pace = 1e9 / rate;
    // The pace comes from the time since the arrival before: 1024 frames coming 23.22 ms after it
    // give about 22,676 ns a frame, which is 44.1 kHz. The first arrival has none before it and
    // uses the nominal rate.
    if (it != a.begin()) pace = double(it->at - (it - 1)->at) / double(it->frames);
    return double(it->at) + double(frame - last) * pace;
}

// A read can come late but not before its sound was handed over, so the true line runs along the
// lower edge of the points (frame, time). The lower convex hull is built, and its edge under the
// middle of the recording gives origin and pace. The clock keeps a pointer to `tap`, which must
// outlive it.
HeardClock MakeHeardClock(const Tap& tap, Playing playing, int rate) {
    HeardClock clock{playing, rate, 0, 1e9 / rate, &tap};
    if (playing != Playing::Steady || tap.arrivals.size() < 2) return clock;
    struct Point {
        double f, t;
    };
    // The sink hands its monitor a block at a time, which may come out of the pipe in several
    // reads: only the first of reads close together starts a block.
    constexpr int64_t SameBlock = 300'000;  // ns
    std::vector<Point> hull;
    // Far in the past, so the first arrival starts a block, yet halved so that the subtraction
    // below cannot overflow.
    int64_t previous = INT64_MIN / 2;
    for (const Arrival& a : tap.arrivals) {
        // Measured from the read just before, not from the block's first, so a long run of close
        // reads still counts as one block.
        const bool sameBlock = a.at - previous < SameBlock;
        previous = a.at;
        if (sameBlock) continue;
        const Point p{double(a.first), double(a.at)};
        while (hull.size() >= 2) {
            const Point &o = hull[hull.size() - 2], &q = hull.back();
            // The middle point stays only if it lies below the line from its neighbour to the new
            // point. With o (0, 0), q (100, 5) and p (200, 4) this gives 100*4 - 5*200 = -600, so
            // q came late and is dropped.
            if ((q.f - o.f) * (p.t - o.t) - (q.t - o.t) * (p.f - o.f) > 0) break;
            hull.pop_back();
        }
        hull.push_back(p);
    }
    // The edge under the middle is supported from both sides, where one near an end might rest on
    // a few odd reads.
    const double middle = double(tap.arrivals.back().first) / 2;
    size_t edge = 1;
    while (edge + 1 < hull.size() && hull[edge].f < middle) ++edge;
    const Point &a = hull[edge - 1], &b = hull[edge];
    clock.perFrame = b.f > a.f ? (b.t - a.t) / (b.f - a.f) : 1e9 / rate;
    clock.origin = a.t - a.f * clock.perFrame;
    return clock;
}
// Takes the output's rate and channels from the "# output" line, and from the other lines a time,
// a position and a row. Lines that do not hold all three numbers, such as one cut short, are
// passed over. A missing file gives an empty log, which Measure reports.
RowLog ReadRowLog(const fs::path& file) {
    RowLog log;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# output ", 0) == 0) {
            std::sscanf(line.c_str(), "# output %d %d", &log.rate, &log.channels);
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        long long at = 0;
        unsigned position = 0, row = 0;
        if (std::sscanf(line.c_str(), "%lld %u %u", &at, &position, &row) == 3)
            log.reports.push_back({int64_t(at), uint16_t(position), uint16_t(row)});
    }
    return log;
}
namespace {
// The observer's function is given no context of its own, so this names the replay being filled.
// It is set only during ReplayMusic, and so there can be just one replay at a time.
Replay* replaying = nullptr;

void ReplayMixed(int64_t, int64_t frame, const int16_t* frames, size_t count, int rate,
                 int channels) {
    Replay& r = *replaying;
    r.rate = rate;
    r.channels = channels;
    // Stored by the frame number the mixer gives, not appended: a gap would stay silent, and
    // frames would keep their place in the stream.
    const size_t at = size_t(frame) * size_t(channels);
    if (r.samples.size() < at + count * size_t(channels))
        r.samples.resize(at + count * size_t(channels));
    std::memcpy(r.samples.data() + at, frames, count * size_t(channels) * sizeof(int16_t));
}

constexpr kit::MixObserver ReplayObserver{.Mixed = ReplayMixed};
}  // namespace

// Plays the music in this process on the virtual clock, collecting the mixed samples and the frame
// at which each row begins. It resets the emulated machine, so nothing else may be using that.
// Data directories and environment are set before the sound system starts.
Replay ReplayMusic(const std::vector<std::string>& environment, double seconds,
                   const fs::path& dataDir) {
    // The row is looked at every 4 frames, about 91 microseconds at 44.1 kHz. A change seen at
    // frame 8 came after frame 4, so it is placed between them, at 6, and is at most 2 frames off.
    constexpr int64_t Step = 4;
    Replay replay;
    replaying = &replay;
    pc::ResetMachine(pc::ClockKind::Virtual);
    pc::SetDataDirectories({dataDir.string()});
    pc::SetEnvironment(environment);
    pc::SetCommandLine({});
    kit::SetMixObserver(&ReplayObserver);
    try {
        sound::StartSoundSystem("quorvane.dat");
        const int rate = kit::CurrentMixFormat().rate;
        const int64_t start = pc::MachineTime();
        // Differs from any real position and row, so that the first row is recorded too.
        uint32_t last = UINT32_MAX;
        for (int64_t f = 0; f < int64_t(seconds * rate); f += Step) {
            // Reckoned from the start each time; adding up rounded steps would let the clock drift
            // from the frame count.
            pc::WaitUntil(start + f * pc::NanosPerSecond / rate);
            sound::currentPlayer->GetInformation(&sound::musicInfo);
            // Position in the upper 16 bits, row in the lower, so one comparison sees either
            // change.
            const uint32_t where =
                uint32_t(sound::musicInfo->songPosition) << 16 | sound::musicInfo->row;
            if (where != last)
                replay.rows.push_back({std::max<int64_t>(f - Step / 2, 0),
                                       sound::musicInfo->songPosition, sound::musicInfo->row});
            last = where;
        }
        sound::CloseSoundSystem();
    } catch (const pc::ProgramExit&) {
        // The sound system ended the program instead of starting or playing. Its exit procedures
        // still run, and the empty rows tell the caller that the replay failed.
        pc::RunExitProcs();
        replay.rows.clear();
    }
    // Taken out before the function returns, because the observer writes into a local variable.
    kit::SetMixObserver(nullptr);
    replaying = nullptr;
    return replay;
}
namespace {
// Adds the channels without dividing, in 32 bits so that two full-scale samples fit and no low
// bits are lost to rounding.
std::vector<int32_t> Mono(const std::vector<int16_t>& samples, int channels) {
    std::vector<int32_t> mono(samples.size() / size_t(channels));
    for (size_t i = 0; i < mono.size(); ++i) {
        int32_t sum = 0;
        for (int c = 0; c < channels; ++c) sum += samples[i * size_t(channels) + size_t(c)];
        mono[i] = sum;
    }
    return mono;
}

constexpr int64_t KeyLength = 32;

// Hashes KeyLength samples, which the caller must make sure are there. Equal runs always give
// equal keys, but different runs may do so too, so Align compares the whole block after a match.
uint32_t Key(const int32_t* samples) {
    uint32_t h = 2'166'136'261u;
    for (int64_t i = 0; i < KeyLength; ++i) h = (h ^ uint32_t(samples[i])) * 16'777'619u;
    return h;
}
}  // namespace

// Where the stream lies in what was played back, block by block. The sound comes back exactly
// as it was mixed (one stream into a sink at its own rate and format: nothing is mixed or
// converted), so each block of the stream is found where it was played by a key of its first
// loud samples, and checked whole; the music repeats itself, so a block may be found in several
// places. Where the output ran dry it played silence and then went on, so the lag only grows:
// of all the ways through the blocks, with a lag that never falls, the one that places the most
// blocks, with the fewest changes of lag, is taken. Quiet blocks and blocks found nowhere have
// no lag.
std::vector<Lag> Align(const Replay& replay, const Tap& tap) {
    constexpr int64_t Loud = 256;
    // Limits the search below, which tries each place of a block against each place of the earlier
    // ones: at most 64 pairs for two blocks.
    constexpr size_t MostPlaces = 8;
    const std::vector<int32_t> stream = Mono(replay.samples, replay.channels);
    const std::vector<int32_t> played = Mono(tap.samples, tap.channels);
    std::vector<Lag> lags;
    if (int64_t(played.size()) < AlignBlock) return lags;

    // Only loud frames are indexed, as a block's key also starts at a loud sample. Sorted by key
    // and then by frame, so that places are tried from the earliest on.
    std::vector<std::pair<uint32_t, uint32_t>> keys;  // key, played frame
    keys.reserve(played.size());
    for (size_t p = 0; p + KeyLength <= played.size(); ++p)
        if (std::abs(played[p]) > Loud) keys.emplace_back(Key(&played[p]), uint32_t(p));
    std::sort(keys.begin(), keys.end());

    struct Block {
        int64_t start;
        std::vector<int64_t> places;  // lags at which it is found whole
    };
    std::vector<Block> blocks;
    for (int64_t s = 0; s + AlignBlock <= int64_t(stream.size()); s += AlignBlock) {
        // Stops early enough to leave room in the block for a whole key.
        int64_t loud = s;
        while (loud < s + AlignBlock - KeyLength && std::abs(stream[size_t(loud)]) <= Loud) ++loud;
        if (loud >= s + AlignBlock / 2) continue;  // mostly quiet: a match says little
        Block block{s, {}};
        const uint32_t key = Key(&stream[size_t(loud)]);
        auto it = std::lower_bound(keys.begin(), keys.end(), std::pair{key, 0u});
        for (; it != keys.end() && it->first == key && block.places.size() < MostPlaces; ++it) {
            // The lag is the played frame less the stream frame. In the first block, with its
            // first loud sample at 4 and the key found at played frame 5004, it is 5004 - 4 - 0 =
            // 5000.
            const int64_t lag = int64_t(it->second) - (loud - s) - s;
            // A match must lie wholly inside the recording, or the comparison would run past its
            // ends.
            if (s + lag < 0 || s + lag + AlignBlock > int64_t(played.size())) continue;
            if (std::equal(stream.begin() + s, stream.begin() + s + AlignBlock,
                           played.begin() + s + lag))
                block.places.push_back(lag);
        }
        if (!block.places.empty()) blocks.push_back(std::move(block));
    }

    // best[b][i]: the score of the best way that ends with block b at its place i.
    constexpr int64_t Placed = 1'000'000;
    std::vector<std::vector<int64_t>> best(blocks.size());
    std::vector<std::vector<std::pair<int, int>>> from(blocks.size());
    int64_t top = -1;
    std::pair<int, int> end{-1, -1};
    for (size_t b = 0; b < blocks.size(); ++b) {
        // A way may start at any block: it then scores that one block and has nothing before it.
        best[b].assign(blocks[b].places.size(), Placed);
        from[b].assign(blocks[b].places.size(), {-1, -1});
        for (size_t i = 0; i < blocks[b].places.size(); ++i) {
            const int64_t lag = blocks[b].places[i];
            for (size_t e = 0; e < b; ++e)
                for (size_t j = 0; j < blocks[e].places.size(); ++j) {
                    const int64_t before = blocks[e].places[j];
                    if (before > lag) continue;
                    // A block is worth a million and a change of lag costs one, so changes only
                    // decide between ways with as many blocks. Three blocks with one change
                    // (2,999,999) beat two with none (2,000,000) but lose to three with none.
                    const int64_t score = best[e][j] + Placed - (before != lag ? 1 : 0);
                    if (score > best[b][i]) {
                        best[b][i] = score;
                        from[b][i] = {int(e), int(j)};
                    }
                }
            if (best[b][i] > top) {
                top = best[b][i];
                end = {int(b), int(i)};
            }
        }
    }
    // Followed back from the best end to the block with no predecessor; if no block was found, the
    // loop does not run.
    for (auto at = end; at.first >= 0; at = from[size_t(at.first)][size_t(at.second)])
        lags.push_back(
            {blocks[size_t(at.first)].start, blocks[size_t(at.first)].places[size_t(at.second)]});
    // Back into the order of the stream, which FindPause and the search in Compare depend on.
    std::reverse(lags.begin(), lags.end());
    return lags;
}
// Finds the seam between the blocks before and after the pause, then narrows it to the exact frame
// by comparing samples from either side. The caller must check `found`: it is set only at the very
// end, though other fields may be filled before.
HeardPause FindPause(const RowLog& log, const Replay& replay, const Tap& tap,
                     const std::vector<Lag>& lags, const HeardClock& heard, int64_t pressed,
                     int64_t released) {
    HeardPause p;
    p.pressed = pressed;
    p.released = released;
    const int channels = tap.channels;
    if (lags.size() < 2 || replay.channels != channels || replay.rate <= 0) return p;
    // The frame played back at a moment (the heard clock runs forward).
    const auto playedAt = [&](int64_t t) {
        // A binary search for the first frame heard at or after t; a time past the end gives the
        // number of frames recorded.
        int64_t low = 0, high = tap.Frames();
        while (low < high) {
            const int64_t mid = low + (high - low) / 2;
            if (heard.At(mid) < double(t))
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    };
    // The pause is the longest stretch of what was played back without a block of the stream
    // in it, between the keys: its silence.
    const auto played = [&](size_t i) { return lags[i].streamFrame + lags[i].lag; };
    const int64_t firstKey = playedAt(pressed), secondKey = playedAt(released);
    // The index of the block after the pause. It is at least 1 when one is found, so 0 can stand
    // for none.
    size_t seam = 0;
    for (size_t i = 1; i < lags.size(); ++i)
        if (played(i) > firstKey && played(i - 1) < secondKey &&
            (seam == 0 || played(i) - played(i - 1) > played(seam) - played(seam - 1)))
            seam = i;
    if (seam == 0) return p;
    const Lag before = lags[seam - 1], after = lags[seam];
    p.before = before;
    p.after = after;

    // Silence means exactly zero in each channel, not merely quiet.
    const auto silent = [&](const std::vector<int16_t>& samples, int64_t frame) {
        const auto first = samples.begin() + frame * channels;
        return std::all_of(first, first + channels, [](int16_t s) { return s == 0; });
    };
    const int64_t streamFrames = int64_t(replay.samples.size()) / channels;
    // Stream frame s was played back at s + lag.
    const auto heardAs = [&](int64_t s, int64_t lag) {
        const int64_t f = s + lag;
        // Anything outside the stream or the recording counts as not heard, which ends the walks
        // below at the edges.
        if (s < 0 || s >= streamFrames || f < 0 || f >= tap.Frames()) return false;
        const auto from = replay.samples.begin() + s * channels;
        return std::equal(from, from + channels, tap.samples.begin() + f * channels);
    };
    // The blocks either side were found whole at their lags: the stream was heard in order from
    // the one before up to where it stopped, and from where it went on up to the one after.
    int64_t stopped = before.streamFrame;
    while (stopped < after.streamFrame + AlignBlock && heardAs(stopped, before.lag)) ++stopped;
    // Walks back from the block after the pause as long as the samples agree, to the first frame
    // played on its side.
    int64_t wentOn = after.streamFrame;
    while (wentOn > before.streamFrame && heardAs(wentOn - 1, after.lag)) --wentOn;
    p.stoppedAt = stopped;
    p.wentOnFrom = wentOn;
    // Between the two the stream is silent, or its sound was lost (it went on later than it
    // stopped) or heard twice (earlier).
    int64_t sound = 0;
    for (int64_t s = std::min(stopped, wentOn); s < std::max(stopped, wentOn); ++s)
        if (!silent(replay.samples, s)) ++sound;
    // Stopped at 1000 and on from 1200 with 150 sounding frames between gives 150 lost; on from
    // 900 with 80 sounding frames gives -80, heard twice.
    p.skipped = wentOn >= stopped ? sound : -sound;
    p.silenceFrom = stopped + before.lag;
    // Kept from falling before its start. With the stream stopped and resumed at frame 1000, and
    // lags of 5000 before and 137,300 after, the silence runs from 6000 to 138,300: 132,300
    // frames, or 3 seconds at 44.1 kHz.
    p.silenceTo = std::max(wentOn + after.lag, p.silenceFrom);
    for (int64_t f = p.silenceFrom; f < p.silenceTo; ++f)
        if (!silent(tap.samples, f)) ++p.sounding;
    // How much the lag grew over the pause. Compare takes it off the total, so that only silence
    // from an output run dry remains as gaps.
    p.silenceFrames = after.lag - before.lag;
    p.heardAgain = int64_t(heard.At(p.silenceTo));
    // Negative if the music stopped before the key was pressed; the same holds for the resumption
    // and the second key.
    p.stoppedMs = (heard.At(p.silenceFrom) - double(pressed)) / 1e6;
    p.resumedMs = (heard.At(p.silenceTo) - double(released)) / 1e6;
    p.lengthMs = double(p.silenceTo - p.silenceFrom) * 1e3 / replay.rate;
    // The machine's last look: the report before the first one after the second key.
    for (size_t i = 0; i + 1 < log.reports.size(); ++i)
        if (log.reports[i].at < released && log.reports[i + 1].at >= released) {
            // The last report before the second key bounds the stretch that Compare leaves out.
            // Without reports on both sides of that key the pause stays not found.
            p.lastLook = log.reports[i].at;
            p.position = log.reports[i].position;
            p.found = true;
            break;
        }
    return p;
}

std::string Describe(const HeardPause& p) {
    if (!p.found) return "no pause found";
    char line[512];
    std::snprintf(line, sizeof line,
                  "paused at position %u: silence heard %.1f ms after the first P, for %.1f ms "
                  "(the keys %.1f ms apart), the music again %.1f ms after the second; it stopped "
                  "at the stream's frame %lld and went on from %lld (%lld frames of sound "
                  "skipped), %lld frames of the silence not silent",
                  unsigned{p.position}, p.stoppedMs, p.lengthMs,
                  double(p.released - p.pressed) / 1e6, p.resumedMs, (long long)p.stoppedAt,
                  (long long)p.wentOnFrom, (long long)p.skipped, (long long)p.sounding);
    return line;
}
namespace {
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}
}  // namespace

// For each change of row in the log, finds the row's frame in the replay, adds the lag, and turns
// that into the time it was heard. The change happened between two looks, a and b, so a sound
// heard between them is at distance 0.
Figures Compare(const RowLog& log, const Replay& replay, const std::vector<Lag>& lags,
                const HeardClock& heard, std::FILE* details, double maxGapMs,
                const HeardPause* pause) {
    Figures f;
    // A pause that was not found has no usable sides, so the comparison runs as if there had been
    // none.
    if (pause && !pause->found) pause = nullptr;
    std::vector<double> distance, middle;
    size_t next = 0;
    for (size_t i = 1; i < log.reports.size(); ++i) {
        const Report &a = log.reports[i - 1], &b = log.reports[i];
        if (a.position == b.position && a.row == b.row) continue;
        // Searched onwards from the last match, because the music may come back to the same
        // position and row. A report with no match leaves `next` where it was, so one odd report
        // does not use up the schedule.
        size_t k = next;
        while (k < replay.rows.size() &&
               !(replay.rows[k].position == b.position && replay.rows[k].row == b.row))
            ++k;
        if (k == replay.rows.size()) continue;
        next = k + 1;
        // So long between two looks means the show was not asking, and the delay says nothing
        // about the sound. The row has already been used up in the schedule, so later ones still
        // match.
        if (double(b.at - a.at) / 1e6 > maxGapMs) continue;
        const int64_t frame = replay.rows[k].frame;
        // Either side of a pause the stream was found heard to the frame, in the block across
        // it too; where it is silent itself there, what was heard could be either side.
        const bool early = pause && frame >= pause->before.streamFrame && frame < pause->stoppedAt;
        const bool late =
            pause && frame >= pause->wentOnFrom && frame < pause->after.streamFrame + AlignBlock;
        if (early && late) continue;
        const Lag* lag = early ? &pause->before : late ? &pause->after : nullptr;
        if (!lag) {
            auto it = std::upper_bound(lags.begin(), lags.end(), frame,
                                       [](int64_t fr, const Lag& l) { return fr < l.streamFrame; });
            // The row lies before the first block that was found, so its lag is unknown.
            if (it == lags.begin()) continue;
            lag = &*(it - 1);
            if (frame - lag->streamFrame >= 2048) continue;  // the row's block had no lag
        }
        const double at = heard.At(frame + lag->lag);
        // From the last look before the second key until the music is heard again, the reports
        // cannot follow the sound.
        if (pause && at >= double(pause->lastLook) && at < double(pause->heardAgain)) {
            ++f.paused;
            if (details)
                std::fprintf(details, "%u %u frame %lld heard %.3f: in the pause, left out\n",
                             b.position, b.row, (long long)frame, at / 1e6);
            continue;
        }
        if (pause && at >= double(pause->heardAgain)) ++f.afterPause;
        // Negative means the report came before the sound. With looks at 100 and 116 ms, a sound
        // heard at 120 gives -4 (ahead by 4), one at 97 gives 3 (behind by 3), and one at 110
        // gives 0.
        double d = 0;
        if (at > double(b.at)) d = -(at - double(b.at)) / 1e6;
        if (at < double(a.at)) d = (double(a.at) - at) / 1e6;
        distance.push_back(std::abs(d));
        f.ahead = std::max(f.ahead, -d);
        f.behind = std::max(f.behind, d);
        // The middle of the two looks less the sound, so it shows a steady offset even where the
        // distance is 0: looks at 100 and 116 with the sound at 110 give -2.
        middle.push_back((double(a.at + b.at) / 2 - at) / 1e6);
        if (details)
            std::fprintf(details,
                         "%u %u frame %lld lag %lld heard %.3f reported %.3f..%.3f: %.1f\n",
                         b.position, b.row, (long long)frame, (long long)lag->lag, at / 1e6,
                         double(a.at) / 1e6, double(b.at) / 1e6, d);
    }
    f.rows = int(distance.size());
    f.median = Percentile(distance, 0.5);
    f.p99 = Percentile(distance, 0.99);
    f.worst = Percentile(distance, 1.0);
    f.offset = Percentile(middle, 0.5);
    // The lag grows only where silence was put in, so last less first is the total: 2205 frames at
    // 44.1 kHz are 50 ms, from which the tests measure again.
    if (!lags.empty()) f.gaps = double(lags.back().lag - lags.front().lag) * 1e3 / replay.rate;
    if (pause) f.gaps -= double(pause->silenceFrames) * 1e3 / replay.rate;
    return f;
}

std::string Describe(const Figures& f) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%d rows: median %.1f ms, 99th percentile %.1f ms, worst %.1f ms; at most %.1f "
                  "ms ahead, %.1f ms behind; typically %.1f ms after the sound; %.1f ms of "
                  "silence put in",
                  f.rows, f.median, f.p99, f.worst, f.ahead, f.behind, f.offset, f.gaps);
    if (f.paused > 0 || f.afterPause > 0)
        return line + (", " + std::to_string(f.afterPause) + " rows after a pause, " +
                       std::to_string(f.paused) + " of the pause left out");
    return line;
}
// One whole measurement. Any failure returns at once with the reason in `error`, and the figures
// mean something only when that is empty. The scratch folder is emptied first, so nothing from an
// earlier run is read, and its logs stay behind for the caller.
Result Measure(const Measurement& m, const fs::path& buildDir, const fs::path& scratch) {
    Result result;
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    SoundServer server;
    // The measurement's own variables go first, so that they win over the settings added below.
    std::vector<std::string> env = m.programEnvironment;
    // Under the sanitizers, leaks are told by their whole stack: SDL's pulseaudio driver keeps
    // some of libpulse's allocations, which the suppressions know by SDL's frames, below
    // libpulse's that keep no frame pointers.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":fast_unwind_on_malloc=0");
    const bool pausing = m.pauseFor > 0;
    if (pausing) env.push_back("TERM=dumb");
    for (const std::string& v : {std::string(SoundSettings),
                                 std::string("QUORVANE_DISPLAY=") + (pausing ? "terminal" : "none"),
                                 std::string("QUORVANE_SEED=1"), std::string("QUORVANE_AUDIO=auto"),
                                 "QUORVANE_ROWLOG=" + (scratch / "rows.txt").string()})
        env.push_back(v);
    if (m.keyAt > 0) env.push_back("QUORVANE_KEYS=" + std::to_string(m.keyAt) + ":x");
    const bool served = m.output != Output::DiskDriver;

    // Declared after the server and before the recorder and the program. On an early return they
    // are destroyed in reverse order, so the reader is joined while the server still exists.
    TapReader reader;
    Child recorder;
    int keepOpen = -1;  // the pipe's own writing end, held so that it has no end before the program
    if (served) {
        if (!server.Start(m.output == Output::PulseAudio ? Server::PulseAudio : Server::PipeWire,
                          scratch / "server", result.error))
            return result;
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            result.error = "no pipe";
            return result;
        }
        recorder.pid = Spawn(
            AheadOfOthers({"parec", "--device=quorvane_null.monitor", "--raw", "--format=s16le",
                           "--rate=44100", "--channels=2", "--latency-msec=2"}),
            ChildEnvironment(server.Environment()), pipeFds[1], scratch / "parec.log");
        // The test's copy of the writing end must go, so that the pipe ends when parec does.
        close(pipeFds[1]);
        if (recorder.pid < 0) {
            close(pipeFds[0]);
            result.error = "parec did not start";
            return result;
        }
        reader.Start(pipeFds[0], 2);
        // Up to 5 seconds. The recording must already be running when the program starts, as Align
        // can only find what was recorded.
        for (int i = 0; i < 250 && !reader.started.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!reader.started.load()) {
            result.error = "parec recorded nothing: " + ReadText(scratch / "parec.log.err");
            return result;
        }
        if (!m.sdlDriver.empty()) env.push_back("SDL_AUDIODRIVER=" + m.sdlDriver);
        const std::vector<std::string> serverEnv = server.Environment();
        env.insert(env.end(), serverEnv.begin(), serverEnv.end());
    } else {
        const fs::path fifo = scratch / "out.raw";
        if (mkfifo(fifo.c_str(), 0600) != 0) {
            result.error = "no fifo";
            return result;
        }
        // The reading end has to be opened first: a non-blocking open for writing fails on a fifo
        // that nobody reads.
        const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        keepOpen = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (readEnd < 0 || keepOpen < 0) {
            result.error = "the fifo does not open";
            if (readEnd >= 0) close(readEnd);
            if (keepOpen >= 0) close(keepOpen);
            return result;
        }
        reader.Start(readEnd, 2);
        env.push_back("SDL_AUDIODRIVER=disk");
        env.push_back("SDL_DISKAUDIOFILE=" + fifo.string());
        env.push_back("HOME=" + scratch.string());
    }

    // Lets another build of the program be measured against the same replay.
    const char* other = std::getenv("QUORVANE_SYNC_PROGRAM");
    const std::vector<std::string> argv =
        AheadOfOthers({other && *other ? std::string(other) : (buildDir / "quorvane").string()});
    int terminal = -1;  // the program's terminal, with a pause
    Child program(
        pausing ? SpawnOnTerminal(argv, ChildEnvironment(env), terminal, scratch / "program.log")
                : Spawn(argv, ChildEnvironment(env), -1, scratch / "program.log"));
    if (program.pid < 0) {
        result.error = "the program did not start";
        return result;
    }
    // What it writes on its terminal, kept as its standard output would be; the keys it is sent.
    const int64_t launched = MonotonicNow();
    std::string shown;
    int64_t keys[2] = {0, 0};
    int typed = 0;
    // Called at each turn of the waiting loop. It empties the terminal, since the program would
    // block once the terminal's buffer was full, and types each key when due.
    const auto tendTerminal = [&] {
        if (terminal < 0) return;
        char buffer[4096];
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, size_t(n));
        // The first key is due at pauseAt and the second pauseFor later: 25 and 28 seconds when
        // pauseAt is 25 and pauseFor is 3.
        if (typed < 2 && MonotonicNow() >= launched + int64_t((m.pauseAt + typed * m.pauseFor) *
                                                              double(pc::NanosPerSecond))) {
            // The time is taken just after the key went in, and only then does it count as typed;
            // a write that fails is tried again at the next turn.
            if (write(terminal, "p", 1) == 1) keys[typed++] = MonotonicNow();
        }
    };
    // The server's own view of the stream, well into the show; a show that never ends is ended.
    int status = -1;
    const int64_t asked = MonotonicNow() + 10 * pc::NanosPerSecond;
    const int64_t deadline = MonotonicNow() + 240 * pc::NanosPerSecond;
    while (MonotonicNow() < deadline) {
        // First asked 10 seconds after the start, when the stream should be playing, and again at
        // each turn until there is an answer.
        if (served && result.server.bufferMs < 0 && MonotonicNow() > asked)
            result.server = AskServerLatency(server);
        int raw = 0;
        const pid_t r = waitpid(program.pid, &raw, WNOHANG);
        if (r == program.pid) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            program.pid = -1;
            break;
        }
        if (r < 0) break;
        tendTerminal();
        // Looks more often with a terminal, so that the keys go in within a few milliseconds of
        // their time.
        std::this_thread::sleep_for(std::chrono::milliseconds(terminal >= 0 ? 5 : 50));
    }
    if (terminal >= 0) {
        // Once more after the end, for what the program wrote last.
        tendTerminal();
        close(terminal);
        std::ofstream(scratch / "program.log") << shown;
    }
    result.said = ReadText(scratch / "program.log.err");
    if (status != 0) {
        result.error = (program.pid > 0 ? std::string("the show did not end")
                                        : "the program ended with " + std::to_string(status)) +
                       ": " + ReadText(scratch / "program.log.err");
        return result;
    }
    // Gives the last of the sound time to pass through the sink and the recorder before these are
    // ended. The writers go first and the reader after them, so that it takes in what is still in
    // the pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder.End();
    if (keepOpen >= 0) close(keepOpen);
    const Tap tap = reader.Finish();
    server.Stop();

    const RowLog log = ReadRowLog(scratch / "rows.txt");
    if (log.reports.empty() || log.rate == 0) {
        result.error = "the row log is empty";
        return result;
    }
    // The replay has to reach at least as far as the show did, or its last rows would have nothing
    // to match.
    const double seconds =
        double(log.reports.back().at - log.reports.front().at) / 1e9 + 5;  // and the start-up
    std::vector<std::string> sound = {SoundSettings};
    // The replay must mix at the rate the program reported, because Align compares sample for
    // sample.
    if (log.rate != 44'100) sound.push_back("TYMPA=-m" + std::to_string(log.rate));
    const Replay replay = ReplayMusic(sound, seconds, buildDir);
    if (replay.rows.empty()) {
        result.error = "the replay did not play";
        return result;
    }
    const std::vector<Lag> lags = Align(replay, tap);
    if (lags.size() < 10) {
        result.error = "the stream was not found in what was played back";
        return result;
    }
    // A server's sink runs at an even pace, so one line fits the whole recording; the disk driver
    // is timed by its separate writes.
    const HeardClock heard =
        MakeHeardClock(tap, served ? Playing::Steady : Playing::ByWrite, log.rate);
    if (pausing) {
        // FindPause needs the times of both keys, and one never typed would still be 0.
        if (typed < 2) {
            result.error = "the show ended before its pause was over";
            return result;
        }
        result.pause = FindPause(log, replay, tap, lags, heard, keys[0], keys[1]);
    }
    std::FILE* details = std::fopen((scratch / "compared.txt").c_str(), "w");
    if (details && pausing) std::fprintf(details, "%s\n", Describe(result.pause).c_str());
    // Looks more than 60 ms apart are left out. The details file may have failed to open, and
    // Compare then simply writes none.
    result.figures =
        Compare(log, replay, lags, heard, details, 60, pausing ? &result.pause : nullptr);
    if (details) std::fclose(details);
    return result;
}

}  // namespace sync_test
