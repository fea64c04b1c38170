#include "host/player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "host/connection.h"
#include "host/start.h"
#include "kit/output.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/frame.h"
#include "pc/keyboard.h"
#include "pc/random.h"
#include "pc/text.h"

namespace host::player {

// Short enough for a line of the Mode X picture: 40 characters.
const std::vector<KeyHelp> PlayerKeys = {
    {"P", "pause, play on"},          {"J, L", "5 s back, forward"},
    {"-, +", "volume down, up"},      {"M", "sound off, on"},
    {"F11, Alt+Enter", "fullscreen"}, {"F12", "screenshot"},
    {"?, F1", "these keys"},          {"Q", "quit at once"},
};

namespace {

using Clock = std::chrono::steady_clock;

// How long the help stays up, and a line that says what a control did.
constexpr auto HelpShown = std::chrono::seconds(6);
constexpr auto NoteShown = std::chrono::milliseconds(1500);

// Set before the run.
bool steerable = false;
bool takesKeys = false;
void (*quitNow)(int code) = nullptr;
int64_t startAt = 0;

std::atomic<int> volume{100};
std::atomic<bool> muted{false};
std::atomic<bool> paused{false};
std::atomic<bool> seeking{false};
// Between a pause and a seek's hand-over, which applies it.
std::mutex pauseMutex;
std::atomic<int64_t> seekTarget{-1};
std::atomic<bool> quitAsked{false};
std::atomic<int> quitCode{0};

// The keys that went to the machine, in machine time (the presenting thread adds, the program
// thread takes them for a seek).
struct LoggedKey {
    int64_t when;
    BiosKey key;
};
std::mutex keyLogMutex;
std::vector<LoggedKey> keyLog;

// The overlay (the presenting thread).
Clock::time_point helpUntil{}, noteUntil{};
std::string note;

void Note(std::string text) {
    note = std::move(text);
    noteUntil = Clock::now() + NoteShown;
}

std::string MinutesAndSeconds(int64_t nanos) {
    const int64_t seconds = std::max<int64_t>(nanos, 0) / pc::NanosPerSecond;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", int(seconds / 60), int(seconds % 60));
    return text;
}

// Machine time in the run's own reckoning, at a moment the presenting thread asks.
int64_t Now() { return pc::MachineTime(); }

// ---- the run ahead (the program thread) ----

// While a fresh machine runs ahead, nothing of it is shown, logged or played; the recorder's
// sound stays (it places the sound by machine time and starts at its first frame).
bool realRun = false;

void Detach() {
    pc::SetPresenterAttached(false);
    pc::SetPublishHook(nullptr);
    pc::SetTextLeaveHook(nullptr);
    if (realRun) kit::SetMixObserver(nullptr);
}

void Attach() {
    const Hookup& h = ConnectedHookup();
    pc::SetPresenterAttached(h.framesTaken);
    pc::SetPublishHook(h.frame);
    pc::SetTextLeaveHook(h.textScreenLeft);
    if (realRun) kit::SetMixObserver(h.mixed);
    pc::SetKeySourceOpen(HostKeysOpen());
}

// At the retrace of the moment, before its frame is published: the machine goes on in real time
// with its music, shown again.
void HandOver() {
    // A P meanwhile waits: it must find the pause applied here, or the seek over.
    std::lock_guard lock(pauseMutex);
    // Paused, the moment is held before anything can move on from it: the clock while it is still
    // the virtual one, at the retrace, and the output before it opens and asks for its first
    // buffer of the music.
    if (paused.load()) {
        kit::SetOutputPaused(true);
        pc::HoldClock(true);
    }
    if (realRun) {
        pc::SwitchToRealClock();
        kit::RunAheadSilently(false);
        kit::HandOverToHostOutput();
    }
    Attach();
    seeking.store(false);
}

// Switches a fresh machine on, with the run's inputs and the keys pressed before `when`, to run
// ahead on the virtual clock to the retrace of the frame that `when` lies in.
void RunAheadTo(int64_t when) {
    MachineInputs inputs = StartedInputs();
    // A seed from the time of day is the one the run drew.
    if (!inputs.seed) inputs.seed = pc::LastSeed();
    {
        std::lock_guard lock(keyLogMutex);
        std::erase_if(keyLog, [&](const LoggedKey& k) { return k.when >= when; });
        for (const LoggedKey& k : keyLog)
            inputs.keys.push_back(KeyPress{k.when, k.key.ascii, k.key.scan});
    }
    realRun = inputs.clock == pc::ClockKind::Real;
    kit::SetOutputPaused(false);
    kit::RunAheadSilently(realRun);
    SwitchOnMachine(inputs, pc::ClockKind::Virtual);
    Detach();
    // A moment before the first retrace (a seek back past the start) is the first retrace's:
    // frame -1 never comes, and the whole show would run ahead unseen.
    pc::ScheduleHandOver(std::max<int64_t>(pc::FrameNumberAt(when), 0), HandOver);
}

}  // namespace

void Configure(const Settings& settings, bool canSteer, bool takeKeys, void (*quit)(int code)) {
    steerable = canSteer;
    takesKeys = takeKeys;
    quitNow = quit;
    startAt = settings.start;
    volume.store(std::clamp(settings.volume, 0, 100));
    muted.store(false);
    paused.store(false);
    seeking.store(false);
    seekTarget.store(-1);
    quitAsked.store(false);
    helpUntil = noteUntil = {};
    std::lock_guard lock(keyLogMutex);
    keyLog.clear();
}

bool TakeKey(const BiosKey& key) {
    if (!takesKeys) return false;
    if (key.ascii == 0) {
        if (key.scan != ScanF1) return false;
        ShowHelp();
        return true;
    }
    switch (key.ascii) {
        case 'p':
        case 'P': TogglePause(); return true;
        case 'j':
        case 'J': SeekBy(-SeekStepNanos); return true;
        case 'l':
        case 'L': SeekBy(SeekStepNanos); return true;
        case '-': SetVolume(volume.load() - VolumeStep); return true;
        case '+':
        case '=': SetVolume(volume.load() + VolumeStep); return true;
        case 'm':
        case 'M': ToggleMute(); return true;
        case '?': ShowHelp(); return true;
        case 'q':
        case 'Q':
            if (quitNow) quitNow(0);
            return true;
        default: return false;
    }
}

void NoteMachineKey(const BiosKey& key) {
    std::lock_guard lock(keyLogMutex);
    keyLog.push_back(LoggedKey{Now(), key});
}

void NoteQuit(int code) {
    if (quitAsked.exchange(true)) return;
    quitCode.store(code);
    // A paused machine must hear it: the hold is let go as it leaves.
    kit::SetOutputPaused(false);
}

void TogglePause() {
    if (!steerable) {
        Note("No pause while recording");
        return;
    }
    bool now = false;
    {
        // A seek on its way applies the pause when it hands over.
        std::lock_guard lock(pauseMutex);
        now = !paused.load();
        paused.store(now);
        if (!seeking.load()) {
            kit::SetOutputPaused(now);
            pc::HoldClock(now);
        }
    }
    if (!now) Note("Playing");
}

bool Paused() { return paused.load(); }

void SeekTo(int64_t when) {
    if (!steerable || seeking.load()) return;
    if (pc::PublishedKind() == pc::FrameKind::Text) {
        Note("Seeking starts once the picture is up");
        return;
    }
    when = std::max<int64_t>(when, 0);
    seekTarget.store(when);
    seeking.store(true);
    Note("To " + MinutesAndSeconds(when));
    // The machine leaves as it would for a quit, and the program thread starts it again.
    pc::RequestQuit(0);
}

void SeekBy(int64_t delta) { SeekTo(Now() + delta); }

bool Seeking() { return seeking.load(); }

void SetVolume(int percent) {
    volume.store(std::clamp(percent, 0, 100));
    muted.store(false);
    Note("Volume " + std::to_string(volume.load()) + " %");
}

void ToggleMute() {
    muted.store(!muted.load());
    Note(muted.load() ? "Sound off" : "Sound on");
}

int Volume() { return muted.load() ? 0 : volume.load(); }
bool Muted() { return muted.load(); }

void ShowHelp() {
    const auto now = Clock::now();
    helpUntil = now < helpUntil ? Clock::time_point{} : now + HelpShown;
}

std::vector<std::string> Overlay() {
    std::vector<std::string> lines;
    const auto now = Clock::now();
    if (now < helpUntil) {
        lines.push_back("Player keys; the rest are the show's");
        for (const KeyHelp& k : PlayerKeys) {
            std::string line = k.keys;
            line.resize(std::max<size_t>(line.size() + 2, 16), ' ');
            lines.push_back(line + k.does);
        }
        return lines;
    }
    if (paused.load()) lines.push_back("Paused (P plays on)");
    if (now < noteUntil) lines.push_back(note);
    return lines;
}

bool TakeOverlay(std::vector<std::string>& shown) {
    std::vector<std::string> lines = Overlay();
    if (lines == shown) return false;
    shown = std::move(lines);
    return true;
}

bool TakeFrameToShow(std::unique_ptr<pc::VisibleFrame>& frame, uint64_t& serial) {
    return TakeFrame(frame, serial) && !Seeking();
}

void ApplyVolume(void* stream, size_t samples, int bits) {
    const int v = Volume();
    if (v >= 100) return;
    if (bits == 8) {
        auto* s = static_cast<int8_t*>(stream);
        for (size_t i = 0; i < samples; ++i) s[i] = int8_t(s[i] * v / 100);
    } else {
        auto* s = static_cast<int16_t*>(stream);
        for (size_t i = 0; i < samples; ++i) s[i] = int16_t(s[i] * v / 100);
    }
}

ProgramResult RunWithSeeks(int (*program)()) {
    if (startAt > 0) {
        seeking.store(true);
        RunAheadTo(startAt);
    }
    for (;;) {
        ProgramResult result = RunProgramOnce(program);
        const int64_t target = seekTarget.exchange(-1);
        if (target < 0) return result;
        if (quitAsked.load()) {
            // Asked to end on the way: the run ends as the host asked.
            result.code = quitCode.load();
            result.line.clear();
            seeking.store(false);
            return result;
        }
        RunAheadTo(target);
    }
}

}  // namespace host::player
