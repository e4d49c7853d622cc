// The deterministic clean-up: fast, offline, and the same answer every time.
#include "engines/app_kind.h"
#include "engines/cleanup.h"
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

constexpr std::string_view k_punct = ".,?!:;";

bool is_punct(char c) { return k_punct.find(c) != std::string_view::npos; }
bool ends_sentence(char c) { return c == '.' || c == '?' || c == '!'; }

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

bool is_filler(const std::string& lower_word)
{
    static const std::array<std::string_view, 16> fillers = {"um", "umm", "uh", "uhh", "uhm", "er", "erm", "hmm",
        // Portuguese hesitations
        "hã", "hãã", "ãh", "ahn", "hum", "humm", "éé", "ééé"};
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
std::optional<std::vector<Token>> substitute(
    std::vector<Token> tokens, const PhraseIndex& phrases, std::size_t limit)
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
        const std::array<std::string_view, 10> en = {
            "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
        const std::array<std::string_view, 10> pt = {
            "um", "dois", "três", "quatro", "cinco", "seis", "sete", "oito", "nove", "dez"};
        for (int n = 1; n <= 10; ++n) {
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

Style style_for(AppKind kind)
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

// Pieces end after a sentence, a line break or every few words, so a client
// sees the text grow. The whole text is ready at once here, and every piece
// costs the server a hand-off and a write, so a long text goes out in at most
// about k_max_pieces pieces: each then holds at least its share of the words.
std::vector<std::string> split_pieces(const std::string& s)
{
    constexpr std::size_t k_words_per_piece = 6;
    constexpr std::size_t k_max_pieces = 32;
    const auto total_words = static_cast<std::size_t>(std::count(s.begin(), s.end(), ' ')) + 1;
    const std::size_t share = (total_words + k_max_pieces - 1) / k_max_pieces;
    const std::size_t max_words = std::max(k_words_per_piece, share);
    // Short texts break at every sentence; long ones only once a piece holds its share.
    const std::size_t min_words = share > k_words_per_piece ? share : 0;
    std::vector<std::string> pieces;
    std::string cur;
    std::size_t words = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        cur += c;
        bool boundary = false;
        if (c == ' ') {
            ++words;
            boundary = words >= max_words || (words >= min_words && i > 0 && ends_sentence(s[i - 1]));
        } else if (c == '\n') {
            boundary = words >= min_words && (i + 1 >= s.size() || s[i + 1] != '\n');
        }
        if (boundary) {
            pieces.push_back(std::move(cur));
            cur.clear();
            words = 0;
        }
    }
    if (!cur.empty())
        pieces.push_back(std::move(cur));
    return pieces;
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

// ---- commands ----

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
struct Slot {
    std::vector<std::vector<std::string>> alternatives;  // each a sequence of lower-case words
    bool optional = false;
};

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

using Pattern = std::vector<Slot>;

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

struct CommandPatterns {
    static constexpr std::string_view en_verb = "make|turn|change|format|convert|put|set";
    static constexpr std::string_view en_object = "?it|that|this|everything|all|all of it|the text";
    static constexpr std::string_view pt_verb =
        "coloca|coloque|põe|poe|deixa|deixe|muda|mude|transforma|transforme|passa|passe|formata|formate|converte|"
        "converta";
    static constexpr std::string_view delete_verb = "delete|remove|erase|apaga|apague|remova|exclui|exclua|tira|tire";

    static std::vector<Pattern> case_change(
        std::string_view en_words, std::string_view en_verb_only, std::string_view pt_word)
    {
        return {
            pattern({en_verb, en_object, "?all", "?in|into|to|as", "?all", en_words}),
            pattern({"?all", en_words}),
            pattern({en_verb_only, "it|that|this|everything|all|all of it"}),
            pattern({pt_verb, "?tudo|isso|isto|o texto", "em|para|pra", "?tudo em|letras", pt_word}),
            pattern({"?tudo em|letras", pt_word}),
        };
    }

    std::vector<Pattern> upper = case_change("upper case|uppercase|all caps|caps|capital letters|capitals",
        "capitalise|capitalize|uppercase", "maiúscula|maiúsculas|maiuscula|maiusculas");
    std::vector<Pattern> lower =
        case_change("lower case|lowercase|small letters", "lowercase", "minúscula|minúsculas|minuscula|minusculas");
    std::vector<Pattern> last_word = {pattern({delete_verb, "?the|a", "last word|última palavra|ultima palavra"})};
    std::vector<Pattern> last_sentence = {pattern({delete_verb, "?the|a", "last sentence|última frase|ultima frase"})};
    std::vector<Pattern> clear = {
        pattern({"clear", "?it|all|everything|the text"}),
        pattern({"delete|erase|remove", "everything|all|it all|all of it"}),
        pattern({"start over|limpa|limpe|limpa tudo|limpe tudo"}),
        pattern({"apaga|apague|remove|remova", "tudo"}),
    };
    // The list kind is the slot that names it: "numbered" or "numerada".
    std::vector<Pattern> list = {
        pattern({"turn|make|format|change|convert|put", en_object, "?into|as|in|to", "?a", "?bullet|bulleted|numbered",
            "list"}),
        pattern({"transforma|transforme|faz|faça|formata|formate|coloca|coloque|põe|poe|muda|mude",
            "?isso|isto|tudo|o texto", "?em|numa|como|para", "?uma", "lista", "?numerada|com marcadores"}),
    };
};

// "replace X with Y": the verb, then the shortest X before a joining word, then
// a non-empty Y. Answers the word positions of X's end and Y's start.
std::optional<std::pair<std::size_t, std::size_t>> split_replace(const std::vector<std::string>& words)
{
    struct Form {
        std::vector<std::string_view> verbs, joiners;
    };
    static const Form forms[] = {
        {{"replace", "change", "swap"}, {"with", "to", "for", "by"}},
        {{"troca", "troque", "substitui", "substitua", "muda", "mude"}, {"por", "para", "pra"}},
    };
    for (const auto& f : forms) {
        if (words.size() < 4 || std::find(f.verbs.begin(), f.verbs.end(), words[0]) == f.verbs.end())
            continue;
        for (std::size_t k = 2; k + 1 < words.size(); ++k)
            if (std::find(f.joiners.begin(), f.joiners.end(), words[k]) != f.joiners.end())
                return std::pair{k, k + 1};
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::string, EngineError> clean_with_rules(const CleanRequest& request)
{
    const std::size_t input = request.transcript.size();
    const auto style = style_for(app_kind(request.context));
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

std::expected<CommandResult, EngineError> command_with_rules(const std::string& transcript, const std::string& current)
{
    static const CommandPatterns p;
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
    if (auto split = split_replace(words)) {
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

namespace {

class RulesCleaner final : public Cleaner {
public:
    std::unique_ptr<CleanStream> clean(const CleanRequest& request) override
    {
        auto text = clean_with_rules(request);
        if (!text)
            return std::make_unique<RulesStream>(text.error());
        return std::make_unique<RulesStream>(split_pieces(*text));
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
