#include "host/sdl/x11.h"

// The window on Windows is never on an X server: Direct3D draws for it, and SDL itself hears of
// a window that goes away.
namespace host::x11 {

bool ServerRendersDirect(SDL_Window*) { return true; }
void CatchErrors(SDL_Window*) {}
void NoteEvent(const SDL_SysWMmsg*) {}
bool ConnectionLost() { return false; }
bool WindowDestroyed() { return false; }

}  // namespace host::x11
