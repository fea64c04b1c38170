#pragma once
#include <pulse/pulseaudio.h>

// libpulse, loaded when an output first needs it rather than linked: a run that plays no sound
// through a sound server, or none at all, pays nothing for it, and a machine without it still
// plays through the next output. Only the functions used here are looked up.
namespace host::pulse {

// clang-format off
#define QUORVANE_PULSE_FUNCTIONS(X)                                                                 \
    X(threaded_mainloop_new) X(threaded_mainloop_free) X(threaded_mainloop_start)                  \
    X(threaded_mainloop_stop) X(threaded_mainloop_lock) X(threaded_mainloop_unlock)                \
    X(threaded_mainloop_get_api) X(context_new) X(context_unref) X(context_connect)                \
    X(context_disconnect) X(context_get_state) X(context_set_state_callback) X(context_errno)      \
    X(context_get_server_info) X(context_get_sink_input_info)                                      \
    X(context_get_sink_input_info_list) X(operation_unref) X(strerror) X(proplist_gets)            \
    X(stream_new) X(stream_unref) X(stream_connect_playback) X(stream_disconnect)                  \
    X(stream_get_state) X(stream_set_write_callback) X(stream_begin_write)                         \
    X(stream_cancel_write) X(stream_write) X(stream_get_time) X(stream_get_buffer_attr)            \
    X(stream_get_index) X(frame_size)
// clang-format on

// The functions, each named as in libpulse without its pa_ prefix.
struct Library {
#define QUORVANE_PULSE_MEMBER(name) decltype(&::pa_##name) name = nullptr;
    QUORVANE_PULSE_FUNCTIONS(QUORVANE_PULSE_MEMBER)
#undef QUORVANE_PULSE_MEMBER
};

// libpulse, loaded on the first call; null where it cannot be (not installed, or without one of
// the functions). From any thread.
const Library* Load();

}  // namespace host::pulse
