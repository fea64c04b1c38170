// The port's settings on arbitrary values: each reads, or the run is refused with one line that
// names the variable, quotes its value on that one line in valid UTF-8 with no control
// character, and stays short however long the value. The first byte picks the variable.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/settings.h"

namespace {

constexpr const char* Variables[] = {"QUORVANE_DISPLAY", "QUORVANE_CLOCK", "QUORVANE_SEED",
                                     "QUORVANE_KEYS", "QUORVANE_RECORD"};

// The longest text of a refusal, and the most its quoted value may add: 60 places, each a
// character of at most four bytes or a byte of an escape, the quotes and the ellipsis.
constexpr size_t LongestRefusal = 160, LongestQuote = 60 * 4 + 2 + 3;

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing past
// U+10FFFF, and no control character (C0, DEL, C1).
bool CleanUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = uint8_t(text[i]);
        int length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
            c = lead & 0x07;
        } else {
            return false;
        }
        if (i + size_t(length) > text.size()) return false;
        for (int k = 1; k < length; ++k) {
            const auto next = uint8_t(text[i + size_t(k)]);
            if ((next & 0xC0) != 0x80) return false;
            c = c << 6 | (next & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        i += size_t(length);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string name = Variables[data[0] % std::size(Variables)];
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    const host::EnvironmentLookup lookup = [&](const std::string& wanted) {
        return wanted == name ? std::optional<std::string>(value) : std::nullopt;
    };
    // No window and no terminal to ask about: only the settings are read.
    const host::DisplayProbes probes{[] { return false; }, [] { return false; }};
    host::Settings settings;
    std::string error;
    if (host::ReadSettings(lookup, probes, settings, error)) return 0;
    FUZZ_CHECK(error.rfind(name + " takes ", 0) == 0);
    FUZZ_CHECK(CleanUtf8(error));
    FUZZ_CHECK(error.size() <= LongestRefusal + LongestQuote);
    return 0;
}
