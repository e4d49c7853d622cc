/*
 * Converts between bytes and padded Base64 text. Decoding looks symbols up in a table built at
 * compile time, turns whole groups of four into three bytes, and treats a padded last group apart.
 * When a lookup fails, the group is scanned again to find the exact symbol for the message.
 * Encoding runs the same bit arithmetic the other way.
 */
#include "core/base64.h"

#include <array>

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

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::unexpected("Invalid Base64: length " + std::to_string(text.size())
            + " is not a multiple of 4 (padding missing or text cut short)");

    std::size_t padding = 0;
    // At most two '=' count as padding. In "Z===" the first '=' stays among the symbols and is
    // refused at offset 1.
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t symbols = text.size() - padding;

    // Says what is wrong with the first symbol that is not in the alphabet.
    const auto refuse = [&](std::size_t from) -> std::unexpected<std::string> {
        // Callers pass an offset at or before a bad symbol, so the scan stops on it and the read
        // of text[i] stays in range.
        std::size_t i = from;
        while (i < symbols && k_table[static_cast<unsigned char>(text[i])] != k_invalid)
            ++i;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '=')
            return std::unexpected("Invalid Base64: padding '=' at offset " + std::to_string(i) + " before the end");
        return std::unexpected("Invalid Base64: " + describe(byte) + " at offset " + std::to_string(i));
    };

    // Whole groups of four symbols first: this is where a large recording spends its time, so
    // the loop writes straight into the sized buffer and checks the four symbols at once.
    const std::size_t whole = padding ? symbols - (4 - padding) : symbols;
    // The exact decoded size, as the writes below do no bounds checks. "Zm9vZg==" has 6 symbols
    // and padding 2, so whole is 4 and the size is 3 + 1 = 4.
    std::vector<std::uint8_t> out(whole / 4 * 3 + (padding ? 3 - padding : 0));
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* write = out.data();
    for (std::size_t i = 0; i < whole; i += 4) {
        const std::uint32_t a = k_table[in[i]], b = k_table[in[i + 1]], c = k_table[in[i + 2]], d = k_table[in[i + 3]];
        // Valid values fit in six bits, so a bit in 0xc0 after the OR means at least one of the
        // four was k_invalid.
        if ((a | b | c | d) == k_invalid || ((a | b | c | d) & 0xc0))
            return refuse(i);
        // Four six-bit values make 24 bits. "Zm9v" is 25, 38, 61, 47, which gives 0x666f6f, the
        // bytes of "foo".
        const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
        write[0] = static_cast<std::uint8_t>(group >> 16);
        write[1] = static_cast<std::uint8_t>(group >> 8);
        write[2] = static_cast<std::uint8_t>(group);
        write += 3;
    }
    if (!padding)
        return out;

    // The padded last group holds two or three symbols; the bits that do not make a whole
    // byte must be zero, or two different texts would decode to the same bytes.
    std::uint32_t group = 0;
    for (std::size_t i = whole; i < symbols; ++i) {
        const std::uint8_t value = k_table[in[i]];
        if (value == k_invalid)
            return refuse(i);
        group = (group << 6) | value;
    }
    // Two symbols carry 12 bits for one byte and leave four; three carry 18 for two bytes and
    // leave two. "Zg==" gives 0x660, which passes and yields 0x66; "Zh==" gives 0x661 and is
    // refused.
    const std::uint32_t spare = padding == 2 ? 0x0f : 0x03;
    if ((group & spare) != 0)
        return std::unexpected("Invalid Base64: last symbol at offset " + std::to_string(symbols - 1)
            + " has bits set beyond the data (not canonical)");
    if (padding == 2) {
        write[0] = static_cast<std::uint8_t>(group >> 4);
    } else {
        write[0] = static_cast<std::uint8_t>(group >> 10);
        write[1] = static_cast<std::uint8_t>(group >> 2);
    }
    return out;
}

std::string encode_base64(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Adding to i instead of subtracting from the size keeps inputs shorter than three bytes from
    // wrapping below zero.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16)
            | (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += k_alphabet[(group >> 18) & 63];
        out += k_alphabet[(group >> 12) & 63];
        out += k_alphabet[(group >> 6) & 63];
        out += k_alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // The missing bytes count as zero, so the spare bits of the last symbol are zero, as
    // decode_base64 demands.
    if (rest == 1) {
        const std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        out += k_alphabet[(group >> 18) & 63];
        out += k_alphabet[(group >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t group =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += k_alphabet[(group >> 18) & 63];
        out += k_alphabet[(group >> 12) & 63];
        out += k_alphabet[(group >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace voxlet
