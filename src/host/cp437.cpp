#include "host/cp437.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/platform.h"

namespace host {

namespace {

// clang-format off
constexpr std::array<char16_t, 256> Cp437Unicode = {
    // 00..1F: the VGA's pictures for the control codes.
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
    // 20..7E: ASCII.
    u' ', u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'^', u'_',
    u'`', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'~',
    // 7F: the house.
    u'\u2302',
    // 80..AF: accented letters, currency, punctuation.
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    // B0..DF: shades, box drawing, blocks.
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // E0..FF: Greek letters and mathematics.
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};
// clang-format on

static_assert(Cp437Unicode[0x41] == u'A' && Cp437Unicode[0x7E] == u'~' &&
              Cp437Unicode[0x7F] == u'\u2302');
// A list one entry short would still compile, with a zero at the end and the later entries
// shifted, so these checks pin entries on both sides of the long rows.
static_assert(Cp437Unicode[0xB0] == u'\u2591' && Cp437Unicode[0xFE] == u'\u25A0' &&
              Cp437Unicode[0xFF] == u'\u00A0');

// Code points sorted, each with its byte, for the way back.
struct ReverseEntry {
    char16_t unicode;
    uint8_t code;
};

// Starts at byte 1: byte 0 shows the same blank as 20h and would put U+0020 in the table twice.
std::array<ReverseEntry, 255> BuildReverse() {
    std::array<ReverseEntry, 255> table{};
    for (int i = 1; i < 256; ++i) table[size_t(i - 1)] = {Cp437Unicode[size_t(i)], uint8_t(i)};
    std::sort(table.begin(), table.end(),
              [](const ReverseEntry& a, const ReverseEntry& b) { return a.unicode < b.unicode; });
    return table;
}

// Filled during static initialisation, so another file's static initialiser must not count on
// UnicodeToCp437 working yet.
const std::array<ReverseEntry, 255> reverseTable = BuildReverse();

}  // namespace

char32_t Cp437ToUnicode(uint8_t code) { return Cp437Unicode[code]; }

// Control codes and U+007F give -1, since the table holds the pictures' code points instead:
// U+2302 gives 7Fh, and U+2592 gives B1h.
int UnicodeToCp437(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return int(c);
    // The table's code points are 16 bits wide, so nothing above FFFFh can match.
    if (c > 0xFFFF) return -1;
    const auto it =
        std::lower_bound(reverseTable.begin(), reverseTable.end(), c,
                         [](const ReverseEntry& e, char32_t v) { return char32_t(e.unicode) < v; });
    // lower_bound stops at the first entry not below `c`, which may be a different character.
    if (it == reverseTable.end() || char32_t(it->unicode) != c) return -1;
    return it->code;
}

// Expects a valid code point and does not check for surrogates or values above 10FFFFh. For
// example U+2592 takes the three-byte branch and becomes E2 96 92.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

namespace {
// Gives 0 for a byte that cannot start a sequence: continuation bytes 80..BF, C0 and C1 (overlong
// forms only), and F5 upwards (beyond U+10FFFF).
int SequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead < 0xE0) return 2;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xF0 && lead < 0xF5) return 4;
    return 0;
}
}  // namespace

bool DecodeUtf8(std::string_view text, size_t& pos, char32_t& c) {
    if (pos >= text.size()) return false;
    const auto lead = uint8_t(text[pos]);
    const int length = SequenceLength(lead);
    if (length == 1) {
        c = lead;
        ++pos;
        return true;
    }
    // A sequence cut off by the end of the text also reads as U+FFFD, so a caller that gets its
    // bytes in pieces has to ask IncompleteUtf8 before decoding the tail.
    if (length == 0 || pos + size_t(length) > text.size()) {
        c = 0xFFFD;
        ++pos;
        return true;
    }
    // The shift leaves just the lead's payload bits: 1Fh for two bytes, 0Fh for three, 07h for
    // four.
    char32_t value = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = uint8_t(text[pos + size_t(i)]);
        if ((next & 0xC0) != 0x80) {
            c = 0xFFFD;
            // Only the lead is skipped, so the byte that broke the sequence is decoded afresh and
            // an ASCII character there is not lost.
            ++pos;
            return true;
        }
        value = value << 6 | (next & 0x3F);
    }
    c = value;
    pos += size_t(length);
    return true;
}

bool IncompleteUtf8(std::string_view text) {
    // Look back at most three bytes for the lead of the last sequence.
    for (size_t back = 1; back <= std::min<size_t>(3, text.size()); ++back) {
        const auto b = uint8_t(text[text.size() - back]);
        if ((b & 0xC0) == 0x80) continue;
        const int length = SequenceLength(b);
        // The sequence is unfinished if its lead promises more bytes than follow: E2 96 gives 3 >
        // 2, true, while E2 96 92 gives 3 > 3, false. An invalid lead has length 0 and is never
        // waited for.
        return length > int(back);
    }
    // Reached for empty text, or when the bytes looked at are all continuations: more input would
    // not complete those.
    return false;
}

namespace {

// The ASCII stand-ins for code page 437 beyond ASCII: the pictures of 00..1F, the house at 7F,
// and 80..FF.
constexpr char PicturesAscii[] = " oo****oooooodd*><|!PS-|^v><L-^v";
constexpr char UpperAscii[] =
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--//!<>"  // 80..AF: letters, currency, punctuation
    ".:#|++++++|+++++++++-++++++++-+++++++++++++#_||-"  // B0..DF: shades, box pieces, blocks
    "aBGpSsutFOOd8fen=+><()/~o..vn2* ";                 // E0..FF: Greek letters, mathematics
// The sizes count the closing zero: 32 and 128 characters, one for each code that ClosestAscii can
// index with.
static_assert(sizeof PicturesAscii == 33 && sizeof UpperAscii == 129);

// Makes spellings of one name compare equal: "utf-8", "UTF_8" and "utf8" all give "UTF8". The cast
// is needed because toupper is undefined for negative char values.
std::string Normalised(std::string_view codeset) {
    std::string name;
    for (const char c : codeset)
        if (c != '-' && c != '_') name += char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

// A character outside the code page has code -1, which passes all three code tests and reaches the
// ranges below. Inside it, U+2592 is B1h, so entry 31h of UpperAscii gives ':'.
char ClosestAscii(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return char(c);
    const int code = UnicodeToCp437(c);
    if (code >= 0 && code < 0x20) return PicturesAscii[code];
    if (code == 0x7F) return '^';
    if (code >= 0x80) return UpperAscii[code - 0x80];
    if (c >= 0x2500 && c < 0x2580) {  // box pieces beyond the code page's
        if (c == 0x2501 || c == 0x2504 || c == 0x2505 || c == 0x2508 || c == 0x2509) return '-';
        if (c == 0x2503 || c == 0x2506 || c == 0x2507 || c == 0x250A || c == 0x250B) return '|';
        return '+';
    }
    switch (c) {  // the other block elements: eighths and quadrants
        case 0x2581:
        case 0x2582:
        case 0x2583: return '_';
        case 0x2596:
        case 0x2597:
        case 0x2598:
        case 0x259D: return '.';
        case 0x259A: return '\\';
        case 0x259E: return '/';
        default: break;
    }
    // The full and half blocks are in the code page and have returned already. Left here are the
    // lower blocks 2585..2587, drawn '#', and the left blocks 2589..258F, drawn '|'.
    if (c >= 0x2584 && c < 0x2590) return c >= 0x2589 ? '|' : '#';
    if (c >= 0x2590 && c < 0x25A0) return '#';
    return '?';
}

Charset Charset::Named(std::string_view codeset) {
    Charset set;
    const std::string name = Normalised(codeset);
    if (name == "UTF8") return set;
    set.utf8 = false;
    // Each byte from 80h that the set reads as a character on its own.
    std::array<char32_t, 128> characters{};
    // When the platform cannot list the set, `bytes` stays empty and the result is plain ASCII.
    if (!platform::SingleByteCharacters(std::string(codeset), characters)) return set;
    for (int b = 0x80; b < 0x100; ++b) {
        const char32_t c = characters[size_t(b - 0x80)];
        // The limit keeps out the control codes 80..9F and entries still at their initial zero. If
        // two bytes read as the same character, the lower byte is kept.
        if (c >= 0xA0) set.bytes.try_emplace(c, uint8_t(b));
    }
    return set;
}

Charset Charset::OfLocale() {
    if (const std::string codeset = platform::LocaleCodeset(); !codeset.empty())
        return Named(codeset);
    // A locale that is not installed: what its name says.
    const char* name = nullptr;
    // The first variable that is set and not empty decides, in the order the locale itself
    // follows.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* v = std::getenv(variable); v && *v) {
            name = v;
            break;
        }
    const std::string normalised = Normalised(name ? name : "");
    // A name such as "de_DE.UTF-8" normalises to "DEDE.UTF8" and is taken as UTF-8. Anything else,
    // or no variable at all, counts as ASCII.
    return Named(normalised.find("UTF8") != std::string::npos ? "UTF-8" : "ANSI_X3.4-1968");
}

bool Charset::Has(char32_t c) const {
    return utf8 || (c >= 0x20 && c < 0x7F) || bytes.count(c) != 0;
}

// In a single-byte set a control code has no entry and ends as '?', newline included, whereas
// UTF-8 passes it through. A caller therefore adds its line ends to `out` itself.
void Charset::Append(std::string& out, char32_t c) const {
    if (utf8) return AppendUtf8(out, c);
    if (c >= 0x20 && c < 0x7F) {
        out += char(c);
        return;
    }
    const auto it = bytes.find(c);
    out += it != bytes.end() ? char(it->second) : ClosestAscii(c);
}

}  // namespace host
