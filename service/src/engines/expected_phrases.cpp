// The caller's phrases checked word by word, and the grammar built from them.
#include "engines/expected_phrases.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace voxlet::service {
namespace {

// The grammar text is made by plain joining without escaping, so this check is what keeps
// brackets, bars, semicolons and other JSGF syntax out of it.
bool is_word_character(char c) { return (c >= 'a' && c <= 'z') || c == '\''; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string limit(std::size_t n) { return std::to_string(n); }

}  // namespace

std::expected<ExpectedPhrases, std::string> parse_expected_phrases(
    const std::vector<std::string>& lines, std::string_view in_a_row)
{
    ExpectedPhrases out;
    // Compares phrases as word lists, so lines that differ only in case or spacing count as one.
    std::set<std::vector<std::string>> seen;
    for (const auto& line : lines) {
        std::vector<std::string> words;
        std::string word;
        // A space or tab ends a word; anything else must be a letter or an apostrophe.
        for (std::size_t i = 0; i <= line.size(); ++i) {
            // The loop runs one step past the end and reads a space there, so the last word is
            // closed by the same code as the others.
            const char c = i < line.size() ? lower(line[i]) : ' ';
            if (c == ' ' || c == '\t' || c == '\r') {
                if (!word.empty()) {
                    if (word.find_first_not_of('\'') == std::string::npos)
                        return std::unexpected("`phrases` words must have a letter; \"" + word + "\" has none.");
                    // The move leaves `word` in an unspecified state; the clear makes it empty for
                    // the next word.
                    words.push_back(std::move(word));
                    word.clear();
                }
                continue;
            }
            if (!is_word_character(c))
                return std::unexpected("`phrases` are words of the letters a to z and apostrophes, one phrase a line.");
            // Tested before the letter is added: a word of 40 letters passes, and a 41st letter
            // fails.
            if (word.size() == k_max_phrase_word_bytes)
                return std::unexpected("`phrases` words are at most " + limit(k_max_phrase_word_bytes) + " letters.");
            word += c;
        }
        if (words.empty())
            continue;
        if (words.size() > k_max_phrase_words)
            return std::unexpected("`phrases` have at most " + limit(k_max_phrase_words) + " words each.");
        // Duplicates are skipped before the count is tested, so repeated lines never use up the
        // limit.
        if (!seen.insert(words).second)
            continue;
        if (out.phrases.size() == k_max_expected_phrases)
            return std::unexpected("`phrases` has more than " + limit(k_max_expected_phrases) + " phrases.");
        out.phrases.push_back(std::move(words));
    }
    if (!in_a_row.empty()) {
        int n = 0;
        auto [end, ec] = std::from_chars(in_a_row.data(), in_a_row.data() + in_a_row.size(), n);
        // The end test refuses trailing text: "3x" parses as 3 but stops before the x. A leading
        // space or plus sign fails in from_chars itself.
        if (ec != std::errc{} || end != in_a_row.data() + in_a_row.size() || n < 1 || n > k_max_phrases_in_a_row)
            return std::unexpected(
                "`phrasesInARow` must be a whole number from 1 to " + limit(k_max_phrases_in_a_row) + ".");
        out.in_a_row = n;
    }
    return out;
}

std::string expected_phrases_grammar(const ExpectedPhrases& expected)
{
    if (expected.empty())
        return {};
    std::string out = "#JSGF V1.0;\ngrammar expected;\n<phrase> = ";
    bool first = true;
    for (const auto& phrase : expected.phrases) {
        out += first ? "" : "\n    | ";
        first = false;
        for (std::size_t i = 0; i < phrase.size(); ++i)
            out += (i ? " " : "") + phrase[i];
    }
    // One phrase, then up to in_a_row - 1 more, each optional only after the one before it.
    out += ";\npublic <take> = <phrase>";
    // The struct can be filled without the parser, so the range is enforced again here. For
    // in_a_row 3, `more` is 2 and the rule reads "<phrase> [ <phrase> [ <phrase>]]", with as many
    // closing brackets as opening ones.
    const int more = std::clamp(expected.in_a_row, 1, k_max_phrases_in_a_row) - 1;
    for (int i = 0; i < more; ++i)
        out += " [ <phrase>";
    out += std::string(static_cast<std::size_t>(more), ']');
    return out + ";\n";
}

}  // namespace voxlet::service
