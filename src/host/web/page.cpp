/*
 * Joins the C++ host to the JavaScript page. Each EM_JS body is JavaScript that calls one function
 * of Module.quorvane, and the functions in the namespace forward to these bodies, so callers see
 * plain C++ types. The function is looked up at each call, so the page must have filled in
 * Module.quorvane before the program makes the first one. Pointers reach JavaScript as byte
 * offsets into the program's memory, where the page has to read the data.
 */
#include "host/web/page.h"

#include <emscripten.h>

// clang-format off
EM_JS(void, quorvane_page_frame, (const uint32_t* pixels, int width, int height), {
    Module["quorvane"]["frame"](pixels, width, height);
});
EM_JS(int, quorvane_page_take_key, (), { return Module["quorvane"]["takeKey"](); });
EM_JS(int, quorvane_page_audio_rate, (), { return Module["quorvane"]["audioRate"](); });
EM_JS(int, quorvane_page_audio_open, (int rate, int channels, int startFrames), {
    return Module["quorvane"]["audioOpen"](rate, channels, startFrames);
});
EM_JS(void, quorvane_page_audio_write, (const int16_t* samples, int frames, int channels), {
    Module["quorvane"]["audioWrite"](samples, frames, channels);
});
// A double counts whole frames exactly far past 32 bits; at 48,000 frames a second an int would
// run out after about 12 hours.
EM_JS(double, quorvane_page_audio_played, (), { return Module["quorvane"]["audioPlayed"](); });
EM_JS(double, quorvane_page_audio_latency, (), { return Module["quorvane"]["audioLatency"](); });
EM_JS(void, quorvane_page_audio_close, (), { Module["quorvane"]["audioClose"](); });
// The conditional turns whatever the page returns, even undefined, into the 0 or 1 that
// StopRequested tests.
EM_JS(int, quorvane_page_stop_requested, (), {
    return Module["quorvane"]["stopRequested"]() ? 1 : 0;
});
// UTF8ToString copies the text up to its zero byte, so the caller's buffer need only last for the
// call.
EM_JS(void, quorvane_page_error, (const char* line), {
    Module["quorvane"]["error"](UTF8ToString(line));
});
EM_JS(void, quorvane_page_end, (int code), { Module["quorvane"]["end"](code); });
EM_JS(double, quorvane_page_hold_at, (), { return Module["quorvane"]["holdAt"](); });
EM_JS(void, quorvane_page_held, (double retraceTime), {
    Module["quorvane"]["held"](retraceTime);
});
EM_JS(int, quorvane_page_holding, (), { return Module["quorvane"]["holding"]() ? 1 : 0; });
EM_JS(double, quorvane_page_mix_seconds, (), { return Module["quorvane"]["mixSeconds"](); });
// clang-format on

namespace host::web::page {

void Frame(const uint32_t* pixels, int width, int height) {
    quorvane_page_frame(pixels, width, height);
}
int TakeKey() { return quorvane_page_take_key(); }
int AudioRate() { return quorvane_page_audio_rate(); }
int AudioOpen(int rate, int channels, int startFrames) {
    return quorvane_page_audio_open(rate, channels, startFrames);
}
void AudioWrite(const int16_t* samples, int frames, int channels) {
    quorvane_page_audio_write(samples, frames, channels);
}
double AudioPlayed() { return quorvane_page_audio_played(); }
double AudioLatency() { return quorvane_page_audio_latency(); }
void AudioClose() { quorvane_page_audio_close(); }
bool StopRequested() { return quorvane_page_stop_requested() != 0; }
void Error(const char* line) { quorvane_page_error(line); }
void End(int code) { quorvane_page_end(code); }
double HoldAt() { return quorvane_page_hold_at(); }
void Held(double retraceTime) { quorvane_page_held(retraceTime); }
bool Holding() { return quorvane_page_holding() != 0; }
double MixSeconds() { return quorvane_page_mix_seconds(); }

}  // namespace host::web::page
