#include "host/sdl/x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <initializer_list>

namespace host::x11 {

namespace {

// An Xlib function where SDL loaded it, null when it is not to be found.
template <typename Function>
Function* Find(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

Display* DisplayOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return info.info.x11.display;
}

}  // namespace

bool ServerRendersDirect(SDL_Window* window) {
    Display* display = DisplayOf(window);
    if (!display) return true;
    const auto queryExtension = Find<decltype(XQueryExtension)>("XQueryExtension");
    if (!queryExtension) return true;
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (queryExtension(display, extension, &opcode, &event, &error)) return true;
    }
    return false;
}

}  // namespace host::x11
