/*
 * Reads the text of the focused field on a detached worker thread, because the accessibility calls
 * may block on another application. The worker makes a reader, tries the document text and then
 * the value, and hands over the first that is not blank. When neither has anything to offer,
 * deliver is not called.
 */
#include "lib/field_watch.h"

#include <system_error>
#include <thread>

namespace voxlet {

namespace {

bool is_white_space(char32_t c)
{
    // Unicode white space, not just ASCII, so a field holding only no-break spaces (U+00A0) counts
    // as blank.
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes one UTF-8 character at text[i]; answers the code point and its length, or a length
// of 0 for a malformed sequence.
std::pair<char32_t, std::size_t> next_character(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t c = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        c = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        c = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        c = lead & 0x07;
    } else {
        return {0, 0};
    }
    if (i + length > text.size())
        return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        if ((byte & 0xc0) != 0x80)
            return {0, 0};
        c = (c << 6) | (byte & 0x3f);
    }
    return {c, length};
}

}  // namespace

// Empty text is blank. A malformed sequence is not: it counts as content, and the scan stops
// there.
bool is_blank(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = next_character(text, i);
        if (length == 0 || !is_white_space(c))
            return false;
        i += length;
    }
    return true;
}

std::optional<std::string> read_focused_field(const FocusReaderFactory& make_reader)
{
    // Called on the worker, so finding the focused element does not hold up the caller either.
    auto reader = make_reader();
    if (!reader)
        return std::nullopt;
    if (auto text = (*reader)->document_text(k_field_read_limit); text && !is_blank(*text))
        return std::move(*text);
    // Reached when the document text failed or was blank, as with controls that only hold a value.
    if (auto value = (*reader)->value_text(); value && !is_blank(*value))
        return std::move(*value);
    return std::nullopt;
}

// True means only that the worker was started, not that any text was found. Deliver runs on the
// worker's thread, possibly after this function has returned.
bool start_field_read(FocusReaderFactory make_reader, std::function<void(std::string)> deliver)
{
    try {
        // Both functions are moved into the thread's own closure, since the detached worker may
        // outlive this call. The constructor throws std::system_error when no thread can be
        // started.
        std::thread worker([make_reader = std::move(make_reader), deliver = std::move(deliver)] {
            if (auto text = read_focused_field(make_reader))
                deliver(std::move(*text));
        });
        worker.detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace voxlet
