/*
 * Converts bytes to Base64 text and back, using the standard alphabet with padding. Both
 * directions rest on k_alphabet: the encoder indexes it, and the decoder uses a reverse table
 * built from it at compile time. The decoder is strict and takes only text the encoder could have
 * written, so line breaks, missing padding and stray bits give an error message instead of bytes.
 * The shared data is constant, so calls from several threads do not disturb each other.
 */
#include "core/base64.h"

#include <array>

namespace voxlet {

namespace {

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot clash with a symbol, whose values run from 0 to 63.
constexpr std::uint8_t k_invalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_table()
{
    std::array<std::uint8_t, 256> table {};
    table.fill(k_invalid);
    for (std::size_t i = 0; i < k_alphabet.size(); ++i)
        table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto k_table = make_table();

// Shows visible ASCII in quotes and other bytes in hex, so a line break in an error reads "byte
// 0x0a".
std::string describe(unsigned char byte)
{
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

    // Counts at most two padding signs. In "A===" the first '=' is left among the symbols, and the
    // loop reports it at offset 1.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t symbols = text.size() - padding;

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::uint8_t value = k_table[byte];
        if (value == k_invalid) {
            if (byte == '=')
                return std::unexpected("Invalid Base64: padding '=' at offset " + std::to_string(i)
                    + " before the end");
            return std::unexpected("Invalid Base64: " + describe(byte) + " at offset " + std::to_string(i));
        }
        group = (group << 6) | value;
        // Four symbols of 6 bits make 24 bits, or three bytes. Clearing group afterwards leaves
        // only the bits of a padded last group for the checks below.
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }

    // The last group holds two or three symbols when padded; the bits that do not make a whole
    // byte must be zero, or two different texts would decode to the same bytes.
    if (padding == 2) {
        // "TQ==" holds 19 and 16, so group is 19 * 64 + 16 = 1232. Its low four bits are zero and
        // 1232 >> 4 is 77, the letter M. "TR==" gives 1233 and is refused.
        if ((group & 0x0f) != 0)
            return std::unexpected("Invalid Base64: last symbol at offset " + std::to_string(symbols - 1)
                + " has bits set beyond the data (not canonical)");
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (padding == 1) {
        if ((group & 0x03) != 0)
            return std::unexpected("Invalid Base64: last symbol at offset " + std::to_string(symbols - 1)
                + " has bits set beyond the data (not canonical)");
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

std::string encode_base64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as a sum because bytes.size() - 3 would wrap around for input shorter than three
    // bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the casts, a byte from 0x80 up could be a negative char and set bits outside its
        // place.
        const std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16)
            | (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += k_alphabet[(group >> 18) & 63];
        out += k_alphabet[(group >> 12) & 63];
        out += k_alphabet[(group >> 6) & 63];
        out += k_alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The missing bytes count as zero, which leaves the unused bits clear, as decode_base64
        // demands.
        const std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        out += k_alphabet[(group >> 18) & 63];
        out += k_alphabet[(group >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16)
            | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += k_alphabet[(group >> 18) & 63];
        out += k_alphabet[(group >> 12) & 63];
        out += k_alphabet[(group >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace voxlet
