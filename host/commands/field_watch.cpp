/*
 * Fetches the focused field's text once, on a worker, and passes it on only if it is not blank.
 * The blank test decodes UTF-8 one character at a time and decides whether the document text is
 * used or the value is tried instead.
 */
#include "commands/field_watch.h"

#include "commands/workers.h"
#include "core/utf8.h"

namespace voxlet {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_blank(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Character character = decode_utf8(text, i);
        // Length 0 marks bytes that do not decode; without this exit i would never advance.
        if (character.length == 0 || !is_white_space(character.code))
            return false;
        i += character.length;
    }
    return true;
}

std::optional<std::string> read_focused_field(const FocusReaderFactory& make_reader)
{
    auto reader = make_reader();
    if (!reader)
        return std::nullopt;
    if (auto text = (*reader)->document_text(k_field_read_limit); text && !is_blank(*text))
        return std::move(*text);
    if (auto value = (*reader)->value_text(); value && !is_blank(*value))
        return std::move(*value);
    return std::nullopt;
}

bool start_field_read(FocusReaderFactory make_reader, std::function<void(std::string)> deliver)
{
    return start_worker([make_reader = std::move(make_reader), deliver = std::move(deliver)] {
        // Checked after the read, which can take long, so nothing is delivered once shutdown has
        // begun.
        if (auto text = read_focused_field(make_reader); text && !workers_stopping())
            deliver(std::move(*text));
    });
}

}  // namespace voxlet
