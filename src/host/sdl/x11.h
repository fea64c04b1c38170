#pragma once

struct SDL_Window;

// What the window needs of the X server when SDL shows it through X11. Xlib comes with SDL; its
// functions are looked up where SDL loaded it, so the program does not link it itself.
namespace host::x11 {

// Whether the window's X server renders with a graphics card for its clients (DRI3, DRI2 or
// NVIDIA's GLX). Without one (Xvfb, Xvnc, a remote display) OpenGL is a software rasterizer.
// True for a window that is not on X11.
bool ServerRendersDirect(SDL_Window* window);

// From here on a lost connection to the window's X server is noted instead of ending the process
// (Xlib's own answer is exit(1) on whatever thread noticed): Xlib's calls on it then return at
// once and ConnectionLost() says so. Does nothing for a window that is not on X11.
void CatchConnectionLoss(SDL_Window* window);
bool ConnectionLost();

}  // namespace host::x11
