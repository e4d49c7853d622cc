// The deterministic clean-up: fast, offline, and the same answer every time.
#include "engines/cleanup.h"
#include "text/text.h"

#include <algorithm>
#include <array>
#include <regex>
#include <string_view>

namespace voxlet::service {
namespace {

enum class Kind { Word, Punct, Break, Item };

struct Token {
    Token() = default;
    Token(Kind k, std::string t, bool e = false) : kind(k), text(std::move(t)), exact(e) { }

    Kind kind = Kind::Word;
    std::string text;
    bool exact = false;  // written exactly as the user listed it: never re-cased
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
    std::vector<Token> out;
    for (auto& raw : text::split_whitespace(s)) {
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

// One left-to-right pass; at each position the longest phrase wins.
std::vector<Token> substitute(
    const std::vector<Token>& tokens, const std::vector<std::pair<std::vector<Token>, std::optional<Token>>>& phrases)
{
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < tokens.size()) {
        std::size_t best = 0;
        const std::optional<Token>* with = nullptr;
        for (auto& [phrase, replacement] : phrases) {
            if (phrase.size() > best && matches_at(tokens, i, phrase)) {
                best = phrase.size();
                with = &replacement;
            }
        }
        if (best == 0) {
            out.push_back(tokens[i++]);
            continue;
        }
        if (*with)
            out.push_back(**with);
        i += best;
    }
    return out;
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

std::vector<Token> drop_fillers(const std::vector<Token>& in)
{
    const bool portuguese = looks_portuguese(in);
    std::vector<Token> out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i].kind == Kind::Word && is_filler(in[i].folded) && !(portuguese && in[i].folded == "um")) {
            // "well, um, yes" loses the filler and the comma that set it off.
            if (i + 1 < in.size() && in[i + 1].kind == Kind::Punct && in[i + 1].text == ",")
                ++i;
            continue;
        }
        out.push_back(in[i]);
    }
    return out;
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

std::vector<Token> apply_lists(const std::vector<Token>& in)
{
    struct Hit {
        std::size_t at, length;
        int number;
    };
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < in.size();) {
        const ListWord* found = nullptr;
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

std::vector<Token> apply_marks(const std::vector<Token>& in)
{
    std::vector<std::pair<std::vector<Token>, std::optional<Token>>> phrases;
    for (auto& m : spoken_marks()) {
        std::vector<Token> words;
        for (auto& w : m.words)
            words.emplace_back(Kind::Word, w);
        phrases.emplace_back(std::move(words), m.replacement);
    }
    return substitute(in, phrases);
}

std::vector<Token> apply_user_words(const std::vector<Token>& in, const CleanRequest& req)
{
    std::vector<std::pair<std::vector<Token>, std::optional<Token>>> phrases;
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
    auto replaced = substitute(in, phrases);

    phrases.clear();
    for (auto& v : req.vocabulary) {
        auto entry = text::trim(v);
        auto words = lowered(entry);
        if (words.empty())
            continue;
        phrases.emplace_back(std::move(words), Token{Kind::Word, entry, true});
    }
    return substitute(replaced, phrases);
}

std::string fix_pronoun_i(const std::string& w)
{
    auto l = text::lower(w);
    if (l == "i" || l.starts_with("i'") || l.starts_with("i’"))
        return "I" + w.substr(1);
    return w;
}

std::string render(const std::vector<Token>& tokens)
{
    std::string out;
    bool sentence_start = true;
    for (const auto& t : tokens) {
        switch (t.kind) {
        case Kind::Word: {
            std::string w = t.exact ? t.text : fix_pronoun_i(t.text);
            if (sentence_start && !t.exact)
                w = text::capitalize_first(w);
            sentence_start = false;
            if (!out.empty() && out.back() != '\n')
                out += ' ';
            out += w;
            break;
        }
        case Kind::Punct: {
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
            if (ends_sentence(c))
                sentence_start = true;
            break;
        }
        case Kind::Item: {
            while (!out.empty() && (out.back() == ' ' || out.back() == ',' || out.back() == ';'))
                out.pop_back();
            if (!out.empty() && out.back() != '\n')
                out += '\n';
            out += t.text;
            sentence_start = true;
            break;
        }
        case Kind::Break: {
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            if (out.empty())
                break;
            std::size_t have = 0;
            for (auto it = out.rbegin(); it != out.rend() && *it == '\n'; ++it)
                ++have;
            for (std::size_t k = have; k < t.text.size(); ++k)
                out += '\n';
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
    if (list_line) {
        if (last == ',' || last == ';' || last == ':')
            out.pop_back();
    } else if (last == ',' || last == ';' || last == ':') {
        out.back() = '.';
    } else if (!ends_sentence(last)) {
        out += '.';
    }
    return out;
}

// Pieces end after a sentence, a line break or every few words, so a client
// sees the text grow.
std::vector<std::string> split_pieces(const std::string& s)
{
    constexpr int k_words_per_piece = 6;
    std::vector<std::string> pieces;
    std::string cur;
    int words = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        cur += c;
        bool boundary = false;
        if (c == ' ') {
            ++words;
            boundary = words >= k_words_per_piece || (i > 0 && ends_sentence(s[i - 1]));
        } else if (c == '\n') {
            boundary = i + 1 >= s.size() || s[i + 1] != '\n';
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

    std::expected<std::optional<std::string>, EngineError> next() override
    {
        if (m_next >= m_pieces.size())
            return std::optional<std::string>{};
        return std::optional<std::string>{std::move(m_pieces[m_next++])};
    }

private:
    std::vector<std::string> m_pieces;
    std::size_t m_next = 0;
};

// ---- commands ----

std::string strip_end_punct(std::string s)
{
    while (!s.empty() && (is_punct(s.back()) || s.back() == '"' || s.back() == '\''))
        s.pop_back();
    return text::trim(s);
}

std::string strip_quotes(std::string s)
{
    s = text::trim(s);
    auto strip = [&](std::string_view q) {
        if (s.size() >= 2 * q.size() && s.starts_with(q) && s.ends_with(q))
            s = text::trim(s.substr(q.size(), s.size() - 2 * q.size()));
    };
    strip("\"");
    strip("'");
    strip("“");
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
std::optional<std::string> replace_words(const std::string& current, const std::string& from, const std::string& to)
{
    auto lc = text::lower(current);
    auto lf = text::lower(from);
    if (lf.empty())
        return std::nullopt;
    auto word_char = [](char c) {
        auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || u >= 0x80 || c == '_';
    };
    std::string out;
    bool found = false;
    std::size_t i = 0;
    while (i < current.size()) {
        auto at = lc.find(lf, i);
        if (at == std::string::npos)
            break;
        bool left = at == 0 || !word_char(lc[at - 1]);
        bool right = at + lf.size() >= lc.size() || !word_char(lc[at + lf.size()]);
        if (left && right) {
            out += current.substr(i, at - i);
            out += to;
            i = at + lf.size();
            found = true;
        } else {
            out += current.substr(i, at + 1 - i);
            i = at + 1;
        }
    }
    if (!found)
        return std::nullopt;
    out += current.substr(i);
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

struct CommandPatterns {
    std::regex upper{
        R"(^(?:(?:make|turn|change|format|convert|put|set)(?: it| that| this| everything| all| all of it| the text)?(?: all)?(?: in| into| to| as)? )?(?:all )?(?:upper ?case|all caps|caps|capital letters|capitals)$|^(?:capitali[sz]e|uppercase) (?:it|that|this|everything|all|all of it)$|^(?:(?:coloca|coloque|põe|poe|deixa|deixe|muda|mude|transforma|transforme|passa|passe|formata|formate|converte|converta)(?: tudo| isso| isto| o texto)? (?:em|para|pra) )?(?:tudo em |letras )?mai(?:ú|u)sculas?$)"};
    std::regex lower{
        R"(^(?:(?:make|turn|change|format|convert|put|set)(?: it| that| this| everything| all| all of it| the text)?(?: all)?(?: in| into| to| as)? )?(?:all )?(?:lower ?case|small letters)$|^lowercase (?:it|that|this|everything|all|all of it)$|^(?:(?:coloca|coloque|põe|poe|deixa|deixe|muda|mude|transforma|transforme|passa|passe|formata|formate|converte|converta)(?: tudo| isso| isto| o texto)? (?:em|para|pra) )?(?:tudo em |letras )?min(?:ú|u)sculas?$)"};
    std::regex last_word{
        R"(^(?:delete|remove|erase|apaga|apague|remove|remova|exclui|exclua|tira|tire)(?: the| a)? (?:last word|(?:ú|u)ltima palavra)$)"};
    std::regex last_sentence{
        R"(^(?:delete|remove|erase|apaga|apague|remove|remova|exclui|exclua|tira|tire)(?: the| a)? (?:last sentence|(?:ú|u)ltima frase)$)"};
    std::regex clear{
        R"(^(?:clear(?: it| all| everything| the text)?|(?:delete|erase|remove) (?:everything|all|it all|all of it)|start over|limpa(?: tudo)?|limpe(?: tudo)?|(?:apaga|apague|remove|remova) tudo)$)"};
    std::regex list{
        R"(^(?:(?:turn|make|format|change|convert|put)(?: it| that| this| everything| all| all of it| the text)?(?: into| as| in| to)? (?:a )?(?:(bullet(?:ed)?|numbered) )?list|(?:transforma|transforme|faz|faça|formata|formate|coloca|coloque|põe|poe|muda|mude)(?: isso| isto| tudo| o texto)?(?: em| numa| como| para)? (?:uma )?lista( numerada| com marcadores)?)$)"};
    std::regex replace_en{R"(^(?:replace|change|swap) (.+?) (?:with|to|for|by) (.+)$)"};
    std::regex replace_pt{R"(^(?:troca|troque|substitui|substitua|muda|mude) (.+?) (?:por|para|pra) (.+)$)"};
};

}  // namespace

std::string clean_with_rules(const CleanRequest& request)
{
    auto tokens = fold(tokenize(request.transcript));
    tokens = apply_lists(tokens);
    tokens = drop_fillers(tokens);
    tokens = apply_marks(tokens);
    tokens = apply_user_words(tokens, request);
    return render(tokens);
}

CommandResult command_with_rules(const std::string& transcript, const std::string& current)
{
    static const CommandPatterns p;
    // The lower-cased copy has the same byte offsets as the original (only
    // ASCII and two-byte Latin-1 letters change), so captures map back.
    std::string original = strip_end_punct(text::trim(transcript));
    {
        auto words = text::split_whitespace(original);
        original.clear();
        for (auto& w : words)
            original += (original.empty() ? "" : " ") + w;
    }
    for (std::string_view please : {"please ", "por favor "}) {
        if (text::lower(original).starts_with(please))
            original = original.substr(please.size());
    }
    const std::string l = text::lower(original);

    if (std::regex_match(l, p.upper))
        return {true, text::upper(current)};
    if (std::regex_match(l, p.lower))
        return {true, text::lower(current)};
    if (std::regex_match(l, p.last_word))
        return {true, delete_last_word(current)};
    if (std::regex_match(l, p.last_sentence))
        return {true, delete_last_sentence(current)};
    if (std::regex_match(l, p.clear))
        return {true, ""};
    std::smatch m;
    if (std::regex_match(l, m, p.list)) {
        const bool numbered = m[1].str() == "numbered" || m[2].str() == " numerada";
        return {true, as_list(current, numbered)};
    }
    if (std::regex_match(l, m, p.replace_en) || std::regex_match(l, m, p.replace_pt)) {
        auto from = strip_quotes(
            original.substr(static_cast<std::size_t>(m.position(1)), static_cast<std::size_t>(m.length(1))));
        auto to = strip_quotes(
            original.substr(static_cast<std::size_t>(m.position(2)), static_cast<std::size_t>(m.length(2))));
        if (auto replaced = replace_words(current, from, to))
            return {true, *replaced};
    }
    return {false, ""};
}

namespace {

class RulesCleaner final : public Cleaner {
public:
    std::unique_ptr<CleanStream> clean(const CleanRequest& request) override
    {
        return std::make_unique<RulesStream>(split_pieces(clean_with_rules(request)));
    }

    std::expected<CommandResult, EngineError> command(
        const std::string& transcript, const std::string& current) override
    {
        return command_with_rules(transcript, current);
    }
};

}  // namespace

std::unique_ptr<Cleaner> make_rules_cleaner() { return std::make_unique<RulesCleaner>(); }

}  // namespace voxlet::service
