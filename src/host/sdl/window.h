#pragma once
#include <string>

// The SDL2 window: the newest published frame on the host's vsync, and its keys into the BIOS
// key buffer. Everything here runs on the main thread.
namespace host::window {

// Whether SDL video starts with a driver that shows windows to a person. SDL falls back on its
// offscreen driver when no display answers; that counts only when asked for by SDL_VIDEODRIVER.
bool VideoOpens();

// Opens the window (SDL video is started here and nowhere else), fullscreen from the start if
// asked; false with SDL's reason.
bool Open(bool fullscreen, std::string& error);
// Presents frames and handles events until the program thread has ended. Closing the window
// asks the program to end and hides it meanwhile.
void Loop();
// Whether the window ended because the connection to the display server broke.
bool DisplayLost();
// After the program: its closing screen stays until a key, a click or the window is closed.
void Linger();
void Close();

}  // namespace host::window
