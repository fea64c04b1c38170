#pragma once
#include <cstdint>

// The kit's setup screens: full-screen text menus, drawn straight into the colour text screen and
// read through DOS direct console input, that choose the sound card and its settings into
// KitSettings before the kit starts.
namespace sound {

// Card, then the port, IRQ, DMA, mixing rate and output mode screens the chosen device asks for.
// Returns 1 when every list shown was confirmed with Enter, 0 when one was left with Esc (what the
// earlier screens stored stays). The screen is left as it is; the caller sets text mode 3.
int KitConfigure();

// ---- The pieces the screens are made of --------------------------------------------------------

// Key codes as the screens read them: an extended key is 256 plus its scan code.
inline constexpr int KeyBackspace = 8, KeyEnter = 13, KeyEsc = 27, KeyUp = 328, KeyDown = 336;

// Direct console input without echo; a zero byte is followed by a second read.
int ReadConfigureKey();

// Text mode 3 with the cursor hidden, the blue background, the title and its rule, the hint line
// and the window.
void DrawConfigureFrame();

// The list menu in the window. Returns the chosen index, or ListCancelled after Esc.
inline constexpr int ListCancelled = -1;
// The item rows of the window: longer lists scroll.
inline constexpr int ListRows = 14;
int ListMenu(const char* title, const char* const* items, int count, int defaultIndex);

// The entry box over the window: `text` (room for maxLength + 1 bytes) starts empty and ends
// zero-terminated. Returns true when confirmed with Enter, false after Esc.
bool EntryBox(const char* prompt, int maxLength, char* text);

}  // namespace sound
