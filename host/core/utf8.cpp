/*
 * Strict UTF-8 decoding, one character per call. The lead byte fixes the length and the first
 * bits, the continuation bytes add six bits each, and the finished code point is range-checked.
 * Validation walks a text by the decoded lengths.
 */
#include "core/utf8.h"

namespace voxlet {

Utf8Character decode_utf8(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        code = lead & 0x07;
    } else {
        // Continuation bytes (0x80 to 0xbf) and leads from 0xf8 up end here.
        return {};
    }
    if (at + length > text.size())
        return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xc0) != 0x80)
            return {};
        // For e2 82 ac the code goes 0x2, 0x82, 0x20ac, the euro sign.
        code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length: c0 af decodes to 0x2f, below the two-byte minimum 0x80, so it is refused.
    if (code < minimum[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return {};
    return {code, length};
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Character character = decode_utf8(text, i);
        // Also what keeps the loop moving, since a length of 0 would never advance i.
        if (character.length == 0)
            return false;
        i += character.length;
    }
    return true;
}

}  // namespace voxlet
