#include "core/caret_fit.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/utf8.h"

namespace voxlet {

namespace {

bool is_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_line_break(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029 || c == 0x85; }

// Brackets and quotes after which the next word follows without a space, and the slash (a path
// goes on after it: "cd /" then "etc").
bool is_opening(char32_t c)
{
    return c == U'(' || c == U'[' || c == U'{' || c == U'<' || c == U'“' || c == U'‘' || c == U'«' || c == U'‹'
        || c == U'„' || c == U'¿' || c == U'¡' || c == U'/';
}

bool is_opening_bracket(char32_t c) { return c == U'(' || c == U'[' || c == U'{' || c == U'<' || c == U'/'; }

// Straight quotes are opening where they start a word: after white space, an opening mark or
// nothing. After a letter they close a quotation (or are an apostrophe).
bool is_straight_quote(char32_t c) { return c == U'"' || c == U'\''; }

// Marks that hang on the word before them, so text starting with one gets no space.
bool hangs_on_previous(char32_t c)
{
    return c == U',' || c == U'.' || c == U';' || c == U':' || c == U'!' || c == U'?' || c == U')' || c == U']'
        || c == U'}' || c == U'…' || c == U'%' || c == U'”' || c == U'’' || c == U'»' || c == U'›';
}

bool ends_sentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'…'; }

// Closing marks that may follow a sentence's end: 'He said "no." So' still starts a sentence.
bool closes(char32_t c)
{
    return c == U')' || c == U']' || c == U'}' || c == U'"' || c == U'\'' || c == U'”' || c == U'’' || c == U'»'
        || c == U'›';
}

struct Decoded {
    char32_t code;
    std::size_t at;
    std::size_t length;
};

// The characters of text in order; a malformed byte becomes U+FFFD of length 1.
std::vector<Decoded> characters(std::string_view text)
{
    std::vector<Decoded> out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Character character = decode_utf8(text, i);
        const std::size_t length = character.length == 0 ? 1 : character.length;
        out.push_back({character.length == 0 ? U'\uFFFD' : character.code, i, length});
        i += length;
    }
    return out;
}

bool is_upper(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7) || (c >= 0x391 && c <= 0x3a9 && c != 0x3a2)
        || (c >= 0x400 && c <= 0x42f)
        || (c >= 0x100 && c <= 0x17f && c != 0x130 && c != 0x138 && c != 0x149
            && ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e) ? c % 2 == 1 : c % 2 == 0));
}

bool is_letter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0xc0 && c <= 0x24f && c != 0xd7 && c != 0xf7)
        || (c >= 0x370 && c <= 0x3ff) || (c >= 0x400 && c <= 0x4ff);
}

// The small letter of the capitals is_upper knows; anything else is given back as it is.
char32_t to_lower(char32_t c)
{
    if (!is_upper(c))
        return c;
    if (c <= U'Z' || (c >= 0xc0 && c <= 0xde) || (c >= 0x391 && c <= 0x3a9) || (c >= 0x410 && c <= 0x42f))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40f)
        return c + 0x50;
    if (c == 0x178)
        return 0xff;
    return c + 1;  // Latin Extended-A: each capital is followed by its small letter
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

bool starts_with_word(std::string_view text, std::string_view word)
{
    if (word.empty() || !text.starts_with(word))
        return false;
    if (text.size() == word.size())
        return true;
    const Utf8Character next = decode_utf8(text, word.size());
    return next.length == 0 || !is_letter(next.code);
}

// Whether the first word of text keeps its capital: the pronoun I, a word of My Words, or a
// word with a capital past its first letter.
bool keeps_case(std::string_view text, std::span<const std::string> keep_case)
{
    if (starts_with_word(text, "I"))
        return true;
    if (std::ranges::any_of(keep_case, [&](const std::string& word) { return starts_with_word(text, word); }))
        return true;
    const auto chars = characters(text);
    for (std::size_t i = 1; i < chars.size() && is_letter(chars[i].code); ++i)
        if (is_upper(chars[i].code))
            return true;
    return false;
}

bool starts_without_space(std::string_view text)
{
    const Utf8Character first = decode_utf8(text, 0);
    return first.length != 0 && (is_space(first.code) || hangs_on_previous(first.code));
}

}  // namespace

std::string with_leading_space(std::string_view text)
{
    std::string out;
    if (text.empty() || starts_without_space(text))
        return out.append(text);
    out.reserve(text.size() + 1);
    out.push_back(' ');
    return out.append(text);
}

std::string fit_to_caret(std::string_view text, std::string_view before_caret, std::span<const std::string> keep_case)
{
    if (text.empty())
        return std::string(text);
    const auto before = characters(before_caret);
    // At the field's start or a line's start: the text goes in as it is.
    if (before.empty() || is_line_break(before.back().code))
        return std::string(text);

    const char32_t last = before.back().code;
    const char32_t second_last = before.size() >= 2 ? before[before.size() - 2].code : U' ';
    const bool opening =
        is_opening(last) || (is_straight_quote(last) && (is_space(second_last) || is_opening(second_last)));
    const bool needs_space = !is_space(last) && !opening && !starts_without_space(text);

    // A sentence goes on unless the last mark before the caret (white space and closing marks
    // aside) ends one; white space back to a line's start, or to the field's start, counts as
    // a fresh start too.
    // An opening quote starts a quotation, which starts with its own capital.
    const bool opens_quote = opening && !is_opening_bracket(last);
    std::optional<bool> goes_on;
    if (opens_quote)
        goes_on = false;
    for (auto it = before.rbegin(); it != before.rend() && !goes_on; ++it) {
        if (is_line_break(it->code))
            goes_on = false;
        else if (is_space(it->code) || closes(it->code))
            continue;
        else
            goes_on = !ends_sentence(it->code);
    }

    std::string out;
    out.reserve(text.size() + 1);
    if (needs_space)
        out += ' ';
    const Utf8Character first = decode_utf8(text, 0);
    if (goes_on.value_or(false) && first.length != 0 && is_upper(first.code) && !keeps_case(text, keep_case)) {
        append_utf8(out, to_lower(first.code));
        out.append(text.substr(first.length));
    } else {
        out.append(text);
    }
    return out;
}

bool follows_last_paste(
    const LastPaste& last, unsigned long window, std::chrono::steady_clock::time_point now, bool keys_typed_since)
{
    return last.window != 0 && last.window == window && now >= last.at && now - last.at < k_follow_on_window
        && !keys_typed_since;
}

}  // namespace voxlet
