/*
 * Opens libchafa at run time and fills one process-wide table with its function pointers.
 * LoadChafa runs the loader at most once, so its outcome, success or failure, is final. Libchafa
 * hands out the same table but aborts if loading failed, so a successful LoadChafa belongs before
 * it.
 */
#include "host/terminal/chafa.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace host::terminal {

namespace {

ChafaLibrary library;
bool loaded = false;
std::string loadError;

void Load() {
    // The name the runtime package installs; the development link as a last resort.
    void* handle = dlopen("libchafa.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Read before the second dlopen, which would replace the message. The text stays even if
        // that attempt succeeds, so callers must test the pointer, not `error`.
        const char* why = dlerror();
        loadError = why ? why : "libchafa.so.0 not found";
        handle = dlopen("libchafa.so", RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) return;
// The return leaves Load with `loaded` still false, so a half-filled table is never handed out.
#define QUORVANE_CHAFA_LOOK_UP(name)                                                        \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, "chafa_" #name)); \
    if (!library.name) {                                                                    \
        loadError = "libchafa has no chafa_" #name;                                         \
        return;                                                                             \
    }
    QUORVANE_CHAFA_FUNCTIONS(QUORVANE_CHAFA_LOOK_UP)
#undef QUORVANE_CHAFA_LOOK_UP
    loaded = true;
}

}  // namespace

const ChafaLibrary* LoadChafa(std::string& error) {
    static std::once_flag once;
    std::call_once(once, Load);
    error = loadError;
    return loaded ? &library : nullptr;
}

const ChafaLibrary& Libchafa() {
    std::string error;
    if (!LoadChafa(error)) std::abort();  // the terminal checks before it draws
    return library;
}

}  // namespace host::terminal
