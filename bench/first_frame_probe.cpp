// A probe for bench/run, preloaded into the program (or an anchor) with LD_PRELOAD: it notes when
// the first picture that is not all black reaches the display server, counted from the moment in
// FIRST_FRAME_PROBE_START (nanoseconds of CLOCK_REALTIME, taken just before the exec), and writes
// the milliseconds to the file named by FIRST_FRAME_PROBE_OUT. It looks at the window's pixels at
// each present until one is not black, then at nothing more.
//
// It also notes, into the file named by FIRST_MIX_PROBE_OUT, when the sound system began to load
// its module (libxmp's first context) and when libxmp handed back its first mixed frame of
// music, both in milliseconds from the same moment: "start_ms mixed_ms".
#include <SDL.h>
#include <dlfcn.h>
#include <time.h>
#include <xmp.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> seen{false};

// Milliseconds since FIRST_FRAME_PROBE_START, or a negative value where it is not set.
double SinceExec() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const char* start = std::getenv("FIRST_FRAME_PROBE_START");
    if (!start) return -1;
    return (double(ts.tv_sec) * 1e9 + double(ts.tv_nsec) - std::strtod(start, nullptr)) / 1e6;
}

void Note() {
    if (seen.exchange(true)) return;
    const double ms = SinceExec();
    const char* out = std::getenv("FIRST_FRAME_PROBE_OUT");
    if (ms < 0 || !out) return;
    if (FILE* f = std::fopen(out, "w")) {
        std::fprintf(f, "%.1f\n", ms);
        std::fclose(f);
    }
}

std::atomic<bool> contextSeen{false}, mixSeen{false};
std::atomic<double> soundStartMs{-1};

bool Lit(const SDL_Surface* surface) {
    if (!surface || !surface->pixels) return false;
    const auto* bytes = static_cast<const uint8_t*>(surface->pixels);
    const int rowBytes = surface->w * surface->format->BytesPerPixel;
    const uint32_t colourBits =
        surface->format->Rmask | surface->format->Gmask | surface->format->Bmask;
    for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x + 4 <= rowBytes; x += 4) {
            uint32_t v = 0;
            __builtin_memcpy(&v, bytes + size_t(y) * size_t(surface->pitch) + size_t(x), 4);
            if (v & (colourBits ? colourBits : 0xFFFFFFu)) return true;
        }
    return false;
}

template <typename Function>
Function* Next(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// The functions it stands in front of, looked up once when it is loaded (so that it needs no
// guarded statics, and with them nothing of the C++ library the program may not load itself).
struct Originals {
    int (*updateWindowSurface)(SDL_Window*);
    int (*updateWindowSurfaceRects)(SDL_Window*, const SDL_Rect*, int);
    void (*renderPresent)(SDL_Renderer*);
    xmp_context (*createContext)();
    int (*playFrame)(xmp_context);
} originals;

__attribute__((constructor)) void FindOriginals() {
    originals = {Next<int(SDL_Window*)>("SDL_UpdateWindowSurface"),
                 Next<int(SDL_Window*, const SDL_Rect*, int)>("SDL_UpdateWindowSurfaceRects"),
                 Next<void(SDL_Renderer*)>("SDL_RenderPresent"),
                 Next<xmp_context()>("xmp_create_context"),
                 Next<int(xmp_context)>("xmp_play_frame")};
}

}  // namespace

extern "C" {

int SDL_UpdateWindowSurface(SDL_Window* window) {
    auto* next = originals.updateWindowSurface;
    if (!seen.load() && Lit(SDL_GetWindowSurface(window))) Note();
    return next(window);
}

int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
    auto* next = originals.updateWindowSurfaceRects;
    if (!seen.load() && Lit(SDL_GetWindowSurface(window))) Note();
    return next(window, rects, count);
}

void SDL_RenderPresent(SDL_Renderer* renderer) {
    auto* next = originals.renderPresent;
    if (!seen.load()) {
        int w = 0, h = 0;
        if (SDL_GetRendererOutputSize(renderer, &w, &h) == 0 && w > 0 && h > 0) {
            SDL_Surface* copy =
                SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
            if (copy &&
                SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, copy->pixels,
                                     copy->pitch) == 0 &&
                Lit(copy))
                Note();
            SDL_FreeSurface(copy);
        }
    }
    next(renderer);
}

xmp_context xmp_create_context(void) {
    auto* next = originals.createContext;
    if (!contextSeen.exchange(true)) soundStartMs.store(SinceExec());
    return next();
}

int xmp_play_frame(xmp_context context) {
    auto* next = originals.playFrame;
    const int result = next(context);
    if (result == 0 && !mixSeen.exchange(true)) {
        const double ms = SinceExec();
        const char* out = std::getenv("FIRST_MIX_PROBE_OUT");
        if (ms >= 0 && out) {
            // Written whole under another name and moved into place: the file appears complete.
            char part[4096];
            std::snprintf(part, sizeof part, "%s.part", out);
            if (FILE* f = std::fopen(part, "w")) {
                std::fprintf(f, "%.2f %.2f\n", soundStartMs.load(), ms);
                std::fclose(f);
                std::rename(part, out);
            }
        }
    }
    return result;
}

}  // extern "C"
