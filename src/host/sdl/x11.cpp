#include "host/sdl/x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>
#include <initializer_list>

namespace host::x11 {

namespace {

std::atomic<bool> lost{false};
std::atomic<bool> destroyed{false};
std::atomic<unsigned long> windowId{0};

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

// Xlib calls the error handler first and then the exit handler; returning from both leaves the
// connection marked broken, and every later call on it returns without waiting.
int OnConnectionError(Display*) {
    lost.store(true);
    return 0;
}

void OnConnectionExit(Display*, void*) { lost.store(true); }

// A request on a window or drawable that is no more, naming the show's window: it was destroyed.
int OnError(Display*, XErrorEvent* error) {
    if ((error->error_code == BadWindow || error->error_code == BadDrawable) &&
        error->resourceid == windowId.load())
        destroyed.store(true);
    return 0;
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

void CatchErrors(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    destroyed.store(false);
    windowId.store(info.info.x11.window);
    if (const auto setError = Find<decltype(XSetErrorHandler)>("XSetErrorHandler"))
        setError(OnError);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    // Without the exit handler (Xlib before 1.7) a returning error handler still ends the
    // process: leave Xlib's own behaviour alone then.
    const auto setExitHandler = Find<decltype(XSetIOErrorExitHandler)>("XSetIOErrorExitHandler");
    const auto setErrorHandler = Find<decltype(XSetIOErrorHandler)>("XSetIOErrorHandler");
    if (!setExitHandler || !setErrorHandler) return;
    lost.store(false);
    setErrorHandler(OnConnectionError);
    setExitHandler(display, OnConnectionExit, nullptr);
}

bool ConnectionLost() { return lost.load(); }

void NoteEvent(const SDL_SysWMmsg* message) {
    if (message && message->subsystem == SDL_SYSWM_X11 &&
        message->msg.x11.event.type == DestroyNotify &&
        message->msg.x11.event.xdestroywindow.window == windowId.load())
        destroyed.store(true);
}

bool WindowDestroyed() { return destroyed.load(); }

}  // namespace host::x11
