#include "text/text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace voxlet::service::text {

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there do not
// form one (a stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF
// or a cut sequence). ICU's decoder decides; `skip` gets how many bytes it read either way.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t* skip = nullptr)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    std::size_t next = i;
    UChar32 c = 0;
    // The check is in ICU's own macro, which the linter cannot see is sound.
    // NOLINTNEXTLINE(bugprone-inc-dec-in-conditions)
    U8_NEXT(bytes, next, s.size(), c);
    if (skip)
        *skip = next - i;
    return c < 0 ? 0 : next - i;
}

enum class Case { Lower, Upper };

// Full Unicode case mapping in the root locale ("ŁÓDŹ" → "łódź", "straße" →
// "STRASSE"); bytes that are not UTF-8 are dropped on the way.
std::string mapped(std::string_view s, Case to)
{
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    if (to == Case::Lower)
        u.toLower(icu::Locale::getRoot());
    else
        u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string lower(std::string_view s)
{
    // ASCII, by far the most common, needs no conversion.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return out;
    }
    return mapped(s, Case::Lower);
}

std::string upper(std::string_view s) { return mapped(s, Case::Upper); }

std::string capitalize_first(std::string_view s)
{
    if (s.empty())
        return {};
    std::int32_t i = 0;
    UChar32 c = 0;
    const auto length = static_cast<std::int32_t>(s.size());
    U8_NEXT(s.data(), i, length, c);  // NOLINT(bugprone-inc-dec-in-conditions): inside ICU's own macro
    // ICU reports a malformed first character as a negative value; the text then comes back
    // unchanged.
    if (c < 0)
        return std::string(s);
    // Title case differs from upper case for some letters: "ǆ" becomes "ǅ", not "Ǆ".
    const UChar32 title = u_totitle(c);
    std::string out(4, '\0');
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(out.data()), n, 4, title, error);
    if (error)
        return std::string(s);
    out.resize(static_cast<std::size_t>(n));
    // The new first character may take a different number of bytes, so the rest is taken from i,
    // the end of the old one.
    return out + std::string(s.substr(static_cast<std::size_t>(i)));
}

Folded fold_case(std::string_view s)
{
    Folded f;
    f.text.reserve(s.size());
    f.byte_at.reserve(s.size() + 1);
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(s.size());
    while (i < n) {
        // Recorded before U8_NEXT moves i, so byte_at[k] is where text[k] starts: "Ła" gives 0, 2
        // and the end, 3.
        f.byte_at.push_back(static_cast<std::size_t>(i));
        UChar32 c = 0;
        U8_NEXT(s.data(), i, n, c);  // NOLINT(bugprone-inc-dec-in-conditions): inside ICU's own macro
        // Simple folding maps one code point to one, which keeps text and byte_at in step; "ß"
        // therefore stays "ß" and does not match "ss".
        f.text.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    }
    f.byte_at.push_back(s.size());
    return f;
}

// The extra slot stands for the end of the text, and keeps front() and back() valid for empty
// input.
WordBoundaries::WordBoundaries(std::string_view s) : m_at(s.size() + 1, false)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    UText* text = utext_openUTF8(nullptr, s.data(), static_cast<std::int64_t>(s.size()), &status);
    if (U_SUCCESS(status) && words) {
        // With UTF-8 text the iterator's positions are byte offsets.
        words->setText(text, status);
        for (auto b = words->first(); b != icu::BreakIterator::DONE; b = words->next())
            m_at[static_cast<std::size_t>(b)] = true;
    } else {
        // Without an iterator the whole text counts as one word.
        m_at.front() = m_at.back() = true;
    }
    utext_close(text);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && is_space(s[a]))
        ++a;
    while (b > a && is_space(s[b - 1]))
        --b;
    return std::string(s.substr(a, b - a));
}

std::vector<std::string> split_whitespace(std::string_view s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i]))
            ++i;
        std::size_t start = i;
        while (i < s.size() && !is_space(s[i]))
            ++i;
        // Trailing spaces leave an empty run, which must not become a word.
        if (i > start)
            out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

long count_words(std::string_view s)
{
    long n = 0;
    bool in_word = false;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up count as letters, so "łódź" is one word; "don't" is one and
        // "well-known" two.
        bool word =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80 || c == '\'';
        if (word && !in_word)
            ++n;
        in_word = word;
    }
    return n;
}

bool is_storable_text(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        auto len = sequence_at(s, i);
        // NUL is well-formed UTF-8, so it needs its own test.
        if (len == 0 || s[i] == '\0')
            return false;
        i += len;
    }
    return true;
}

std::string cut_utf8(std::string_view s, std::size_t max_bytes)
{
    if (s.size() <= max_bytes)
        return std::string(s);
    // s[end] is readable because s is longer than max_bytes. Cutting "ał" at 2 lands inside "ł"
    // and steps back to 1, leaving "a".
    std::size_t end = max_bytes;
    // Continuation bytes (10xxxxxx) belong to the character before them.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return std::string(s.substr(0, end));
}

std::string valid_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t read = 0;
        if (auto len = sequence_at(s, i, &read))
            out.append(s.substr(i, len));
        i += read;  // an ill-formed stretch is dropped whole
    }
    return out;
}

}  // namespace voxlet::service::text
