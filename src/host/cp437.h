#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// Code page 437, the character set of the text screen, and its way to and from Unicode.
namespace host {

// The glyph that a text-screen byte shows, as a Unicode code point. The control codes 1..31 and
// 127 are the VGA's pictures (faces, card suits, arrows), not controls; 0 shows as a blank.
char32_t Cp437ToUnicode(uint8_t code);

// The code page 437 byte that shows `c`, or -1 when the code page has none.
int UnicodeToCp437(char32_t c);

void AppendUtf8(std::string& out, char32_t c);

// Decodes one code point at `pos` and moves past it. A malformed sequence reads as U+FFFD and
// skips one byte; returns false only at the end of `text`.
bool DecodeUtf8(std::string_view text, size_t& pos, char32_t& c);

// Whether the bytes could still grow into a whole UTF-8 sequence (a prefix cut short).
bool IncompleteUtf8(std::string_view text);

// The characters a terminal takes: UTF-8, or the single-byte set of the locale (ASCII under the
// C locale, or an 8-bit set such as ISO 8859-1 or KOI8-R). A character the set lacks goes out as
// the closest it has: a shade or a box piece as ASCII art, a letter without its accent.
class Charset {
  public:
    static Charset Utf8() { return Charset(); }
    // A set by the name nl_langinfo(CODESET) gives it ("UTF-8", "ANSI_X3.4-1968", "ISO-8859-1").
    static Charset Named(std::string_view codeset);
    // The set of the user's locale (LC_ALL, LC_CTYPE, LANG).
    static Charset OfLocale();

    bool IsUtf8() const { return utf8; }
    // Whether `c` goes out as itself.
    bool Has(char32_t c) const;
    void Append(std::string& out, char32_t c) const;
    // A text-screen byte, as it shows.
    void AppendCp437(std::string& out, uint8_t code) const { Append(out, Cp437ToUnicode(code)); }

  private:
    bool utf8 = true;
    std::unordered_map<char32_t, uint8_t> bytes;  // beyond ASCII: the byte of each it has
};

// The ASCII character closest to `c` (a box piece, a shade, a block, an accented letter, one of
// the VGA's pictures), '?' where there is none.
char ClosestAscii(char32_t c);

}  // namespace host
