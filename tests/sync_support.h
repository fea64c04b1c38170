#pragma once
// Whether the row the show is told is the row being heard, measured on the real program through a
// real audio output. The program plays on the real clock and writes its row log (QUORVANE_ROWLOG:
// the monotonic time, song position and row of every query); what the output plays is read back
// as it comes (a null sink's monitor through parec, or SDL's disk driver writing into a pipe),
// each read stamped with the monotonic clock. The same music mixed again on the virtual clock
// gives the kit's own samples and the sample frame where each row begins; finding them in what
// was played back (it comes back sample for sample, so the correlation peaks where a block is
// found whole) tells when each frame was heard, and so when each row was.
// Shared by the tests and the benchmarks; QUORVANE_SYNC_PROGRAM names another build's program to
// measure in place of this build's (one from before a change, say).
//
// Each measurement leaves its row log, the servers' logs and compared.txt (each row: where it
// was found, when it was heard, the two reports around it and the distance) in its scratch
// directory while it runs; a test that fails keeps them.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sync_test {

namespace fs = std::filesystem;

int64_t MonotonicNow();

// ---- Processes -----------------------------------------------------------------------------

// This process's environment without the variables that would change what a child does, and
// with `extra` added (the first of a name counts, before any of this process's).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra);
// Starts `argv` with `env`, standard input from /dev/null and its output to `out` (a descriptor,
// or -1 for the file `log`; standard error goes to `log` with ".err" added). -1 if it could not
// start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out,
            const fs::path& log);
// Starts `argv` with `env` on an 80 x 25 terminal of its own, as a person's shell would: the
// leader of a session of its own, which that terminal controls, its standard input and output
// the terminal, standard error to `log` with ".err" added. `terminal` gets the other side (close
// on exec, non-blocking), to type at and read from; -1 if it could not start.
pid_t SpawnOnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      int& terminal, const fs::path& log);
// Waits for `pid` up to `seconds`; past that it is killed. The exit status, 128 + the signal
// that ended it, or -1.
int WaitFor(pid_t pid, double seconds);
// As root, the sound server, its recorder and the program run before the machine's other work,
// as a desktop's audio threads do: a busy machine then does not make the output run dry.
std::vector<std::string> AheadOfOthers(std::vector<std::string> argv);

// A child that is ended (SIGTERM, then SIGKILL) when it goes out of scope.
struct Child {
    pid_t pid = -1;
    Child() = default;
    explicit Child(pid_t p) : pid(p) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { End(); }
    void End();
};

std::string ReadText(const fs::path& file);
bool CommandAround(const char* name);

// ---- A sound server of the test's own -------------------------------------------------------

enum class Server { PulseAudio, PipeWire };

bool ServerAround(Server kind);

// A sound server of the test's own in a private runtime directory, with a null sink as the
// default sink and its PulseAudio socket; as root too, as an ordinary user's server (not the
// system-wide one). PulseAudio: the daemon alone, its modules given on the command line; left
// behind by a test that was killed, it ends once nobody has used it for five seconds.
// PipeWire: a session bus of its own, the daemon, its session manager and its PulseAudio
// service, the whole graph at 44,100 Hz so that nothing is resampled.
struct SoundServer {
    Server kind = Server::PulseAudio;
    fs::path dir;
    std::deque<Child> daemons;  // ended last to first

    std::vector<std::string> Environment() const;
    fs::path Socket() const { return dir / "run" / "pulse" / "native"; }
    bool Start(Server serverKind, const fs::path& where, std::string& error);
    // The process that serves the PulseAudio protocol (to stop and continue it).
    pid_t ProtocolServer() const;
    void Stop();
    ~SoundServer() { Stop(); }

    bool Run(const std::string& name, std::vector<std::string> argv);
    bool Command(std::vector<std::string> argv);
    bool Listening(const fs::path& socketPath) const;
    bool Await(const std::function<bool()>& ready);
};

// The server's own figures for the stream, as pactl lists them: the sound queued for the stream
// and the sink's latency, in ms (-1: not asked).
struct ServerLatency {
    double bufferMs = -1, sinkMs = -1;
};

ServerLatency AskServerLatency(const SoundServer& server);

// ---- What the output played, as it came ------------------------------------------------------

struct Arrival {
    int64_t at;     // monotonic nanoseconds
    int64_t first;  // the first sample frame of this read
    int64_t frames;
};

struct Tap {
    int channels = 2;
    std::vector<int16_t> samples;  // interleaved
    std::vector<Arrival> arrivals;
    int64_t Frames() const { return int64_t(samples.size()) / channels; }
};

// When each played-back frame was heard.
enum class Playing {
    // A sink on a steady clock (a null sink keeps time by the monotonic clock): frames are heard
    // one after the other at its rate, and none reaches its monitor before it is played. The
    // earliest arrivals lie on that line, the others after it.
    Steady,
    // A device that writes each buffer out as it starts to play it (SDL's disk driver, which
    // keeps time by sleeping a whole number of milliseconds a buffer). Its writes are buffered,
    // so a read ends with the buffer just written, and holds the ones before it, written a buffer
    // period apart, the last period being that since the read before.
    ByWrite,
};

inline constexpr int64_t DiskBufferFrames = 512;  // the kit's buffer, which SDL's disk driver keeps

struct HeardClock {
    Playing playing = Playing::Steady;
    int rate = 44'100;
    double origin = 0, perFrame = 0;  // Steady: frame f is heard at origin + f * perFrame
    const Tap* tap = nullptr;

    double At(int64_t frame) const;
};

// Steady: the line under all arrivals (of the first frame of each block, against when it came)
// that lies closest to them, the edge of their lower convex hull over the middle frame. Its slope
// is the sink's own rate, which need not be quite the nominal one (a null sink counts its blocks
// in whole microseconds).
HeardClock MakeHeardClock(const Tap& tap, Playing playing, int rate);

// ---- The row log -----------------------------------------------------------------------------

struct Report {
    int64_t at;
    uint16_t position, row;
};

struct RowLog {
    int rate = 0, channels = 0;
    std::vector<Report> reports;
};

RowLog ReadRowLog(const fs::path& file);

// ---- The music again, on the virtual clock ---------------------------------------------------

struct RowStart {
    int64_t frame;  // the stream's sample frame where the row begins
    uint16_t position, row;
};

struct Replay {
    int rate = 0, channels = 0;
    std::vector<int16_t> samples;  // the stream from its frame 0, interleaved
    std::vector<RowStart> rows;
};

// Plays the program's music for `seconds` on the virtual clock with the sound settings in
// `environment`, and finds the frame where each row begins to within a few frames.
Replay ReplayMusic(const std::vector<std::string>& environment, double seconds,
                   const fs::path& dataDir);

// ---- Where the stream lies in what was played back -------------------------------------------

struct Lag {
    int64_t streamFrame;  // the block's first frame
    int64_t lag;          // played-back frame = stream frame + lag
};

inline constexpr int64_t AlignBlock = 2048;

// Where the stream lies in what was played back, block by block (blocks of AlignBlock frames).
std::vector<Lag> Align(const Replay& replay, const Tap& tap);

// ---- A pause, as it was heard ----------------------------------------------------------------

// A pause (P, and P again) under a playing show, found in what was played back: the output plays
// silence from the moment the music it still held has played out until it is given music again,
// so between the keys lies the longest stretch played back with no block of the stream in it,
// and after it the stream lies further on by that silence than before it. Where the music
// stopped and went on is found to the frame: the stream heard in order up to the silence, and
// from its end on.
struct HeardPause {
    bool found = false;
    int64_t pressed = 0, released = 0;  // when the two keys were typed, monotonic ns
    // The row log: the last report before the pause (the machine's last look before its clock
    // stood still) and the position it reported.
    int64_t lastLook = 0;
    uint16_t position = 0;
    // The stream: the first frame not heard before the silence, and the first heard after it.
    // Where the stream itself is silent there, either may lie within its own silence.
    int64_t stoppedAt = 0, wentOnFrom = 0;
    Lag before{}, after{};  // the blocks found whole either side of the silence
    // Frames of sound that the pause took out of the stream (never heard), or, negative, that
    // were heard twice: 0 when the music goes on from the very sample after the last one heard.
    int64_t skipped = 0;
    // What was played back: the silence, from its first frame to the first after it, and how many
    // of its frames were not silent after all.
    int64_t silenceFrom = 0, silenceTo = 0, sounding = 0;
    int64_t silenceFrames = 0;  // the step of lag across it: the silence put into the stream
    int64_t heardAgain = 0;     // monotonic ns: when the music was heard again
    // ms: from the first key until the silence was heard (the music the output still held played
    // out meanwhile), from the second until the music was heard again, and the silence itself.
    double stoppedMs = 0, resumedMs = 0, lengthMs = 0;
};

HeardPause FindPause(const RowLog& log, const Replay& replay, const Tap& tap,
                     const std::vector<Lag>& lags, const HeardClock& heard, int64_t pressed,
                     int64_t released);

std::string Describe(const HeardPause& p);

// ---- The figures -----------------------------------------------------------------------------

// For each row the show was told of between two queries close enough together: how far the
// report was from the moment the row began to be heard. The row was reported first at query
// time b, and the query before, at a, still reported the row before; if the row was heard
// between a and b, nothing can be told apart (0), if after b the report was ahead of the sound
// by at least that much (negative), if before a behind it (positive).
struct Figures {
    int rows = 0;
    double median = 0, p99 = 0, worst = 0;  // of the distance, ms
    double ahead = 0, behind = 0;           // the most ahead and the most behind, ms
    double offset = 0;  // the median of (a + b) / 2 minus the moment heard, ms: the typical lag
    double gaps = 0;    // silence the output put into the stream, ms (it ran dry)
    // With a pause: the rows left out as the pause's own, and of those counted, the ones heard
    // after it.
    int paused = 0, afterPause = 0;
};

// With a pause that was found, the rows heard from the machine's last look before it until the
// music was heard again are left out (the machine clock stood still: none could be reported);
// those in the block across it are placed by where the music stopped and went on; and the
// pause's silence is not silence the output put in.
Figures Compare(const RowLog& log, const Replay& replay, const std::vector<Lag>& lags,
                const HeardClock& heard, std::FILE* details = nullptr, double maxGapMs = 60,
                const HeardPause* pause = nullptr);

std::string Describe(const Figures& f);

// ---- The whole measurement ---------------------------------------------------------------------

// Where the program's sound goes: a server of the measurement's own (which the program reaches
// as it chooses, or through the SDL driver named), or SDL's disk driver writing into a pipe.
enum class Output { PulseAudio, PipeWire, DiskDriver };

struct Measurement {
    Output output = Output::PulseAudio;
    std::string sdlDriver;  // SDL_AUDIODRIVER for the program (empty: not set)
    std::vector<std::string> programEnvironment;  // before the program's own (PULSE_LATENCY_MSEC)
    double keyAt = 0;  // a key ends the main run then (0: the whole show)
    // P typed at the program pauseAt seconds after it started, and again pauseFor seconds later
    // (0: no pause). The program then plays on a terminal of its own that takes no escape
    // sequences (TERM=dumb): it reads its keys there as a person's, and shows the text screens as
    // plain lines, as it does without one.
    double pauseAt = 0, pauseFor = 0;
};

struct Result {
    Figures figures;
    ServerLatency server;  // the server's own figures, mid-run
    std::string said;      // what the program said on standard error (QUORVANE_AUDIO is given)
    std::string error;
    HeardPause pause;  // with a pause asked for
};

inline constexpr const char* SoundSettings = "ULTRASND=220,1,1,5,5";

Result Measure(const Measurement& m, const fs::path& buildDir, const fs::path& scratch);

}  // namespace sync_test
