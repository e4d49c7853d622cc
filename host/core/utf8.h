#pragma once

#include <cstddef>
#include <string_view>

namespace voxlet {

// One character decoded from UTF-8: its code point and how many bytes it took. A length of 0
// marks a malformed sequence (a stray continuation byte, a cut-off sequence, an overlong form,
// a surrogate or a value past U+10FFFF).
struct Utf8Character {
    char32_t code = 0;
    std::size_t length = 0;
};

// Decodes the character that starts at text[at]; at must be inside text.
[[nodiscard]] Utf8Character decode_utf8(std::string_view text, std::size_t at);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace voxlet
