#include "core/context_name.h"

#include <filesystem>

namespace voxlet {

namespace {

std::string trim_nuls(std::string text)
{
    auto first = text.find_first_not_of('\0');
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of('\0');
    return text.substr(first, last - first + 1);
}

}  // namespace

bool is_valid_utf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
        static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::optional<std::string> executable_stem(const std::string& path)
{
    std::filesystem::path file(path);
    std::string stem = file.filename().string();
    auto dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    if (!is_valid_utf8(stem))
        return std::nullopt;
    return stem;
}

std::string context_name(const ForegroundInfo& info)
{
    if (!info.has_window)
        return {};
    std::string name = trim_nuls(info.desktop_name);
    if (name.empty() && !info.executable.empty())
        name = trim_nuls(executable_stem(info.executable).value_or(""));
    if (!name.empty())
        return name;
    std::string title = trim_nuls(info.title);
    return is_valid_utf8(title) ? title : std::string();
}

}  // namespace voxlet
