// The rules engine's voice commands: case changes, deleting the last word or
// sentence, clearing, lists and "replace X with Y", in English and Portuguese.
#include "engines/cleanup.h"
#include "engines/rules.h"
#include "engines/rules_words.h"
#include "text/text.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

namespace voxlet::service {
namespace {

using rules::ends_sentence;
using rules::is_punct;

std::string strip_end_punct(std::string s)
{
    while (!s.empty() && (is_punct(s.back()) || s.back() == '"' || s.back() == '\''))
        s.pop_back();
    return text::trim(s);
}

// "X", 'X', “X”, ‘X’ and «X» are all X: a recogniser or a keyboard may write any of them.
std::string strip_quotes(std::string s)
{
    s = text::trim(s);
    auto strip = [&](std::string_view open, std::string_view close) {
        if (s.size() >= open.size() + close.size() && s.starts_with(open) && s.ends_with(close))
            s = text::trim(s.substr(open.size(), s.size() - open.size() - close.size()));
    };
    strip("\"", "\"");
    strip("'", "'");
    strip("“", "”");
    strip("„", "“");
    strip("‘", "’");
    strip("«", "»");
    return s;
}

std::string delete_last_word(const std::string& current)
{
    std::string s = text::trim(current);
    std::string tail;
    while (!s.empty() && is_punct(s.back())) {
        tail.insert(tail.begin(), s.back());
        s.pop_back();
    }
    auto cut = s.find_last_of(" \t\n");
    s = cut == std::string::npos ? std::string() : s.substr(0, cut);
    while (!s.empty() && (text::is_space(s.back()) || s.back() == ',' || s.back() == ';' || s.back() == ':'))
        s.pop_back();
    if (s.empty())
        return s;
    if (!ends_sentence(s.back()) && !tail.empty() && ends_sentence(tail.back()))
        s += tail.back();
    return s;
}

std::string delete_last_sentence(const std::string& current)
{
    std::string s = text::trim(current);
    while (!s.empty() && (ends_sentence(s.back()) || text::is_space(s.back())))
        s.pop_back();
    for (std::size_t i = s.size(); i > 0; --i) {
        char c = s[i - 1];
        if (ends_sentence(c) || c == '\n')
            return text::trim(s.substr(0, i));
    }
    return {};
}

// Whole-word, case-insensitive replacement; empty when `from` does not occur.
// Matching runs on case-folded code points and maps back to byte offsets, and
// a match counts only where ICU sees word boundaries on both sides. The
// matches are found first, so an answer over `limit` is refused before it is built.
std::expected<std::optional<std::string>, EngineError> replace_words(
    const std::string& current, const std::string& from, const std::string& to, std::size_t input_bytes)
{
    const auto text = text::fold_case(current);
    const auto phrase = text::fold_case(from).text;
    if (phrase.empty())
        return std::nullopt;
    const text::WordBoundaries words(current);
    // Boyer-Moore keeps one search linear in the text whatever the phrase.
    const std::boyer_moore_searcher searcher(phrase.begin(), phrase.end());
    std::vector<std::pair<std::size_t, std::size_t>> matches;  // byte ranges in `current`
    std::size_t size = current.size();
    auto from_cp = text.text.begin();
    for (;;) {
        auto hit = std::search(from_cp, text.text.end(), searcher);
        if (hit == text.text.end())
            break;
        const auto at = static_cast<std::size_t>(hit - text.text.begin());
        const auto start = text.byte_at[at], end = text.byte_at[at + phrase.size()];
        if (words.at(start) && words.at(end)) {
            matches.emplace_back(start, end);
            size = size - (end - start) + to.size();
            from_cp = hit + static_cast<std::ptrdiff_t>(phrase.size());
        } else {
            from_cp = hit + 1;
        }
    }
    if (matches.empty())
        return std::nullopt;
    if (size > answer_limit(input_bytes))
        return std::unexpected(answer_too_large(input_bytes));
    std::string out;
    out.reserve(size);
    std::size_t copied = 0;  // bytes of `current` already in `out`
    for (const auto& [start, end] : matches) {
        out.append(current, copied, start - copied);
        out += to;
        copied = end;
    }
    out.append(current, copied);
    return out;
}

// "Turn it into a list": one item per sentence or line, or, for a single
// sentence, per comma and the final "and"/"e".
std::string as_list(const std::string& current, bool numbered)
{
    std::vector<std::string> parts;
    std::string cur;
    auto flush = [&] {
        auto item = text::trim(cur);
        while (!item.empty() && (is_punct(item.back())))
            item.pop_back();
        item = text::trim(item);
        if (!item.empty())
            parts.push_back(item);
        cur.clear();
    };
    for (std::size_t i = 0; i < current.size(); ++i) {
        char c = current[i];
        bool sentence_end = ends_sentence(c) && (i + 1 >= current.size() || text::is_space(current[i + 1]));
        if (c == '\n' || sentence_end) {
            flush();
            continue;
        }
        cur += c;
    }
    flush();
    if (parts.size() == 1) {
        std::string one = parts[0];
        parts.clear();
        std::string piece;
        auto words = text::split_whitespace(one);
        for (std::size_t i = 0; i < words.size(); ++i) {
            auto w = words[i];
            auto lw = text::lower(w);
            bool last_joiner = (lw == "and" || lw == "e") && i > 0 && i + 1 < words.size();
            if (last_joiner && !piece.empty()) {
                cur = piece;
                flush();
                piece.clear();
                continue;
            }
            piece += (piece.empty() ? "" : " ") + w;
            if (w.ends_with(',') || w.ends_with(';')) {
                cur = piece;
                flush();
                piece.clear();
            }
        }
        cur = piece;
        flush();
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!out.empty())
            out += '\n';
        out += numbered ? std::to_string(i + 1) + ". " : std::string("- ");
        out += text::capitalize_first(parts[i]);
    }
    return out;
}

// Commands are read by a word scanner rather than regular expressions: a
// pattern is a short list of slots, each a set of word sequences, so matching
// costs a few comparisons per slot whatever the transcript's length (a
// backtracking regular expression recursed once per character and overflowed
// the stack on long transcripts).
using rules::Pattern;
using rules::Slot;

// "?it|that|all of it" is an optional slot of three alternatives.
Slot slot(std::string_view written)
{
    Slot s;
    if (written.starts_with('?')) {
        s.optional = true;
        written.remove_prefix(1);
    }
    while (!written.empty()) {
        auto bar = written.find('|');
        s.alternatives.push_back(text::split_whitespace(written.substr(0, bar)));
        written = bar == std::string_view::npos ? std::string_view() : written.substr(bar + 1);
    }
    return s;
}

Pattern pattern(std::initializer_list<std::string_view> slot_texts)
{
    Pattern p;
    for (auto written : slot_texts)
        p.push_back(slot(written));
    return p;
}

std::string join_words(const std::vector<std::string>& words, std::size_t from, std::size_t to)
{
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out += (out.empty() ? "" : " ") + words[i];
    return out;
}

// Whether `words` from `at` on match the slots from `k` on, to the very end;
// `picked` collects the words each slot took (empty for a skipped one).
bool match_slots(const std::vector<std::string>& words, std::size_t at, const Pattern& p, std::size_t k,
    std::vector<std::string>& picked)
{
    if (k == p.size())
        return at == words.size();
    for (const auto& alt : p[k].alternatives) {
        if (at + alt.size() > words.size() || !std::equal(alt.begin(), alt.end(), words.begin() + at))
            continue;
        picked.push_back(join_words(alt, 0, alt.size()));
        if (match_slots(words, at + alt.size(), p, k + 1, picked))
            return true;
        picked.pop_back();
    }
    if (p[k].optional) {
        picked.emplace_back();
        if (match_slots(words, at, p, k + 1, picked))
            return true;
        picked.pop_back();
    }
    return false;
}

// The slots picked by the first pattern that matches all of `words`.
std::optional<std::vector<std::string>> match_any(const std::vector<std::string>& words, const std::vector<Pattern>& ps)
{
    for (const auto& p : ps) {
        std::vector<std::string> picked;
        if (match_slots(words, 0, p, 0, picked))
            return picked;
    }
    return std::nullopt;
}

// The command forms, their words from commands.txt (the data files, rule_words()).
struct CommandPatterns {
    explicit CommandPatterns(const RuleWords& w)
        : en_verb(w.command("edit_verb")),
          en_object(w.command("edit_object")),
          pt_verb(w.command("edit_verb_pt")),
          delete_verb(w.command("delete_verb")),
          upper(case_change(w.command("upper_words"), w.command("upper_verbs"), w.command("upper_words_pt"))),
          lower(case_change(w.command("lower_words"), w.command("lower_verbs"), w.command("lower_words_pt"))),
          last_word({pattern({delete_verb, "?the|a", "last word|última palavra|ultima palavra"})}),
          last_sentence({pattern({delete_verb, "?the|a", "last sentence|última frase|ultima frase"})}),
          list({
              pattern({w.command("list_verb"), en_object, "?into|as|in|to", "?a", "?bullet|bulleted|numbered", "list"}),
              pattern({w.command("list_verb_pt"), "?isso|isto|tudo|o texto", "?em|numa|como|para", "?uma", "lista",
                  "?numerada|com marcadores"}),
          }),
          replace_forms({
              {words_of(w.command("replace_verb")), words_of(w.command("replace_joiner"))},
              {words_of(w.command("replace_verb_pt")), words_of(w.command("replace_joiner_pt"))},
          })
    { }

    std::string en_verb, en_object, pt_verb, delete_verb;

    std::vector<Pattern> case_change(
        std::string_view en_words, std::string_view en_verb_only, std::string_view pt_word) const
    {
        return {
            pattern({en_verb, en_object, "?all", "?in|into|to|as", "?all", en_words}),
            pattern({"?all", en_words}),
            pattern({en_verb_only, "it|that|this|everything|all|all of it"}),
            pattern({pt_verb, "?tudo|isso|isto|o texto", "em|para|pra", "?tudo em|letras", pt_word}),
            pattern({"?tudo em|letras", pt_word}),
        };
    }

    std::vector<Pattern> upper;
    std::vector<Pattern> lower;
    std::vector<Pattern> last_word;
    std::vector<Pattern> last_sentence;
    std::vector<Pattern> clear = {
        pattern({"clear", "?it|all|everything|the text"}),
        pattern({"delete|erase|remove", "everything|all|it all|all of it"}),
        pattern({"start over|limpa|limpe|limpa tudo|limpe tudo"}),
        pattern({"apaga|apague|remove|remova", "tudo"}),
    };
    // The list kind is the slot that names it: "numbered" or "numerada".
    std::vector<Pattern> list;

    // "replace X with Y": the verbs that start it and the words that join X to Y, per language.
    struct ReplaceForm {
        std::vector<std::string> verbs, joiners;
    };
    std::vector<ReplaceForm> replace_forms;

    static std::vector<std::string> words_of(std::string_view choices)
    {
        std::vector<std::string> out;
        for (const auto& alternative : slot(choices).alternatives)
            out.push_back(join_words(alternative, 0, alternative.size()));
        return out;
    }
};

// "replace X with Y": the verb, then the shortest X before a joining word, then
// a non-empty Y. Answers the word positions of X's end and Y's start.
std::optional<std::pair<std::size_t, std::size_t>> split_replace(
    const std::vector<std::string>& words, const CommandPatterns& p)
{
    for (const auto& f : p.replace_forms) {
        if (words.size() < 4 || std::find(f.verbs.begin(), f.verbs.end(), words[0]) == f.verbs.end())
            continue;
        for (std::size_t k = 2; k + 1 < words.size(); ++k)
            if (std::find(f.joiners.begin(), f.joiners.end(), words[k]) != f.joiners.end())
                return std::pair{k, k + 1};
    }
    return std::nullopt;
}

const CommandPatterns& command_patterns()
{
    static const CommandPatterns p(rule_words());
    return p;
}

}  // namespace

std::vector<Pattern> rules::command_phrases()
{
    const auto& p = command_patterns();
    const auto& w = rule_words();
    std::vector<Pattern> out;
    for (const auto* forms : {&p.upper, &p.lower, &p.last_word, &p.last_sentence, &p.clear, &p.list})
        out.insert(out.end(), forms->begin(), forms->end());
    Slot open;
    open.open = true;
    for (const auto& f : p.replace_forms) {
        Slot verbs, joiners;
        for (const auto& v : f.verbs)
            verbs.alternatives.push_back(text::split_whitespace(v));
        for (const auto& j : f.joiners)
            joiners.alternatives.push_back(text::split_whitespace(j));
        out.push_back({verbs, open, joiners, open});
    }
    out.push_back(pattern({w.command("undo_words")}));
    auto save = pattern({w.command("save_verb"), "?the|a", "word|palavra"});
    save.push_back(open);
    out.push_back(save);
    return out;
}

std::expected<CommandResult, EngineError> command_with_rules(const std::string& transcript, const std::string& current)
{
    const auto& p = command_patterns();
    // A spoken instruction is a sentence; anything much longer is dictation.
    if (transcript.size() > k_max_command_transcript_bytes)
        return CommandResult{false, ""};
    const std::size_t input = transcript.size() + current.size();
    auto within_limit = [&](std::string result) -> std::expected<CommandResult, EngineError> {
        if (result.size() > answer_limit(input))
            return std::unexpected(answer_too_large(input));
        return CommandResult{true, std::move(result)};
    };
    auto original = text::split_whitespace(strip_end_punct(text::trim(transcript)));
    std::vector<std::string> words;
    for (const auto& w : original)
        words.push_back(text::lower(w));
    auto drop_front = [&](std::size_t n) {
        original.erase(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(n));
        words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(n));
    };
    if (!words.empty() && words[0] == "please")
        drop_front(1);
    if (words.size() >= 2 && words[0] == "por" && words[1] == "favor")
        drop_front(2);

    if (match_any(words, p.upper))
        return within_limit(text::upper(current));
    if (match_any(words, p.lower))
        return within_limit(text::lower(current));
    if (match_any(words, p.last_word))
        return within_limit(delete_last_word(current));
    if (match_any(words, p.last_sentence))
        return within_limit(delete_last_sentence(current));
    if (match_any(words, p.clear))
        return within_limit("");
    if (auto picked = match_any(words, p.list)) {
        const bool numbered = std::any_of(
            picked->begin(), picked->end(), [](const std::string& w) { return w == "numbered" || w == "numerada"; });
        return within_limit(as_list(current, numbered));
    }
    if (auto split = split_replace(words, p)) {
        auto from = strip_quotes(join_words(original, 1, split->first));
        auto to = strip_quotes(join_words(original, split->second, original.size()));
        auto replaced = replace_words(current, from, to, input);
        if (!replaced)
            return std::unexpected(replaced.error());
        if (*replaced)
            return CommandResult{true, std::move(**replaced)};
    }
    return CommandResult{false, ""};
}

}  // namespace voxlet::service
