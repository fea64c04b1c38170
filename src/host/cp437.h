#pragma once
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace host
