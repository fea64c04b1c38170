#pragma once
#include <cstdint>
#include <string_view>

// The numbers of the kit's options, its entry boxes and the variables its card drivers read:
// nothing but digits, in decimal or hexadecimal (either case), into a 32-bit accumulator.
namespace kit {

// The value of `c` as a digit of base 10 or 16, or -1.
constexpr int DigitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads `text` into `value`, wrapping at 32 bits; empty reads as 0. False at any character that
// is not a digit of the base.
constexpr bool ReadDigits(std::string_view text, int base, uint32_t& value) {
    uint32_t v = 0;
    for (char c : text) {
        const int digit = DigitValue(c, base);
        if (digit < 0) return false;
        v = v * uint32_t(base) + uint32_t(digit);
    }
    value = v;
    return true;
}

}  // namespace kit
