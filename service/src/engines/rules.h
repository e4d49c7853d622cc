// What the rules engine's three parts share: the clean-up pipeline
// (rules_cleaner.cpp), cutting its output into streamed pieces
// (rules_pieces.cpp) and the voice commands (rules_commands.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voxlet::service::rules {

inline constexpr std::string_view k_punct = ".,?!:;";

[[nodiscard]] inline bool is_punct(char c) { return k_punct.find(c) != std::string_view::npos; }
[[nodiscard]] inline bool ends_sentence(char c) { return c == '.' || c == '?' || c == '!'; }

// The cleaned text in the pieces a stream sends; together they are the whole text.
[[nodiscard]] std::vector<std::string> split_pieces(const std::string& text);

}  // namespace voxlet::service::rules
