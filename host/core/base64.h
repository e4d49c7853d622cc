#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// Strict standard Base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /") with canonical "=" padding:
// the length is a multiple of four, padding appears only at the end, no white space, and the
// bits left over in the last group are zero. Anything else is refused with a message that says
// what is wrong and where, because that message reaches the console unchanged.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

// The matching encoder, with padding. Used by tests and benchmarks to build payloads.
[[nodiscard]] std::string encode_base64(std::string_view bytes);

}  // namespace voxlet
