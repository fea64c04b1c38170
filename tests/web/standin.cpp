// A stand-in for the browser host, to build, measure and test the page around: it runs the whole
// show on the virtual clock and yields to the browser from the machine's frame publication, deep
// inside whatever wait the program is in. With QUORVANE_CLOCK=virtual it runs as fast as it can
// (yielding every 30 ms); otherwise each retrace waits for its moment of wall time, so the show
// plays at its own speed and its music reaches the page's audio output as it is mixed.
//
// It talks to the page only through Module.quorvane (web/page.js): frame, takeKey, audioRate,
// audioOpen, audioWrite, stopRequested, end.
#include <emscripten.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/keys.h"
#include "host/render.h"
#if __has_include("kit/output.h")
#include "kit/output.h"
#endif
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/frame.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/random.h"
#include "show/startup.h"
#include "standin.h"

extern char** environ;

// clang-format off
EM_JS(void, PageFrame, (const uint32_t* pixels, int width, int height), {
    Module["quorvane"]["frame"](pixels, width, height);
});
EM_JS(int, PageTakeKey, (), { return Module["quorvane"]["takeKey"](); });
EM_JS(int, PageAudioRate, (), { return Module["quorvane"]["audioRate"](); });
EM_JS(int, PageAudioOpen, (int rate, int channels, int startFrames), {
    return Module["quorvane"]["audioOpen"](rate, channels, startFrames);
});
EM_JS(void, PageAudioWrite, (const int16_t* samples, int frames, int channels), {
    Module["quorvane"]["audioWrite"](samples, frames, channels);
});
EM_JS(bool, PageStopRequested, (), { return Module["quorvane"]["stopRequested"](); });
EM_JS(void, PageEnd, (int code), { Module["quorvane"]["end"](code); });
// clang-format on

namespace standin {

namespace {

bool fast = false;
bool audible = false;
double wallStart = 0;  // ms
double lastYield = 0;
int64_t framesPublished = 0;
double runMs = 0;      // wall time of the program, once it ended
double yieldedMs = 0;  // of which the page had
int64_t yields = 0;
pc::VisibleFrame shown;
std::vector<uint32_t> pixels;

// The page's key events: kind in the top byte, as web/keys.js packs them.
void TakeKeys() {
    for (int k; (k = PageTakeKey()) >= 0;) {
        const int kind = k >> 24, value = k & 0xFFFFFF;
        host::BiosKey key;
        bool known = false;
        switch (kind) {
            case 0:
                key = host::BiosKey{uint8_t(value >> 8), uint8_t(value)};
                known = true;
                break;
            case 1: known = host::KeyForUnicode(char32_t(value), key); break;
            case 2: known = host::KeyForControlLetter(char(value), key); break;
            case 3:
                known = host::KeyForCharacter(char(value), key);
                key.ascii = 0;
                break;
            default: break;
        }
        if (known) pc::PushKey(key.ascii, key.scan);
    }
}

void Show(const pc::VisibleFrame& frame) {
    shown = frame;
    int width = 0, height = 0;
    host::FrameSize(frame, width, height);
    pixels.resize(size_t(width) * size_t(height));
    host::RenderFrameTo(frame, pixels.data(), size_t(width));
    PageFrame(pixels.data(), width, height);
}

// Sleeps ms and gives the page its turn; counts the wall time the program did not have.
void Yield(unsigned ms) {
    const double before = emscripten_get_now();
    emscripten_sleep(ms);
    yieldedMs += emscripten_get_now() - before;
    ++yields;
    TakeKeys();
    if (PageStopRequested()) pc::RequestQuit(0);
}

void OnPublish(const pc::VisibleFrame& frame) {
    ++framesPublished;
    const double now = emscripten_get_now();
    if (fast) {
        // Only the frame the page gets to show is drawn. A measurement build without Asyncify
        // runs through without a break.
        if (now - lastYield < 30 || !emscripten_has_asyncify()) return;
        Show(frame);
        Yield(0);
        lastYield = emscripten_get_now();
    } else {
        Show(frame);
        const double due = wallStart + double(frame.machineTime) / 1e6;
        Yield(unsigned(std::max(0.0, due - now)));
    }
}

}  // namespace

// The kit mixes in step with machine time, which runs in step with wall time here: what is
// queued before the output starts playing is all the room it has for the machine's jitter.
void MixOpened(int rate, int channels) {
    if (audible) PageAudioOpen(rate, channels, rate / 10);
}

void MixedSamples(const int16_t* frames, size_t count, int channels) {
    if (audible) PageAudioWrite(frames, int(count), channels);
}

}  // namespace standin

extern "C" EMSCRIPTEN_KEEPALIVE double standin_frames() { return double(standin::framesPublished); }
extern "C" EMSCRIPTEN_KEEPALIVE double standin_run_ms() { return standin::runMs; }
extern "C" EMSCRIPTEN_KEEPALIVE double standin_yielded_ms() { return standin::yieldedMs; }
extern "C" EMSCRIPTEN_KEEPALIVE double standin_yields() { return double(standin::yields); }
extern "C" EMSCRIPTEN_KEEPALIVE int standin_frame_kind() { return int(standin::shown.kind); }
extern "C" EMSCRIPTEN_KEEPALIVE uint32_t standin_pixel(int x, int y) {
    return pc::ScreenPixelRgb(standin::shown, x, y);
}

int main(int argc, char** argv) {
    using namespace standin;
    const char* clock = std::getenv("QUORVANE_CLOCK");
    fast = clock && strcasecmp(clock, "virtual") == 0;
    audible = !fast && PageAudioRate() > 0;

    pc::ResetMachine(pc::ClockKind::Virtual);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    pc::SetEnvironment(std::move(env));
    pc::SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    pc::SetDataDirectories({"."});
    if (const char* seed = std::getenv("QUORVANE_SEED"))
        pc::SetFixedSeed(uint32_t(std::strtoul(seed, nullptr, 10)));
    pc::SetKeySourceOpen(true);
    pc::SetPublishHook(OnPublish);
#if __has_include("kit/output.h")
    // The kit has no output of the host's here: on the virtual clock its own clock output paces
    // the mixer, and the observer hands the page what it mixed. The clock's sleeps (the key
    // wait's pause) yield to the page.
    static constexpr kit::MixObserver observer{
        .OutputOpened = MixOpened,
        .Mixed = [](int64_t, int64_t, const int16_t* frames, size_t count, int,
                    int channels) { MixedSamples(frames, count, channels); },
    };
    kit::SetMixObserver(&observer);
    pc::SetSleepHook([](std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        Yield(unsigned(std::max<int64_t>(left.count(), 0)));
    });
#endif
    wallStart = lastYield = emscripten_get_now();

    const int code = show::Program();
    runMs = emscripten_get_now() - wallStart;

    // The closing screen as it was left, which no retrace may have published.
    static pc::VisibleFrame last;
    pc::ReadOutFrame(last);
    Show(last);
    PageEnd(code);
    return code;
}
