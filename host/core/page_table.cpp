/*
 * Resolves request paths against a table of compressed files and unpacks a chosen entry. find_page
 * reduces the request to one normal form, refusing some paths on the way, and then compares it
 * with the entries' exact paths. decompress_page works on the entry alone and streams its bytes
 * through Brotli into a string.
 */
#include "core/page_table.h"

#include <memory>

#include <brotli/decode.h>

namespace voxlet {

namespace {

const PageEntry* lookup(std::span<const PageEntry> table, std::string_view path)
{
    for (const PageEntry& entry : table)
        if (entry.path == path)
            return &entry;
    return nullptr;
}

}  // namespace

const PageEntry* find_page(std::span<const PageEntry> table, std::string_view request_path)
{
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return nullptr;
    // Leading slashes collapse into one, so "//assets/a.js" and "assets/a.js" both become
    // "/assets/a.js"; a path of slashes alone becomes "/".
    std::string normal = "/";
    normal +=
        path.substr(path.find_first_not_of('/') == std::string_view::npos ? path.size() : path.find_first_not_of('/'));
    if (normal.find("/../") != std::string::npos || normal.ends_with("/.."))
        return nullptr;
    if (normal.ends_with('/'))
        normal += "index.html";
    if (const PageEntry* entry = lookup(table, normal))
        return entry;
    return lookup(table, normal + "/index.html");
}

std::expected<std::string, std::string> decompress_page(const PageEntry& entry)
{
    using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::unexpected("out of memory");
    std::string out;
    const std::uint8_t* next_in = entry.data;
    std::size_t available_in = entry.size;
    char buffer[65536];
    for (;;) {
        std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(buffer);
        std::size_t available_out = sizeof buffer;
        auto result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appends only what this round produced: the buffer's size less the space the decoder
        // left.
        out.append(buffer, sizeof buffer - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return out;
        // The whole input was offered at the start, so a call for more with none left means
        // truncated data; without this test the loop would never end.
        if (result == BROTLI_DECODER_RESULT_ERROR
            || (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_in == 0))
            return std::unexpected(std::string(entry.path) + ": corrupt embedded file");
    }
}

}  // namespace voxlet
