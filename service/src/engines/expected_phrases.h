// Phrases a caller expects a take to hold, such as the cards of a game or the
// moves of a robot. The recogniser then hears the take through a grammar of
// exactly those phrases instead of its general language model: it can only
// answer with them, and it hears them far better.
//
// The grammar is built here from words checked one by one, never from text a
// caller wrote in the grammar's own syntax: PocketSphinx's JSGF parser is C and
// was never meant for input from outside.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::service {

// At most this many phrases: the 70 of a card game, or a few hundred menu
// entries, build a grammar in well under a millisecond; tens of thousands would
// make the parser and the search slow for one request.
inline constexpr std::size_t k_max_expected_phrases = 500;
// At most this many words in one phrase: a long spoken command is a dozen.
inline constexpr std::size_t k_max_phrase_words = 12;
// At most this many letters in a word: the longest dictionary word is 34.
inline constexpr std::size_t k_max_phrase_word_bytes = 40;
// At most this many phrases said one after another in a take ("eight of spades
// four of clubs seven of hearts" is three): each one more adds a copy of the
// grammar to the search.
inline constexpr int k_max_phrases_in_a_row = 5;

// What a take is expected to hold: one to `in_a_row` of the phrases, one after
// another. No phrases: nothing is expected, the take is dictation.
struct ExpectedPhrases {
    std::vector<std::vector<std::string>> phrases;  // each a sequence of lower-case words
    int in_a_row = 1;

    [[nodiscard]] bool empty() const { return phrases.empty(); }
};

// The phrases from caller's lines (one phrase a line; blank lines are none) and
// how many may come in a row (empty: one). Words are letters and apostrophes,
// taken in lower case. The error names the field at fault: `phrases` or
// `phrasesInARow`.
[[nodiscard]] std::expected<ExpectedPhrases, std::string> parse_expected_phrases(
    const std::vector<std::string>& lines, std::string_view in_a_row);

// The JSGF text of the grammar that hears them; empty when there are none.
[[nodiscard]] std::string expected_phrases_grammar(const ExpectedPhrases& expected);

}  // namespace voxlet::service
