/*
 * Chooses one name for the foreground window and cuts titles to a length counted in UTF-16 units.
 * context_name() tries the desktop entry's name, then the executable's stem, then the title, and
 * moves on whenever a candidate ends up empty.
 */
#include "core/context_name.h"

#include <filesystem>

#include "core/desktop_index.h"
#include "core/utf8.h"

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

std::optional<std::string> executable_stem(const std::string& path)
{
    std::filesystem::path file(path);
    std::string stem = file.filename().string();
    // Only the last extension goes, so "python3.11" gives "python3"; a dot in first place is kept,
    // or ".tool" would end up empty.
    auto dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    if (!is_valid_utf8(stem))
        return std::nullopt;
    return stem;
}

std::string cap_title(std::string_view title, std::size_t max_units)
{
    std::size_t units = 0, at = 0;
    while (at < title.size()) {
        Utf8Character character = decode_utf8(title, at);
        // A length of 0 still steps over one byte; otherwise the same byte would use up the
        // remaining units and end the title there.
        std::size_t length = character.length == 0 ? 1 : character.length;
        std::size_t width = character.code > 0xFFFF ? 2 : 1;
        if (units + width > max_units)
            break;
        units += width;
        at += length;
    }
    return std::string(title.substr(0, at));
}

std::string context_name(const ForegroundInfo& info)
{
    if (!info.has_window)
        return {};
    std::string name = trim_nuls(info.desktop_name);
    if (name.empty() && !info.executable.empty()) {
        name = trim_nuls(executable_stem(info.executable).value_or(""));
        // "python3" or "sh" names the interpreter, not the application; the title says more.
        if (is_launcher_name(name))
            name.clear();
    }
    if (!name.empty())
        return name;
    std::string title = trim_nuls(info.title);
    return is_valid_utf8(title) ? title : std::string();
}

}  // namespace voxlet
