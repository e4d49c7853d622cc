// The deterministic clean-up: fast, offline, and the same answer every time.
// Its pipeline is here; the pieces a stream sends are cut in rules_pieces.cpp,
// the voice commands are in rules_commands.cpp, the word lists in data files.
#include "engines/app_kind.h"
#include "engines/cleanup.h"
#include "engines/rules.h"
#include "engines/rules_words.h"
#include "text/text.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace voxlet::service {
namespace {

enum class Kind { Word, Punct, Break, Item, Symbol };

struct Token {
    Token() = default;
    Token(Kind k, std::string t, bool e = false) : kind(k), text(std::move(t)), exact(e) { }

    Kind kind = Kind::Word;
    std::string text;
    bool exact = false;  // written exactly as the user listed it: never re-cased
    bool spoken = false;  // a mark the user said aloud ("period"), not one the recogniser wrote
    std::string folded;  // lower-case text, for matching; filled by fold()
};

// Lower-cases once per token, so matching many phrases stays cheap.
std::vector<Token> fold(std::vector<Token> tokens)
{
    for (auto& t : tokens)
        t.folded = text::lower(t.text);
    return tokens;
}

using rules::ends_sentence;
using rules::is_punct;

// Splits white-space separated words and peels ASCII punctuation off their ends,
// so "world." becomes a word and a mark.
std::vector<Token> tokenize(std::string_view s)
{
    auto words = text::split_whitespace(s);
    std::vector<Token> out;
    out.reserve(words.size() + words.size() / 4);
    for (auto& raw : words) {
        std::string_view w = raw;
        std::size_t tail = w.size();
        while (tail > 0 && is_punct(w[tail - 1]))
            --tail;
        std::size_t head = 0;
        while (head < tail && is_punct(w[head]))
            ++head;
        for (std::size_t i = 0; i < head; ++i)
            out.emplace_back(Kind::Punct, std::string(1, w[i]));
        if (tail > head)
            out.emplace_back(Kind::Word, std::string(w.substr(head, tail - head)));
        std::size_t i = tail;
        // A trailing pause ("thinking...") stays one mark rather than three periods.
        if (w.substr(tail).starts_with("...")) {
            out.emplace_back(Kind::Punct, "...");
            i += 3;
            while (i < w.size() && w[i] == '.')
                ++i;
        }
        for (; i < w.size(); ++i)
            out.emplace_back(Kind::Punct, std::string(1, w[i]));
    }
    return out;
}

struct Phrase {
    std::vector<std::string> words;  // lower-case
    Token replacement;
};

std::vector<Token> lowered(std::string_view s)
{
    auto t = tokenize(s);
    for (auto& tok : t)
        tok.text = text::lower(tok.text);
    return t;
}

// Spoken punctuation and line breaks, English and Portuguese.
const std::vector<Phrase>& spoken_marks()
{
    static const std::vector<Phrase> marks = [] {
        std::vector<std::pair<std::string_view, Token>> table = {
            {"new paragraph", {Kind::Break, "\n\n"}},
            {"novo parágrafo", {Kind::Break, "\n\n"}},
            {"new line", {Kind::Break, "\n"}},
            {"newline", {Kind::Break, "\n"}},
            {"nova linha", {Kind::Break, "\n"}},
            {"question mark", {Kind::Punct, "?"}},
            {"ponto de interrogação", {Kind::Punct, "?"}},
            {"exclamation mark", {Kind::Punct, "!"}},
            {"exclamation point", {Kind::Punct, "!"}},
            {"ponto de exclamação", {Kind::Punct, "!"}},
            {"full stop", {Kind::Punct, "."}},
            {"period", {Kind::Punct, "."}},
            {"ponto final", {Kind::Punct, "."}},
            {"ponto e vírgula", {Kind::Punct, ";"}},
            {"semicolon", {Kind::Punct, ";"}},
            {"dois pontos", {Kind::Punct, ":"}},
            {"colon", {Kind::Punct, ":"}},
            {"comma", {Kind::Punct, ","}},
            {"vírgula", {Kind::Punct, ","}},
        };
        std::vector<Phrase> out;
        for (auto& [spoken, tok] : table) {
            Phrase p;
            for (auto& t : lowered(spoken))
                p.words.push_back(t.text);
            p.replacement = tok;
            p.replacement.spoken = true;
            out.push_back(std::move(p));
        }
        return out;
    }();
    return marks;
}

// English and Portuguese hesitations, from fillers-en.txt and fillers-pt.txt.
bool is_filler(const std::string& lower_word)
{
    const auto& fillers = rule_words().fillers;
    return std::find(fillers.begin(), fillers.end(), lower_word) != fillers.end();
}

bool matches_at(const std::vector<Token>& tokens, std::size_t at, const std::vector<Token>& phrase)
{
    if (phrase.empty() || at + phrase.size() > tokens.size())
        return false;
    for (std::size_t k = 0; k < phrase.size(); ++k) {
        const auto& t = tokens[at + k];
        if (t.exact || t.kind != phrase[k].kind || t.folded != phrase[k].text)
            return false;
    }
    return true;
}

using PhraseList = std::vector<std::pair<std::vector<Token>, std::optional<Token>>>;

// Phrases looked up by their first word, so a pass over a transcript costs about one lookup
// per token however long the list is. Built once per list: the spoken marks once for the
// process, the user's words once per request.
class PhraseIndex {
public:
    explicit PhraseIndex(PhraseList phrases) : m_phrases(std::move(phrases))
    {
        // The keys point into m_phrases, which does not change after this.
        m_by_first.reserve(m_phrases.size());
        for (std::size_t k = 0; k < m_phrases.size(); ++k)
            if (!m_phrases[k].first.empty())
                m_by_first[m_phrases[k].first.front().text].push_back(k);
    }
    PhraseIndex(const PhraseIndex&) = delete;
    PhraseIndex& operator=(const PhraseIndex&) = delete;

    // The phrases whose first word is `word` (lower case).
    template <class Visit> void for_each_starting_with(std::string_view word, Visit&& visit) const
    {
        if (auto it = m_by_first.find(word); it != m_by_first.end())
            for (auto k : it->second)
                visit(m_phrases[k]);
    }

private:
    PhraseList m_phrases;
    std::unordered_map<std::string_view, std::vector<std::size_t>> m_by_first;
};

// What tokens take at most once rendered: each token's text and a space.
std::size_t rendered_bytes(const std::vector<Token>& tokens)
{
    std::size_t n = 0;
    for (const auto& t : tokens)
        n += t.text.size() + 1;
    return n;
}

// One left-to-right pass; at each position the longest phrase wins. A phrase
// becomes at most one token, so the pass writes over the tokens it has read.
// Nothing when the tokens would render to more than `limit` bytes: the growth
// is counted as each phrase is replaced, before a large text is built.
std::optional<std::vector<Token>> substitute(std::vector<Token> tokens, const PhraseIndex& phrases, std::size_t limit)
{
    std::size_t bytes = rendered_bytes(tokens);
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < tokens.size()) {
        std::size_t best = 0;
        const std::optional<Token>* with = nullptr;
        phrases.for_each_starting_with(tokens[i].folded, [&](const PhraseList::value_type& entry) {
            if (entry.first.size() > best && matches_at(tokens, i, entry.first)) {
                best = entry.first.size();
                with = &entry.second;
            }
        });
        if (best == 0) {
            if (out != i)
                tokens[out] = std::move(tokens[i]);
            ++out;
            ++i;
            continue;
        }
        for (std::size_t k = i; k < i + best; ++k)
            bytes -= tokens[k].text.size() + 1;
        if (*with) {
            bytes += (*with)->text.size() + 1;
            if (bytes > limit)
                return std::nullopt;
            tokens[out++] = **with;
        }
        i += best;
    }
    tokens.resize(out);
    return tokens;
}

// "um" is a hesitation in English but the article "a" in Portuguese, and the
// request does not say which language was spoken. Common function words that
// belong to only one of the two languages decide; accented words lean
// Portuguese, and a tie keeps the English reading.
bool looks_portuguese(const std::vector<Token>& tokens)
{
    static const std::array<std::string_view, 34> portuguese = {"de", "que", "não", "é", "os", "uma", "para", "com",
        "eu", "você", "isso", "isto", "está", "em", "da", "na", "das", "nas", "dos", "nos", "mas", "por", "muito",
        "meu", "minha", "tem", "vou", "ele", "ela", "também", "aqui", "já", "são", "foi"};
    static const std::array<std::string_view, 30> english = {"the", "and", "to", "of", "is", "i", "you", "it", "that",
        "this", "what", "we", "have", "be", "for", "with", "are", "was", "my", "so", "not", "in", "on", "just", "think",
        "can", "will", "your", "at", "like"};
    auto listed = [](const auto& words, const std::string& w) {
        return std::find(words.begin(), words.end(), w) != words.end();
    };
    int pt = 0, en = 0;
    for (const auto& t : tokens) {
        if (t.kind != Kind::Word || is_filler(t.folded))
            continue;
        if (listed(portuguese, t.folded))
            pt += 2;
        else if (listed(english, t.folded))
            en += 2;
        else if (std::any_of(
                     t.folded.begin(), t.folded.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            ++pt;
    }
    return pt > en;
}

std::vector<Token> drop_fillers(std::vector<Token> in)
{
    const bool portuguese = looks_portuguese(in);
    std::size_t out = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i].kind == Kind::Word && is_filler(in[i].folded) && !(portuguese && in[i].folded == "um")) {
            // "well, um, yes" loses the filler and the comma that set it off.
            if (i + 1 < in.size() && in[i + 1].kind == Kind::Punct && in[i + 1].text == ",")
                ++i;
            continue;
        }
        if (out != i)
            in[out] = std::move(in[i]);
        ++out;
    }
    in.resize(out);
    return in;
}

// Spoken list items: "number one … number two …" (Portuguese "número um …")
// numbers the items, "bullet point … bullet point …" makes a bulleted list.
// Only a run that starts at one and goes on to two becomes a list, so "the
// number one choice" stays as said.
struct ListWord {
    std::vector<std::string_view> words;
    int number;  // 0 for a bullet
};

const std::vector<ListWord>& list_words()
{
    static const std::vector<ListWord> table = [] {
        std::vector<ListWord> t;
        // numbers-en.txt and numbers-pt.txt, read at start and kept for the process.
        const auto& en = rule_words().numbers_en;
        const auto& pt = rule_words().numbers_pt;
        for (int n = 1; n <= static_cast<int>(en.size()); ++n) {
            t.push_back({{"number", en[n - 1]}, n});
            t.push_back({{"número", pt[n - 1]}, n});
            t.push_back({{"item", en[n - 1]}, n});
        }
        t.push_back({{"bullet", "point"}, 0});
        t.push_back({{"next", "bullet"}, 0});
        t.push_back({{"marcador"}, 0});
        return t;
    }();
    return table;
}

// Whether a token is one of the words a list item starts with; most are not,
// and they are passed over without trying each item form.
bool could_start_list(const Token& t)
{
    static const std::vector<std::string_view> starts = [] {
        std::vector<std::string_view> s;
        for (const auto& lw : list_words())
            if (std::find(s.begin(), s.end(), lw.words.front()) == s.end())
                s.push_back(lw.words.front());
        return s;
    }();
    return t.kind == Kind::Word && std::find(starts.begin(), starts.end(), t.folded) != starts.end();
}

std::vector<Token> apply_lists(std::vector<Token> in)
{
    struct Hit {
        std::size_t at, length;
        int number;
    };
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < in.size();) {
        const ListWord* found = nullptr;
        if (!could_start_list(in[i])) {
            ++i;
            continue;
        }
        for (const auto& lw : list_words()) {
            bool match = i + lw.words.size() <= in.size();
            for (std::size_t k = 0; match && k < lw.words.size(); ++k)
                match = in[i + k].kind == Kind::Word && in[i + k].folded == lw.words[k];
            if (match) {
                found = &lw;
                break;
            }
        }
        if (!found) {
            ++i;
            continue;
        }
        hits.push_back({i, found->words.size(), found->number});
        i += found->words.size();
    }
    // Numbers count up from one without gaps; bullets need a second bullet.
    std::vector<const Hit*> items;
    int next = 1;
    for (const auto& h : hits) {
        if (h.number != 0 && h.number == next) {
            items.push_back(&h);
            ++next;
        }
    }
    if (next <= 2)
        items.clear();
    std::vector<const Hit*> bullets;
    for (const auto& h : hits)
        if (h.number == 0)
            bullets.push_back(&h);
    if (bullets.size() >= 2)
        items.insert(items.end(), bullets.begin(), bullets.end());
    if (items.empty())
        return in;
    std::sort(items.begin(), items.end(), [](const Hit* a, const Hit* b) { return a->at < b->at; });

    std::vector<Token> out;
    out.reserve(in.size());
    std::size_t i = 0;
    for (const Hit* h : items) {
        out.insert(
            out.end(), in.begin() + static_cast<std::ptrdiff_t>(i), in.begin() + static_cast<std::ptrdiff_t>(h->at));
        Token item{Kind::Item, h->number == 0 ? std::string("-") : std::to_string(h->number) + "."};
        item.folded = item.text;
        out.push_back(std::move(item));
        i = h->at + h->length;
    }
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i), in.end());
    return out;
}

std::vector<Token> apply_marks(std::vector<Token> in)
{
    static const PhraseIndex marks = [] {
        PhraseList phrases;
        for (auto& m : spoken_marks()) {
            std::vector<Token> words;
            for (auto& w : m.words)
                words.emplace_back(Kind::Word, w);
            phrases.emplace_back(std::move(words), m.replacement);
        }
        return PhraseIndex(std::move(phrases));
    }();
    // A spoken mark is never longer than the words that name it.
    return *substitute(std::move(in), marks, std::numeric_limits<std::size_t>::max());
}

// The request's replacements, then its vocabulary's spelling; nothing when the
// result would be larger than `limit`.
std::optional<std::vector<Token>> apply_user_words(std::vector<Token> in, const CleanRequest& req, std::size_t limit)
{
    PhraseList phrases;
    phrases.reserve(std::max(req.replacements.size(), req.vocabulary.size()));
    for (auto& r : req.replacements) {
        auto from = lowered(r.from);
        if (from.empty())
            continue;
        std::optional<Token> to;
        auto trimmed = text::trim(r.to);
        if (!trimmed.empty())
            to = Token{Kind::Word, trimmed, true};
        phrases.emplace_back(std::move(from), std::move(to));
    }
    auto replaced = substitute(std::move(in), PhraseIndex(std::move(phrases)), limit);
    if (!replaced)
        return std::nullopt;

    phrases.clear();
    for (auto& v : req.vocabulary) {
        auto entry = text::trim(v);
        auto words = lowered(entry);
        if (words.empty())
            continue;
        phrases.emplace_back(std::move(words), Token{Kind::Word, entry, true});
    }
    return substitute(std::move(*replaced), PhraseIndex(std::move(phrases)), limit);
}

// How the text is shaped for the kind of application it goes into.
enum class Ending {
    Sentence,  // a closing period is added, a trailing comma becomes one
    Open,  // nothing is added, and a closing mark the recogniser wrote is dropped
    Message,  // a single sentence loses its closing period, longer texts end as sentences
};

struct Style {
    bool symbols = false;  // spoken "dash dash", "slash" and "dot" become --, / and .
    bool option_dash = false;  // a lone spoken "dash" becomes "-", the start of an option
    bool capitalise_first = true;  // the first word starts with a capital
    bool recase = true;  // later sentence starts and the pronoun "I" get their capitals
    bool line_starts_sentence = true;  // a spoken line break starts a sentence, not only . ? !
    Ending ending = Ending::Sentence;
};

Style built_in_style(AppKind kind)
{
    switch (kind) {
    case AppKind::Terminal:
        // A command line: the shell is case-sensitive and a period would be an argument.
        return {
            .symbols = true, .option_dash = true, .capitalise_first = false, .recase = false, .ending = Ending::Open};
    case AppKind::Editor:
        // Code and paths, with prose in comments: a new line is a new statement, but a sentence
        // after a period keeps its capital; and a lone "dash" stays a word, since in prose it is
        // the word or a pause far more often than a minus sign.
        return {.symbols = true, .capitalise_first = false, .line_starts_sentence = false, .ending = Ending::Open};
    case AppKind::Chat:
        return {.ending = Ending::Message};
    case AppKind::Default:
        break;
    }
    return {};
}

// The built-in shaping with the rules the user changed for the kind. A rule the user set
// replaces the built-in one whole: capitals on or off is every capital the engine adds.
Style style_for(AppKind kind, const StyleChoices& choices)
{
    auto style = built_in_style(kind);
    const auto& choice = choices.of(kind);
    if (choice.period) {
        switch (*choice.period) {
        case Closing::Always:
            style.ending = Ending::Sentence;
            break;
        case Closing::Never:
            style.ending = Ending::Open;
            break;
        case Closing::Longer:
            style.ending = Ending::Message;
            break;
        }
    }
    if (choice.capitals) {
        style.capitalise_first = *choice.capitals;
        style.recase = *choice.capitals;
    }
    if (choice.symbols) {
        style.option_dash = *choice.symbols && style.option_dash;
        style.symbols = *choice.symbols;
    }
    return style;
}

// Spoken symbols for code and command lines. After an article the word is the noun
// ("a dash of salt", "on the dot"), so it stays a word there.
std::vector<Token> apply_symbols(std::vector<Token> in, const Style& style)
{
    if (!style.symbols)
        return in;
    auto word_at = [&](std::size_t i, std::string_view w) {
        return i < in.size() && in[i].kind == Kind::Word && !in[i].exact && in[i].folded == w;
    };
    std::vector<Token> out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // "-a" is an option, not an article.
        const bool after_article = !out.empty() && out.back().kind == Kind::Word
            && (out.back().folded == "a" || out.back().folded == "an" || out.back().folded == "the")
            && (out.size() < 2 || out[out.size() - 2].kind != Kind::Symbol);
        std::string symbol;
        if (after_article) {
            // the noun: kept below
        } else if (word_at(i, "dash") && word_at(i + 1, "dash")) {
            symbol = "--";
            ++i;
        } else if (word_at(i, "dash") && style.option_dash) {
            symbol = "-";
        } else if (word_at(i, "dot") && word_at(i + 1, "dot")) {
            symbol = "..";
            ++i;
        } else if (word_at(i, "dot")) {
            symbol = ".";
        } else if (word_at(i, "slash")) {
            symbol = "/";
        }
        if (symbol.empty()) {
            out.push_back(std::move(in[i]));
            continue;
        }
        Token t{Kind::Symbol, symbol};
        t.folded = symbol;
        t.spoken = true;
        out.push_back(std::move(t));
    }
    return out;
}

// The top-level folders of a Linux file system: "cd slash etc" starts an absolute path
// ("cd /etc"), where "src slash main" joins two words into one ("src/main").
bool is_root_folder(const Token& t)
{
    static constexpr std::array<std::string_view, 19> folders = {"bin", "boot", "dev", "etc", "home", "lib", "lib64",
        "media", "mnt", "opt", "proc", "root", "run", "sbin", "srv", "sys", "tmp", "usr", "var"};
    return t.kind == Kind::Word && std::find(folders.begin(), folders.end(), t.folded) != folders.end();
}

// Whether a symbol is set off from the text before it by a space. `joined` says the
// last word was itself joined onto a symbol (a path or a file name being built).
bool space_before_symbol(const std::string& out, const Token& symbol, const Token* next, bool joined)
{
    if (out.empty() || out.back() == '\n')
        return false;
    const auto segment_start = out.find_last_of(" \n");
    const bool after_option = out[segment_start == std::string::npos ? 0 : segment_start + 1] == '-';
    if (symbol.text == "/" && out.back() == ':')
        return false;  // "https://", "C:/"
    if (after_option || is_punct(out.back()))
        return true;  // "ls -a .config": an option ends its argument; "Hello. .com"
    if (symbol.text == "-" || symbol.text == "--" || symbol.text == "..")
        return true;  // "ls -la", "cd ..": these begin an argument of their own
    if (symbol.text == "/" && !joined)
        return next == nullptr || next->kind != Kind::Word || is_root_folder(*next);  // "cd /", "cd /etc"
    return false;  // "file.txt", "src/main", "/usr/lib"
}

// One line with no sentence end before its last character.
bool is_single_sentence(std::string_view s)
{
    if (s.find('\n') != std::string_view::npos)
        return false;
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (ends_sentence(s[i]) && s[i + 1] == ' ')
            return false;
    return true;
}

std::string fix_pronoun_i(const std::string& w)
{
    auto l = text::lower(w);
    if (l == "i" || l.starts_with("i'") || l.starts_with("i’"))
        return "I" + w.substr(1);
    return w;
}

std::string render(const std::vector<Token>& tokens, const Style& style)
{
    std::string out;
    bool sentence_start = true;
    bool first_word = true;
    bool glue_next = false;  // the last thing written was a symbol the next word joins
    bool joined = false;  // the last word was joined onto a symbol
    bool tail_spoken = false;  // the last mark written was said aloud
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const auto& t = tokens[k];
        switch (t.kind) {
        case Kind::Word: {
            std::string w = t.exact || !style.recase ? t.text : fix_pronoun_i(t.text);
            const bool capital = first_word ? style.capitalise_first : style.recase;
            if (sentence_start && !t.exact && !glue_next && capital)
                w = text::capitalize_first(w);
            sentence_start = false;
            first_word = false;
            if (!glue_next && !out.empty() && out.back() != '\n')
                out += ' ';
            joined = glue_next;
            glue_next = false;
            tail_spoken = false;
            out += w;
            break;
        }
        case Kind::Symbol: {
            const Token* next = k + 1 < tokens.size() ? &tokens[k + 1] : nullptr;
            if (!glue_next && space_before_symbol(out, t, next, joined))
                out += ' ';
            out += t.text;
            glue_next = true;
            joined = true;
            tail_spoken = true;
            sentence_start = false;
            first_word = false;
            break;
        }
        case Kind::Punct: {
            glue_next = false;
            joined = false;
            if (out.empty() || out.back() == '\n')
                break;  // a mark with nothing before it
            if (t.text == "...") {
                // A pause: it neither ends the sentence nor follows another mark.
                if (!is_punct(out.back()))
                    out += t.text;
                break;
            }
            char c = t.text[0];
            char prev = out.back();
            if (is_punct(prev)) {
                if (prev == c || ends_sentence(prev))
                    break;  // "Hello. period" stays "Hello."
                if (ends_sentence(c))
                    out.pop_back();  // "Hello, period" becomes "Hello."
                else
                    break;
            }
            out += c;
            tail_spoken = t.spoken;
            if (ends_sentence(c))
                sentence_start = true;
            break;
        }
        case Kind::Item: {
            glue_next = false;
            joined = false;
            tail_spoken = false;
            while (!out.empty() && (out.back() == ' ' || out.back() == ',' || out.back() == ';'))
                out.pop_back();
            if (!out.empty() && out.back() != '\n')
                out += '\n';
            out += t.text;
            sentence_start = true;
            break;
        }
        case Kind::Break: {
            glue_next = false;
            joined = false;
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            if (out.empty())
                break;
            std::size_t have = 0;
            for (auto it = out.rbegin(); it != out.rend() && *it == '\n'; ++it)
                ++have;
            for (std::size_t k = have; k < t.text.size(); ++k)
                out += '\n';
            if (style.line_starts_sentence)
                sentence_start = true;
            break;
        }
        }
    }
    out = text::trim(out);
    if (out.empty())
        return out;
    // A list item is not a sentence: it gets no closing period.
    auto line = out.rfind('\n');
    std::string_view last_line = std::string_view(out).substr(line == std::string::npos ? 0 : line + 1);
    std::size_t digits = 0;
    while (digits < last_line.size() && std::isdigit(static_cast<unsigned char>(last_line[digits])))
        ++digits;
    const bool list_line = last_line.starts_with("- ") || (digits > 0 && last_line.substr(digits).starts_with(". "));
    char last = out.back();
    const bool pause = out.ends_with("...");
    if (style.ending == Ending::Open) {
        // Nothing is added; a closing mark the recogniser wrote goes, a spoken one stays.
        if (!list_line && !tail_spoken && !pause && (last == '.' || last == ',' || last == ';' || last == ':'))
            out.pop_back();
        return out;
    }
    const bool spoken_period = tail_spoken && last == '.';
    if (list_line) {
        if (last == ',' || last == ';' || last == ':')
            out.pop_back();
    } else if (last == ',' || last == ';' || last == ':') {
        out.back() = '.';
    } else if (!ends_sentence(last)) {
        out += '.';
    }
    if (style.ending == Ending::Message && !list_line && !spoken_period && !pause && out.back() == '.'
        && is_single_sentence(out))
        out.pop_back();
    return out;
}

class RulesStream final : public CleanStream {
public:
    explicit RulesStream(std::vector<std::string> pieces) : m_pieces(std::move(pieces)) { }
    explicit RulesStream(EngineError error) : m_error(std::move(error)) { }

    std::expected<std::optional<std::string>, EngineError> next() override
    {
        if (m_error)
            return std::unexpected(*m_error);
        if (m_next >= m_pieces.size())
            return std::optional<std::string>{};
        return std::optional<std::string>{std::move(m_pieces[m_next++])};
    }

    bool ready() const override { return true; }

private:
    std::vector<std::string> m_pieces;
    std::size_t m_next = 0;
    std::optional<EngineError> m_error;
};

}  // namespace

std::expected<std::string, EngineError> clean_with_rules(const CleanRequest& request)
{
    const std::size_t input = request.transcript.size();
    const auto style = style_for(app_kind(request.context, request.style), request.style);
    auto tokens = fold(tokenize(request.transcript));
    tokens = apply_lists(std::move(tokens));
    tokens = drop_fillers(std::move(tokens));
    tokens = apply_marks(std::move(tokens));
    tokens = apply_symbols(std::move(tokens), style);
    auto words = apply_user_words(std::move(tokens), request, answer_limit(input));
    if (!words)
        return std::unexpected(answer_too_large(input));
    auto out = render(*words, style);
    if (out.size() > answer_limit(input))
        return std::unexpected(answer_too_large(input));
    return out;
}

namespace {

class RulesCleaner final : public Cleaner {
public:
    std::unique_ptr<CleanStream> clean(const CleanRequest& request) override
    {
        auto text = clean_with_rules(request);
        if (!text)
            return std::make_unique<RulesStream>(text.error());
        return std::make_unique<RulesStream>(rules::split_pieces(*text));
    }

    std::expected<CommandResult, EngineError> command(
        const std::string& transcript, const std::string& current) override
    {
        return command_with_rules(transcript, current);
    }

    bool instant() const override { return true; }
};

}  // namespace

std::unique_ptr<Cleaner> make_rules_cleaner() { return std::make_unique<RulesCleaner>(); }

}  // namespace voxlet::service
