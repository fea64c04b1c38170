#pragma once

struct SDL_Window;
struct SDL_SysWMmsg;

// What the window needs of the X server when SDL shows it through X11. Xlib comes with SDL; its
// functions are looked up where SDL loaded it, so the program does not link it itself.
namespace host::x11 {

// Whether the window's X server renders with a graphics card for its clients (DRI3, DRI2 or
// NVIDIA's GLX). Without one (Xvfb, Xvnc, a remote display) OpenGL is a software rasterizer.
// True for a window that is not on X11.
bool ServerRendersDirect(SDL_Window* window);

// From here on the X server's errors and a lost connection to it are noted instead of ending the
// process (Xlib's own answer to either is exit(1) on whatever thread noticed). A lost connection:
// Xlib's calls on it then return at once and ConnectionLost() says so. The window destroyed by
// another client (as `xdotool windowclose` does): every later request on it fails, and
// WindowDestroyed() says so. Other errors are passed over. Does nothing for a window that is not
// on X11.
// The window's own events come in as SDL's window-system events, handed to NoteEvent: a window
// destroyed while nothing is drawn in it is seen from its DestroyNotify.
void CatchErrors(SDL_Window* window);
void NoteEvent(const SDL_SysWMmsg* message);
bool ConnectionLost();
bool WindowDestroyed();

}  // namespace host::x11
