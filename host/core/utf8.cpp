#include "core/utf8.h"

#include <glib.h>

namespace voxlet {

// GLib decodes and checks: it refuses overlong forms, surrogates and values past U+10FFFF.
Utf8Character decode_utf8(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {lead, 1};
    const gchar* start = text.data() + at;
    const auto left = static_cast<gssize>(text.size() - at);
    const gunichar code = g_utf8_get_char_validated(start, left);
    if (code == static_cast<gunichar>(-1) || code == static_cast<gunichar>(-2))
        return {};
    const auto length = static_cast<std::size_t>(g_utf8_next_char(start) - start);
    return {static_cast<char32_t>(code), length};
}

bool is_valid_utf8(std::string_view text)
{
    // NUL is a character here like any other; GLib's check stops at one, so each
    // stretch between them is checked on its own.
    for (;;) {
        const auto nul = text.find('\0');
        if (!g_utf8_validate_len(text.data(), nul == std::string_view::npos ? text.size() : nul, nullptr))
            return false;
        if (nul == std::string_view::npos)
            return true;
        text.remove_prefix(nul + 1);
    }
}

}  // namespace voxlet
