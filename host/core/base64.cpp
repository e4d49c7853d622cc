#include "core/base64.h"

#include <glib.h>

#include <array>
#include <memory>

namespace voxlet {

namespace {

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t k_invalid = 0xff;

// Maps a byte to its six-bit value: 'A' gives 0 and '/' gives 63. '=' is not in the alphabet, so
// it stays k_invalid, which is how padding in the wrong place is noticed.
constexpr std::array<std::uint8_t, 256> make_table()
{
    std::array<std::uint8_t, 256> table{};
    table.fill(k_invalid);
    for (std::size_t i = 0; i < k_alphabet.size(); ++i)
        table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto k_table = make_table();

std::string describe(unsigned char byte)
{
    // Visible ASCII is quoted as it is; a space, a control byte or a byte from 0x7f up is shown in
    // hex, so a space reads "byte 0x20".
    if (byte >= 0x21 && byte < 0x7f)
        return std::string("'") + static_cast<char>(byte) + "'";
    static constexpr std::string_view hex = "0123456789abcdef";
    return std::string("byte 0x") + hex[byte >> 4] + hex[byte & 0xf];
}

}  // namespace

// GLib decodes; it skips what is not Base64 without a word, so the text is
// checked first against the strict form, with a message that says where it is not.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::unexpected("Invalid Base64: length " + std::to_string(text.size())
            + " is not a multiple of 4 (padding missing or text cut short)");

    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t symbols = text.size() - padding;

    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < symbols; ++i) {
        if (k_table[in[i]] != k_invalid)
            continue;
        if (in[i] == '=')
            return std::unexpected("Invalid Base64: padding '=' at offset " + std::to_string(i) + " before the end");
        return std::unexpected("Invalid Base64: " + describe(in[i]) + " at offset " + std::to_string(i));
    }
    // The bits of the last symbol that do not make a whole byte must be zero, or two
    // different texts would decode to the same bytes.
    if (padding) {
        const std::uint8_t spare = padding == 2 ? 0x0f : 0x03;
        if ((k_table[in[symbols - 1]] & spare) != 0)
            return std::unexpected("Invalid Base64: last symbol at offset " + std::to_string(symbols - 1)
                + " has bits set beyond the data (not canonical)");
    }

    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    if (out.empty())
        return out;
    gint state = 0;
    guint save = 0;
    const gsize written = g_base64_decode_step(text.data(), text.size(), out.data(), &state, &save);
    out.resize(written);
    return out;
}

std::string encode_base64(std::string_view bytes)
{
    std::unique_ptr<gchar, decltype(&g_free)> encoded(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
    return encoded ? std::string(encoded.get()) : std::string();
}

}  // namespace voxlet
