/*
 * Starts the requested SDL subsystems under one fixed hint.
 */
#include "host/sdl/sdl.h"

#include <SDL.h>

namespace host::sdl {

bool StartSubsystems(uint32_t flags) {
    // Must precede the init call, which reads it.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(flags) == 0;
}

}  // namespace host::sdl
