// A probe for bench/run, preloaded into the program (or an anchor) with LD_PRELOAD: it notes when
// the first picture that is not all black reaches the display server, counted from the moment in
// FIRST_FRAME_PROBE_START (nanoseconds of CLOCK_REALTIME, taken just before the exec), and writes
// the milliseconds to the file named by FIRST_FRAME_PROBE_OUT. It looks at the window's pixels at
// each present until one is not black, then at nothing more.
#include <SDL.h>
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> seen{false};

void Note() {
    if (seen.exchange(true)) return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const char* start = std::getenv("FIRST_FRAME_PROBE_START");
    const char* out = std::getenv("FIRST_FRAME_PROBE_OUT");
    if (!start || !out) return;
    const double ms =
        (double(ts.tv_sec) * 1e9 + double(ts.tv_nsec) - std::strtod(start, nullptr)) / 1e6;
    if (FILE* f = std::fopen(out, "w")) {
        std::fprintf(f, "%.1f\n", ms);
        std::fclose(f);
    }
}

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

}  // namespace

extern "C" {

int SDL_UpdateWindowSurface(SDL_Window* window) {
    static auto* next = Next<int(SDL_Window*)>("SDL_UpdateWindowSurface");
    if (!seen.load() && Lit(SDL_GetWindowSurface(window))) Note();
    return next(window);
}

int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
    static auto* next =
        Next<int(SDL_Window*, const SDL_Rect*, int)>("SDL_UpdateWindowSurfaceRects");
    if (!seen.load() && Lit(SDL_GetWindowSurface(window))) Note();
    return next(window, rects, count);
}

void SDL_RenderPresent(SDL_Renderer* renderer) {
    static auto* next = Next<void(SDL_Renderer*)>("SDL_RenderPresent");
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

}  // extern "C"
