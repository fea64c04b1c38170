#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace pc {

// A length-prefixed string: one length byte (0..255) and that many characters. Captions and the
// picture file name travel in this form, by value.
struct ShortString {
    uint8_t length = 0;
    std::array<char, 255> chars{};

    constexpr ShortString() = default;
    constexpr ShortString(std::string_view text) {  // NOLINT: built from literals everywhere
        length = uint8_t(text.size() > 255 ? 255 : text.size());
        for (size_t i = 0; i < length; ++i) chars[i] = text[i];
    }
    template <size_t N>
    constexpr ShortString(const char (&text)[N]) : ShortString(std::string_view(text, N - 1)) {}
    constexpr std::string_view View() const { return {chars.data(), length}; }
};

}  // namespace pc
