// Small UTF-8 text helpers shared by the engines. Case mapping covers ASCII and
// the Latin-1 letters (enough for English and Portuguese); other characters are
// left as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voxlet::service::text {

[[nodiscard]] std::string lower(std::string_view s);
[[nodiscard]] std::string upper(std::string_view s);
// Upper-cases the first letter only.
[[nodiscard]] std::string capitalize_first(std::string_view s);
[[nodiscard]] std::string trim(std::string_view s);
[[nodiscard]] std::vector<std::string> split_whitespace(std::string_view s);
[[nodiscard]] bool is_space(char c);
// Counts runs of letters or digits, the way the statistics count words.
[[nodiscard]] long count_words(std::string_view s);
// Drops bytes that do not form valid UTF-8, so JSON answers can always be written.
[[nodiscard]] std::string valid_utf8(std::string_view s);

}  // namespace voxlet::service::text
