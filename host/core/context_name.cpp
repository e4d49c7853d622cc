#include "core/context_name.h"

#include <filesystem>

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
