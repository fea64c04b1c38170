#include "host/web/run.h"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "host/connection.h"
#include "host/contract.h"
#include "host/cp437.h"
#include "host/keys.h"
#include "host/outline.h"
#include "host/player.h"
#include "host/presenter.h"
#include "host/render.h"
#include "host/settings.h"
#include "host/start.h"
#include "host/web/audio.h"
#include "host/web/page.h"
#include "kit/output.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/frame.h"
#include "pc/keyboard.h"

namespace host::web {

namespace {

// On the virtual clock nothing sleeps, and on the real one the program may count in a loop (the
// speed meter): a retrace gives the page its turn once this much wall time has gone by without.
constexpr double BusyTurnMilliseconds = 30;

double lastTurn = 0;  // wall time (ms) of the page's last turn
double runStart = 0;
double runMs = 0;
int64_t framesPublished = 0;
double holdAt = -1;    // the retrace whose frame the page holds (tests), -1: none
bool running = false;  // the program runs (between its start and its end)
// The show's outline, learnt from a silent run before the page's own (the timeline).
std::array<int64_t, host::outline::PhaseCount> learnt = [] {
    std::array<int64_t, host::outline::PhaseCount> none{};
    none.fill(-1);
    return none;
}();

// The page's steady clock is performance.now(), which costs about half a microsecond a read in
// Chromium and moves in steps of 0.1 ms (5 us on a cross-origin isolated page). The real clock
// reads it at every poll, and the speed meter's loop polls twice a pass: read afresh every time,
// the meter would count clock reads, find a slow machine and leave the show unpaced. The machine
// gets a fresh reading every ReadsPerReading times it asks, and after each of the page's turns;
// in a loop the reads between come microseconds apart, well inside the page clock's own step.
constexpr int ReadsPerReading = 16;
int readsLeft = 0;
std::chrono::steady_clock::time_point lastReading;

std::chrono::steady_clock::time_point PageClock() {
    return std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(int64_t(emscripten_get_now() * 1e6)));
}

std::chrono::steady_clock::time_point ReadClock() {
    if (--readsLeft < 0) {
        lastReading = PageClock();
        readsLeft = ReadsPerReading - 1;
    }
    return lastReading;
}

// The frame handed to the page last, and its pixels, which stay in place until the next one.
std::unique_ptr<pc::VisibleFrame> shown = std::make_unique<pc::VisibleFrame>();
uint64_t shownSerial = 0;
std::vector<uint32_t> pixels;

void Show(const pc::VisibleFrame& frame) {
    int width = 0, height = 0;
    FrameSize(frame, width, height);
    pixels.resize(size_t(width) * size_t(height));
    RenderFrameTo(frame, pixels.data(), size_t(width));
    page::Frame(pixels.data(), width, height);
}

void ShowNewest() {
    if (TakeFrame(*shown, shownSerial)) Show(*shown);
}

void TakeKeys() {
    for (int packed; (packed = page::TakeKey()) >= 0;) {
        const int value = packed & 0xFFFFFF;
        BiosKey key;
        bool known = false;
        switch (packed >> 24) {
            case page::KeyBios:
                key = BiosKey{uint8_t(value >> 8), uint8_t(value)};
                known = true;
                break;
            case page::KeyCharacter: known = KeyForUnicode(char32_t(value), key); break;
            case page::KeyControl: known = KeyForControlLetter(char(value), key); break;
            case page::KeyAlt:
                known = KeyForCharacter(char(value), key);
                key.ascii = 0;
                break;
            default: break;
        }
        if (known) PressKey(key);
    }
}

// The page's turn: it gets the newest frame, runs for `ms` milliseconds (0: as briefly as the
// browser allows) and hands over what was pressed meanwhile.
void Turn(int ms) {
    ShowNewest();
    emscripten_sleep(unsigned(ms));
    lastTurn = emscripten_get_now();
    readsLeft = 0;
    TakeKeys();
    if (page::StopRequested()) Quit(0);
}

// The clock's sleep: the page's turn until the moment (emscripten's own sleeps spin the CPU).
void SleepUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - PageClock());
    if (left.count() > 0) Turn(int(left.count()));
}

// A test asked for the frame at this retrace: it stays on the canvas until the page lets go.
void Hold() {
    ShowNewest();
    page::Held(double(pc::FrameStartTime(shown->frameNumber)));
    while (page::Holding()) emscripten_sleep(10);
    lastTurn = emscripten_get_now();
    readsLeft = 0;
    holdAt = page::HoldAt();
}

void OnPublish(const pc::VisibleFrame& frame) {
    ++framesPublished;
    outline::NoteFrame(frame);
    if (holdAt >= 0 && double(pc::FrameStartTime(frame.frameNumber)) >= holdAt) Hold();
    if (emscripten_get_now() - lastTurn >= BusyTurnMilliseconds) Turn(0);
}

// The mix, kept for a test that compares it with the native program's: the first seconds of the
// stream, as the kit mixed them.
struct KeptMix {
    size_t limit = 0;  // samples
    int rate = 0, channels = 0;
    int64_t streamStart = -1;
    std::vector<int16_t> samples;
};
KeptMix kept;
double keptSeconds = 0;

void KeepMixed(int64_t streamStart, int64_t, const int16_t* frames, size_t count, int rate,
               int channels) {
    // A stream that starts again (the pans set during the first row) is kept from its new start.
    if (streamStart != kept.streamStart || rate != kept.rate || channels != kept.channels) {
        kept.streamStart = streamStart;
        kept.rate = rate;
        kept.channels = channels;
        kept.limit = size_t(keptSeconds * rate) * size_t(channels);
        kept.samples.clear();
    }
    const size_t room = kept.limit - std::min(kept.limit, kept.samples.size());
    const size_t take = std::min(count * size_t(channels), room);
    kept.samples.insert(kept.samples.end(), frames, frames + take);
}

void KeepMixedIfAsked(int64_t streamStart, int64_t streamFrame, const int16_t* frames, size_t count,
                      int rate, int channels) {
    if (keptSeconds > 0) KeepMixed(streamStart, streamFrame, frames, count, rate, channels);
}

void NotePosition(uint16_t songPosition, uint16_t) { outline::NotePosition(songPosition); }

constexpr kit::MixObserver MixKeeper{.Mixed = KeepMixedIfAsked, .PositionReported = NotePosition};
constexpr kit::MixObserver Outliner{.PositionReported = NotePosition};

// The page as the run's presenter: it presents from the program's own waits (the clock's sleep
// and the retrace's frame), on the one thread the page has.
bool OpenPage(const Settings&, std::string&) {
    SetKeysCanCome(true);
    return true;
}

// The closing screen as the program left it, which no retrace may have published, stays on the
// canvas.
void ClosePage() {
    ReadFrameNow(*shown);
    Show(*shown);
}

bool Yes() { return true; }

constexpr Presenter Page{
    .name = "page",
    .instead = "the page",
    .Open = OpenPage,
    .Present = nullptr,
    .Close = ClosePage,
    .ShowsTextScreens = Yes,
};

}  // namespace

int Main(int argc, char** argv, int (*program)()) {
    SetClockReading(ReadClock);
    Settings settings;
    std::string error;
    // The page's machine has no window or terminal of its own to ask about, and finds its data
    // files where the page wrote them.
    if (!StartMachine(argc, argv, DisplayProbes{}, {"."}, settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        page::Error(error.c_str());
        return SettingsExitCode;
    }
    // The page has its own controls for the player; every key it hands over is the machine's.
    player::Configure(settings, true, false, nullptr);
    Page.Open(settings, error);
    keptSeconds = page::MixSeconds();
    Hookup hookup;
    hookup.audio = &audio::Output;
    hookup.sleep = SleepUntil;
    hookup.frame = OnPublish;
    hookup.mixed = &MixKeeper;
    outline::Reset();
    Connect(hookup);
    holdAt = page::HoldAt();
    // The first retrace's frame goes to the page at once.
    runStart = emscripten_get_now();
    lastTurn = runStart - BusyTurnMilliseconds;

    running = true;
    const ProgramResult result = RunProgram(program);
    running = false;
    runMs = emscripten_get_now() - runStart;
    outline::NoteEnd();

    Page.Close();
    Disconnect();
    if (!result.line.empty()) std::printf("%s\n", result.line.c_str());
    if (!result.error.empty()) {
        std::fprintf(stderr, "%s\n", result.error.c_str());
        page::Error(result.error.c_str());
    }
    page::End(result.code);
    return result.code;
}

bool CheckSettings(int (*program)()) {
    Settings settings;
    std::string error;
    if (!ReadSettings(ProcessEnvironment, DisplayProbes{}, settings, error)) {
        page::Error(error.c_str());
        return false;
    }
    // The timeline's outline: the show run once on the virtual clock from the same inputs,
    // nothing shown, played or pressed, before the page starts its own run.
    SwitchOnMachine(InputsOf(0, nullptr, {"."}, settings), pc::ClockKind::Virtual);
    Hookup hookup;
    hookup.frame = [](const pc::VisibleFrame& frame) { outline::NoteFrame(frame); };
    hookup.mixed = &Outliner;
    outline::Reset();
    Connect(hookup);
    SetKeysCanCome(false);
    RunProgramOnce(program);
    outline::NoteEnd();
    Disconnect();
    for (int p = 0; p < outline::PhaseCount; ++p)
        learnt[size_t(p)] = outline::PhaseStart(outline::Phase(p));
    outline::Reset();
    return true;
}

}  // namespace host::web

using namespace host::web;

EMSCRIPTEN_KEEPALIVE double quorvane_frames() { return double(framesPublished); }
EMSCRIPTEN_KEEPALIVE int quorvane_frame_kind() { return int(shown->kind); }
EMSCRIPTEN_KEEPALIVE unsigned quorvane_pixel(int x, int y) {
    return pc::ScreenPixelRgb(*shown, x, y);
}

EMSCRIPTEN_KEEPALIVE const char* quorvane_text_row(int row) {
    static std::string text;
    text.clear();
    if (shown->kind != pc::FrameKind::Text || row < 1 || row > pc::TextRows) return "";
    for (int column = 0; column < pc::TextColumns; ++column)
        host::AppendUtf8(
            text, host::Cp437ToUnicode(
                      shown->text.cells[size_t((row - 1) * pc::TextColumns + column)].character));
    return text.c_str();
}

EMSCRIPTEN_KEEPALIVE double quorvane_run_ms() { return runMs; }
EMSCRIPTEN_KEEPALIVE const int16_t* quorvane_mix_samples() { return kept.samples.data(); }
EMSCRIPTEN_KEEPALIVE int quorvane_mix_frames() {
    return kept.channels ? int(kept.samples.size()) / kept.channels : 0;
}
EMSCRIPTEN_KEEPALIVE int quorvane_mix_rate() { return kept.rate; }
EMSCRIPTEN_KEEPALIVE int quorvane_mix_channels() { return kept.channels; }
EMSCRIPTEN_KEEPALIVE double quorvane_mix_stream_start() { return double(kept.streamStart); }

// The player's controls, for the page's control bar (web/player.js).
EMSCRIPTEN_KEEPALIVE int quorvane_player_state() {
    if (!running || pc::PublishedKind() == pc::FrameKind::Text) return 0;
    return host::player::Paused() ? 2 : 1;
}
EMSCRIPTEN_KEEPALIVE double quorvane_player_time() {
    return double(pc::FrameStartTime(shown->frameNumber)) / 1e9;
}
EMSCRIPTEN_KEEPALIVE void quorvane_player_pause(int paused) {
    if (quorvane_player_state() != 0 && (paused != 0) != host::player::Paused())
        host::player::TogglePause();
}
EMSCRIPTEN_KEEPALIVE void quorvane_player_seek(double seconds) {
    if (quorvane_player_state() == 0) return;
    const double length = quorvane_timeline_length();
    if (length > 0) seconds = std::min(seconds, length);
    host::player::SeekTo(int64_t(std::max(seconds, 0.0) * 1e9));
}
EMSCRIPTEN_KEEPALIVE double quorvane_timeline_length() {
    const int64_t end = learnt[host::outline::End];
    return end < 0 ? 0.0 : double(end) / 1e9;
}
EMSCRIPTEN_KEEPALIVE double quorvane_timeline_phase(int phase) {
    if (phase < 0 || phase >= host::outline::End) return -1.0;
    const int64_t start = learnt[size_t(phase)];
    return start < 0 ? -1.0 : double(start) / 1e9;
}
