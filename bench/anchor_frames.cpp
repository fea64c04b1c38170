// An anchor for bench/run: the least a program can do that shows 70.086 frames a second. Each
// frame it sleeps to its absolute moment, as the show's retrace does; given a size it also copies
// a picture of that size into an SDL window's own pixels and hands them to the display server,
// as the window does without a graphics card, with nothing else: no show, no scaling.
//
//   quorvane_anchor_frames SECONDS [WIDTH HEIGHT]
#include <SDL.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int64_t FrameNanos = 14'268'198;  // 359,200 dots at 25.175 MHz

int64_t Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntil(int64_t at) {
    const timespec when{time_t(at / 1'000'000'000), long(at % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {}
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s SECONDS [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const int width = argc == 4 ? std::atoi(argv[2]) : 0,
              height = argc == 4 ? std::atoi(argv[3]) : 0;
    prctl(PR_SET_TIMERSLACK, 1UL);
    SDL_Window* window = nullptr;
    std::vector<uint32_t> picture;
    if (width > 0) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "%s: %s\n", argv[0], SDL_GetError());
            return 1;
        }
        window = SDL_CreateWindow("anchor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                  height, 0);
        if (!window || !SDL_GetWindowSurface(window)) {
            std::fprintf(stderr, "%s: %s\n", argv[0], SDL_GetError());
            return 1;
        }
        picture.resize(size_t(width) * size_t(height));
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = uint32_t(i * 2654435761u) | 0x404040;
    }
    const int64_t start = Now();
    const auto frames = int64_t(seconds * 1e9 / double(FrameNanos));
    for (int64_t frame = 1; frame <= frames; ++frame) {
        SleepUntil(start + frame * FrameNanos);
        if (!window) continue;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {}
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (!surface) break;
        SDL_LockSurface(surface);
        const size_t row = size_t(std::min(width, surface->w)) * 4;
        for (int y = 0; y < std::min(height, surface->h); ++y)
            std::memcpy(static_cast<uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch),
                        &picture[size_t(y) * size_t(width)], row);
        SDL_UnlockSurface(surface);
        SDL_UpdateWindowSurface(window);
    }
    if (window) {
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
    return 0;
}
