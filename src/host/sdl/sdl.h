#pragma once
#include <cstdint>

// SDL's subsystems, started for the window and the audio output. The host keeps SIGINT and
// SIGTERM for itself: SDL must not take them over when a subsystem starts.
namespace host::sdl {

// SDL_InitSubSystem with SDL's signal handlers left out; false with SDL's error set.
bool StartSubsystems(uint32_t flags);

}  // namespace host::sdl
