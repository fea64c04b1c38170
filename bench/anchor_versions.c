/* An anchor for bench/run: what `quorvane --version` does at the least, in C. Linked against
 * libxmp and SDL2 and nothing else, it prints their versions as the program does. Built with
 * ANCHOR_BARE it is linked against the C library alone and prints a line of its own: the floor
 * of starting any program on this machine. */
#include <stdio.h>

#ifndef ANCHOR_BARE
#include <SDL_version.h>
#include <xmp.h>
#endif

int main(void) {
#ifdef ANCHOR_BARE
    printf("anchor 1.0.0\n");
#else
    SDL_version sdl;
    SDL_GetVersion(&sdl);
    printf("anchor 1.0.0\nlibxmp %s\nSDL %u.%u.%u\n", xmp_version, (unsigned)sdl.major,
           (unsigned)sdl.minor, (unsigned)sdl.patch);
#endif
    return 0;
}
