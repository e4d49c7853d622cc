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

// One place of a command's wording: a set of word sequences, possibly optional.
// An open slot takes the words of the text itself (the X of "replace X with Y")
// and has no alternatives of its own.
struct Slot {
    std::vector<std::vector<std::string>> alternatives;  // each a sequence of lower-case words
    bool optional = false;
    bool open = false;
};
using Pattern = std::vector<Slot>;

// Every form of the spoken instructions the console acts on (the edit commands
// the rules engine carries out, "undo" and "save the word X"), in both languages,
// their words from commands.txt: what a recogniser's grammar of commands is made of.
[[nodiscard]] std::vector<Pattern> command_phrases();

}  // namespace voxlet::service::rules
