// Small UTF-8 text helpers shared by the engines. Case mapping and word
// boundaries come from ICU, so every script the console offers is handled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voxlet::service::text {

[[nodiscard]] std::string lower(std::string_view s);
[[nodiscard]] std::string upper(std::string_view s);
// Title-cases the first character only.
[[nodiscard]] std::string capitalize_first(std::string_view s);
[[nodiscard]] std::string trim(std::string_view s);
[[nodiscard]] std::vector<std::string> split_whitespace(std::string_view s);
[[nodiscard]] bool is_space(char c);
// Counts runs of letters or digits, the way the statistics count words.
[[nodiscard]] long count_words(std::string_view s);
// Case-folded code points, each with the byte offset it came from (one more at
// the end), so a match found in the folded text maps back onto the original.
struct Folded {
    std::u32string text;
    std::vector<std::size_t> byte_at;
};
[[nodiscard]] Folded fold_case(std::string_view s);

// Where words start and end, by the Unicode rules (ICU), as byte offsets.
class WordBoundaries {
public:
    explicit WordBoundaries(std::string_view s);
    [[nodiscard]] bool at(std::size_t byte) const { return byte < m_at.size() && m_at[byte]; }

private:
    std::vector<bool> m_at;
};

// Whether `s` is valid UTF-8 without NUL characters: what storage can keep as text.
[[nodiscard]] bool is_storable_text(std::string_view s);
// At most `max_bytes` of `s`, cut between characters, never inside one.
[[nodiscard]] std::string cut_utf8(std::string_view s, std::size_t max_bytes);
// Drops bytes that do not form valid UTF-8, so JSON answers can always be written.
[[nodiscard]] std::string valid_utf8(std::string_view s);

}  // namespace voxlet::service::text
