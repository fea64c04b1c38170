/*
 * Resets the devices in turn, text before VGA so that its mode set calls no stale leave hook.
 */
#include "pc/machine.h"

#include "pc/dos.h"
#include "pc/frame.h"
#include "pc/keyboard.h"
#include "pc/text.h"
#include "pc/vga.h"

namespace pc {

void ResetMachine(ClockKind kind) {
    ResetClock(kind);
    ResetText();
    ResetVga();
    ResetKeyboard();
    ResetDos();
    SetPublishHook(nullptr);
}

}  // namespace pc
