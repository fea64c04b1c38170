/*
 * Copies the C library's environment into strings, and turns a codeset into a table of what its
 * upper 128 bytes mean. The name LocaleCodeset returns is of the kind SingleByteCharacters hands
 * to iconv. Nothing is kept between calls.
 */
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <cstdlib>

#include "host/platform.h"

extern char** environ;

// The environment and the locale's characters, as the C library gives them (the browser build's
// too).
namespace host::platform {

std::vector<std::string> EnvironmentEntries() {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    return entries;
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string LocaleCodeset() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(0));
    if (locale == locale_t(0)) return "";
    // Copied into a string before freelocale, which may take the library's text with it.
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return codeset;
}

bool SingleByteCharacters(const std::string& codeset, std::array<char32_t, 128>& characters) {
    // Naming the byte order keeps iconv from writing a byte order mark first, which would upset
    // the four-byte check.
    iconv_t convert = iconv_open("UTF-32LE", codeset.c_str());
    if (convert == iconv_t(-1)) return false;
    for (int b = 0x80; b < 0x100; ++b) {
        char in = char(b);
        uint8_t out[8];
        char* inAt = &in;
        char* outAt = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof out;
        // Back to the initial state, so that no byte is read in the light of the one before.
        iconv(convert, nullptr, nullptr, nullptr, nullptr);
        char32_t& c = characters[size_t(b - 0x80)];
        c = 0;
        // One character, alone: a byte that starts a longer sequence reads as nothing.
        if (iconv(convert, &inAt, &inLeft, &outAt, &outLeft) == size_t(-1) || outLeft != 4)
            continue;
        // In ISO-8859-15 the byte 0xA4 comes out as AC 20 00 00, so entry 0x24 becomes 0x20AC.
        c = char32_t(out[0]) | char32_t(out[1]) << 8 | char32_t(out[2]) << 16 |
            char32_t(out[3]) << 24;
    }
    iconv_close(convert);
    return true;
}

}  // namespace host::platform
