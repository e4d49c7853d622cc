#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace voxlet {

// One embedded console file: its path from the site root ("/app/index.html"), its content type
// and its Brotli-compressed bytes. The table is generated at build time from console/dist.
struct PageEntry {
    std::string_view path;
    std::string_view content_type;
    const unsigned char* data;
    std::size_t size;
};

// The generated tables (defined in the generated sources of the executable): the console pages
// and the product icons.
[[nodiscard]] std::span<const PageEntry> embedded_pages();
[[nodiscard]] std::span<const PageEntry> embedded_icons();

// Finds the file for a request path: "app/" and "/app" resolve to "/app/index.html"; a query or
// fragment is ignored; paths with ".." segments or backslashes never match.
[[nodiscard]] const PageEntry* find_page(std::span<const PageEntry> table, std::string_view request_path);

[[nodiscard]] std::expected<std::string, std::string> decompress_page(const PageEntry& entry);

}  // namespace voxlet
