/*
 * Turns the bytes a terminal sends into BIOS keys. Feed and Flush both run Decode over `pending`,
 * which holds what earlier calls could not finish. Feed leaves an incomplete sequence there, since
 * its rest may come with the next read; Flush, meant for when the input has gone quiet, settles it
 * as the keys it would be by itself. Each round of Decode either moves `pos` forward or leaves the
 * loop with `pos` at the start of the unfinished part.
 */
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

}  // namespace

void TerminalInput::Feed(std::string_view bytes, std::vector<BiosKey>& keys) {
    pending.append(bytes);
    Decode(keys, false);
}

void TerminalInput::Flush(std::vector<BiosKey>& keys) { Decode(keys, true); }

void TerminalInput::Decode(std::vector<BiosKey>& keys, bool final) {
    size_t pos = 0;
    const std::string_view in = pending;
    while (pos < in.size()) {
        const auto b = uint8_t(in[pos]);
        const size_t left = in.size() - pos;
        BiosKey key;
        if (b == uint8_t(Esc)) {
            if (left == 1) {
                // An ESC at the end may be the key or the first byte of a sequence; only Flush
                // decides for the key.
                if (!final) break;
                keys.push_back(KeyEsc);
                ++pos;
                continue;
            }
            const char kind = in[pos + 1];
            if (kind == '[') {
                // Parameters, then a final byte in 40h..7Eh; the Linux console's F1..F5 are
                // ESC [ [ A..E.
                size_t end = pos + 2;
                if (end < in.size() && in[end] == '[') {
                    if (end + 1 >= in.size()) {
                        if (!final) break;
                        keys.push_back(KeyEsc);
                        ++pos;
                        continue;
                    }
                    const char f = in[end + 1];
                    // Another letter here gives no key, but the sequence is still consumed.
                    if (f >= 'A' && f <= 'E')
                        keys.push_back(BiosKey{0, uint8_t(ScanF1 + (f - 'A'))});
                    pos = end + 2;
                    continue;
                }
                while (end < in.size() && (uint8_t(in[end]) < 0x40 || uint8_t(in[end]) > 0x7E))
                    ++end;
                if (end >= in.size()) {
                    // Past 31 bytes without a final byte the wait ends even in Feed, so garbage
                    // cannot hold back the input. Only the ESC is consumed; '[' and the rest are
                    // then read as ordinary characters.
                    if (!final && left < 32) break;
                    keys.push_back(KeyEsc);  // not a sequence after all
                    ++pos;
                    continue;
                }
                // A complete sequence that names no known key is dropped whole, so its parameters
                // do not turn up as typed characters.
                if (CsiKey(in.substr(pos + 2, end - pos - 2), in[end], key)) keys.push_back(key);
                pos = end + 1;
                continue;
            }
            if (kind == '_' || kind == 'P' || kind == ']') {
                // A string the terminal sent about itself, up to ST (or BEL after ESC ]). Not
                // ended by the time the input goes quiet, it was Alt and a key after all.
                size_t end = pos + 2;
                while (end < in.size() && in[end] != Esc && !(kind == ']' && in[end] == '\a'))
                    ++end;
                if (end < in.size() && in[end] == '\a') {
                    pos = end + 1;
                    continue;
                }
                // The loop above stopped at an ESC or at the end; ESC and a backslash form ST, and
                // the string is skipped without a key.
                if (end + 1 < in.size() && in[end + 1] == '\\') {
                    pos = end + 2;
                    continue;
                }
                // Waits while the end is missing or the last byte is an ESC that may be half of
                // ST, up to 4096 bytes. Otherwise control falls through to the plain Esc below.
                if (!final && (end + 1 >= in.size()) && left < 4096) break;
            }
            if (kind == 'O') {
                // ESC O may be Alt-O or the start of an SS3 sequence, so the third byte is
                // awaited.
                if (left == 2) {
                    if (!final) break;
                    keys.push_back(KeyEsc);
                    ++pos;
                    continue;
                }
                if (Ss3Key(in[pos + 2], key)) {
                    keys.push_back(key);
                    pos += 3;
                    continue;
                }
            }
            // Alt and a key arrive as ESC and the character: Esc goes out now and the character
            // follows in the next round.
            keys.push_back(KeyEsc);
            ++pos;
            continue;
        }
        // Enter, Backspace and Tab lie within 1..26, so they must be tested before the control
        // letters below.
        if (b == '\r' || b == '\n') {
            keys.push_back(KeyEnter);
            // A CR LF pair (a file or a cooked terminal) is one Enter.
            pos += (b == '\r' && left > 1 && in[pos + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (b == 0x7F || b == 0x08) {
            keys.push_back(KeyBackspace);
            ++pos;
            continue;
        }
        if (b == '\t') {
            keys.push_back(KeyTab);
            ++pos;
            continue;
        }
        if (b >= 1 && b <= 26) {
            // Byte 3 becomes 'a' + 2, which is 'c': Ctrl-C.
            KeyForControlLetter(char('a' + b - 1), key);
            keys.push_back(key);
            ++pos;
            continue;
        }
        if (b < 0x20) {  // NUL and the rarer control codes: nothing a PC key would give
            ++pos;
            continue;
        }
        if (b < 0x80) {
            KeyForCharacter(char(b), key);
            keys.push_back(key);
            ++pos;
            continue;
        }
        // A character may be split between reads, such as C3 now and A9 later; Flush no longer
        // waits for the rest.
        if (!final && IncompleteUtf8(in.substr(pos))) break;
        char32_t c = 0;
        DecodeUtf8(in, pos, c);
        // A character without a key is skipped.
        if (KeyForUnicode(c, key)) keys.push_back(key);
    }
    // Erased only here, because `in` looks into `pending` during the whole loop.
    pending.erase(0, pos);
}

}  // namespace host
