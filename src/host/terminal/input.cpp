#include "host/terminal/input.h"

#include <cstdlib>

#include "host/cp437.h"

namespace host {

namespace {

constexpr char Esc = '\x1b';

// The cursor keys' letters, after CSI or SS3 alike.
bool CursorKey(char c, BiosKey& key) {
    switch (c) {
        case 'A': key = KeyUp; return true;
        case 'B': key = KeyDown; return true;
        case 'C': key = KeyRight; return true;
        case 'D': key = KeyLeft; return true;
        case 'H': key = KeyHome; return true;
        case 'F': key = KeyEnd; return true;
        default: return false;
    }
}

// The final byte of CSI sequence `params` + `final`.
bool CsiKey(std::string_view params, char final, BiosKey& key) {
    // Parameters are not looked at for these letters, so "1;5" with 'A' (Ctrl-Up) is a plain
    // KeyUp.
    if (CursorKey(final, key)) return true;
    switch (final) {
        case 'Z': key = BiosKey{0, KeyTab.scan}; return true;  // Shift-Tab
        case '~': break;
        default: return false;
    }
    // Only the number before the first ';' names the key, modifiers follow it: "5;2" is Page Up.
    // Without digits atoi gives 0, which matches no key.
    const int n = std::atoi(std::string(params.substr(0, params.find(';'))).c_str());
    switch (n) {
        case 1:
        case 7: key = KeyHome; return true;
        case 2: key = KeyInsert; return true;
        case 3: key = KeyDelete; return true;
        case 4:
        case 8: key = KeyEnd; return true;
        case 5: key = KeyPageUp; return true;
        case 6: key = KeyPageDown; return true;
        // clang-format off
        case 11: case 12: case 13: case 14: case 15: key = BiosKey{0, uint8_t(ScanF1 + n - 11)}; return true;
        // The numbering skips 16, hence 12 here instead of 11: 15 gives ScanF1 + 4 (F5) and 17
        // gives ScanF1 + 5 (F6).
        case 17: case 18: case 19: case 20: case 21: key = BiosKey{0, uint8_t(ScanF1 + n - 12)}; return true;
        // clang-format on
        case 23: key = BiosKey{0, ScanF11}; return true;
        case 24: key = BiosKey{0, ScanF12}; return true;
        default: return false;
    }
}

// SS3 sequences: ESC O and one letter (application cursor keys, F1..F4).
bool Ss3Key(char c, BiosKey& key) {
    if (CursorKey(c, key)) return true;
    switch (c) {
        case 'M': key = KeyEnter; return true;
        case 'P':
        case 'Q':
        case 'R':
        // The letters run in order: 'S' - 'P' is 3, so 'S' gives F4.
        case 'S': key = BiosKey{0, uint8_t(ScanF1 + (c - 'P'))}; return true;
        default: return false;
    }
}

// Each kind of input below takes the bytes at the front of `in` and gives the number it used,
// its key (if any) pushed; NeedMore where they may be the start of something still to come.
// `final`: nothing more is coming (the input went quiet), so what waits is taken as typed.
constexpr size_t NeedMore = 0;

// An ESC that starts no sequence is the Esc key; where the rest may still come, it waits.
size_t EscapeKey(std::vector<BiosKey>& keys) {
    keys.push_back(KeyEsc);
    return 1;
}
size_t EscapeKeyOnceFinal(bool final, std::vector<BiosKey>& keys) {
    return final ? EscapeKey(keys) : NeedMore;
}

bool FinalByte(char c) { return uint8_t(c) >= 0x40 && uint8_t(c) <= 0x7E; }

// ESC [ [ A..E: the Linux console's F1..F5.
size_t LinuxConsoleFunctionKey(std::string_view in, bool final, std::vector<BiosKey>& keys) {
    if (in.size() < 4) return EscapeKeyOnceFinal(final, keys);
    if (in[3] >= 'A' && in[3] <= 'E') keys.push_back(BiosKey{0, uint8_t(ScanF1 + (in[3] - 'A'))});
    return 4;
}

// ESC [, parameters, then a final byte in 40h..7Eh. A long run with no final byte was no
// sequence after all.
size_t ControlSequence(std::string_view in, bool final, std::vector<BiosKey>& keys) {
    if (in.size() > 2 && in[2] == '[') return LinuxConsoleFunctionKey(in, final, keys);
    size_t end = 2;
    while (end < in.size() && !FinalByte(in[end])) ++end;
    if (end >= in.size()) return !final && in.size() < 32 ? NeedMore : EscapeKey(keys);
    BiosKey key;
    if (CsiKey(in.substr(2, end - 2), in[end], key)) keys.push_back(key);
    return end + 1;
}

// ESC _, ESC P or ESC ]: a string the terminal sent about itself, up to ST (or BEL after ESC ]).
// Not ended by the time the input goes quiet, it was Alt and a key after all.
size_t TerminalReport(std::string_view in, bool final, std::vector<BiosKey>& keys) {
    const bool bellEnds = in[1] == ']';
    size_t end = 2;
    while (end < in.size() && in[end] != Esc && !(bellEnds && in[end] == '\a')) ++end;
    if (end < in.size() && in[end] == '\a') return end + 1;
    if (end + 1 < in.size() && in[end + 1] == '\\') return end + 2;
    if (!final && end + 1 >= in.size() && in.size() < 4096) return NeedMore;
    return EscapeKey(keys);
}

// ESC O and one letter: application cursor keys, F1..F4.
size_t SingleShift(std::string_view in, bool final, std::vector<BiosKey>& keys) {
    if (in.size() == 2) return EscapeKeyOnceFinal(final, keys);
    BiosKey key;
    if (!Ss3Key(in[2], key)) return EscapeKey(keys);
    keys.push_back(key);
    return 3;
}

size_t EscapeSequence(std::string_view in, bool final, std::vector<BiosKey>& keys) {
    if (in.size() == 1) return EscapeKeyOnceFinal(final, keys);
    switch (in[1]) {
        case '[': return ControlSequence(in, final, keys);
        case '_':
        case 'P':
        case ']': return TerminalReport(in, final, keys);
        case 'O': return SingleShift(in, final, keys);
        default: return EscapeKey(keys);
    }
}

// One byte below 80h that is no ESC.
size_t AsciiByte(std::string_view in, std::vector<BiosKey>& keys) {
    const auto b = uint8_t(in[0]);
    BiosKey key;
    if (b == '\r' || b == '\n') {
        keys.push_back(KeyEnter);
        // A CR LF pair (a file or a cooked terminal) is one Enter.
        return b == '\r' && in.size() > 1 && in[1] == '\n' ? 2 : 1;
    }
    if (b == 0x7F || b == 0x08) {
        keys.push_back(KeyBackspace);
    } else if (b == '\t') {
        keys.push_back(KeyTab);
    } else if (b >= 1 && b <= 26) {
        KeyForControlLetter(char('a' + b - 1), key);
        keys.push_back(key);
    } else if (b >= 0x20) {
        KeyForCharacter(char(b), key);
        keys.push_back(key);
    }  // NUL and the rarer control codes: nothing a PC key would give
    return 1;
}

size_t Utf8Character(std::string_view in, bool final, std::vector<BiosKey>& keys) {
    if (!final && IncompleteUtf8(in)) return NeedMore;
    size_t used = 0;
    char32_t c = 0;
    DecodeUtf8(in, used, c);
    BiosKey key;
    if (KeyForUnicode(c, key)) keys.push_back(key);
    return used;
}

}  // namespace

void TerminalInput::Feed(std::string_view bytes, std::vector<BiosKey>& keys) {
    pending.append(bytes);
    Decode(keys, false);
}

void TerminalInput::Flush(std::vector<BiosKey>& keys) { Decode(keys, true); }

void TerminalInput::Decode(std::vector<BiosKey>& keys, bool final) {
    const std::string_view all = pending;
    size_t pos = 0;
    while (pos < all.size()) {
        const std::string_view in = all.substr(pos);
        const auto b = uint8_t(in[0]);
        const size_t used = b == uint8_t(Esc) ? EscapeSequence(in, final, keys)
                            : b < 0x80        ? AsciiByte(in, keys)
                                              : Utf8Character(in, final, keys);
        if (used == NeedMore) break;
        pos += used;
    }
    pending.erase(0, pos);
}

}  // namespace host
