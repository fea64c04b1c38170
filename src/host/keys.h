#pragma once
#include <cstdint>
#include <string_view>

// Key presses as the BIOS gives them: an ASCII code and the scan code of the key on a US PC
// keyboard. An extended key (arrows, function keys) has ASCII 0.
namespace host {

struct BiosKey {
    uint8_t ascii = 0, scan = 0;
};

// The key that types the printable ASCII character `c` (space included); false for other codes.
bool KeyForCharacter(char c, BiosKey& key);

// A character from outside ASCII, typed through its code page 437 byte (scan code 0, as the
// BIOS gives for Alt+keypad entry); false when the code page has no such character.
bool KeyForUnicode(char32_t c, BiosKey& key);

// Ctrl with a letter: ASCII 1..26 and the letter's scan code.
bool KeyForControlLetter(char letter, BiosKey& key);

// The named keys of QUORVANE_KEYS: enter, esc, space, up, down, backspace (any case).
bool KeyForName(std::string_view name, BiosKey& key);

inline constexpr BiosKey KeyEnter{13, 0x1C}, KeyEsc{27, 0x01}, KeyBackspace{8, 0x0E};
inline constexpr BiosKey KeyTab{9, 0x0F}, KeyBreak{3, 0x2E};
inline constexpr BiosKey KeyUp{0, 0x48}, KeyDown{0, 0x50}, KeyLeft{0, 0x4B}, KeyRight{0, 0x4D};
inline constexpr BiosKey KeyHome{0, 0x47}, KeyEnd{0, 0x4F}, KeyPageUp{0, 0x49},
    KeyPageDown{0, 0x51};
inline constexpr BiosKey KeyInsert{0, 0x52}, KeyDelete{0, 0x53};
// F1..F10 are scan codes 3Bh..44h; F11 and F12 85h and 86h.
inline constexpr uint8_t ScanF1 = 0x3B, ScanF11 = 0x85, ScanF12 = 0x86;

// A key that a host took from its user: Ctrl-C, while the Ctrl-Break check is on, ends the program
// through `quit` with status 130; once the show has turned the check off it is a key like any
// other, and every key goes into the BIOS key buffer. Returns whether it went there.
bool DeliverKey(const BiosKey& key, void (*quit)(int code));

}  // namespace host
