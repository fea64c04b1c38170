#include "host/pulse/library.h"

#include <dlfcn.h>

#include <mutex>

namespace host::pulse {

namespace {

Library library;
const Library* loaded = nullptr;
std::once_flag loading;

void LoadOnce() {
    // The library's own name of its ABI: the development link (libpulse.so) may not be there.
    void* handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    bool complete = true;
#define QUORVANE_PULSE_LOOKUP(name)                                                      \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, "pa_" #name)); \
    complete = complete && library.name != nullptr;
    QUORVANE_PULSE_FUNCTIONS(QUORVANE_PULSE_LOOKUP)
#undef QUORVANE_PULSE_LOOKUP
    // Once loaded it stays: the threads it starts run its code until they are stopped.
    if (complete)
        loaded = &library;
    else
        dlclose(handle);
}

}  // namespace

const Library* Load() {
    std::call_once(loading, LoadOnce);
    return loaded;
}

}  // namespace host::pulse
