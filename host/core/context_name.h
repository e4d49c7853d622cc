#pragma once

#include <optional>
#include <string>

namespace voxlet {

// What could be read about the foreground window. Each field is empty when it could not be read.
struct ForegroundInfo {
    bool has_window = false;
    std::string title;
    std::string executable;  // full path of the owning process's executable
    std::string desktop_name;  // the application's name from its desktop entry
};

// The context sent with ptt-press: the application's name from its desktop entry, else the
// executable's file name without its extension (skipped when not valid UTF-8), else the window
// title; "" without a foreground window. NUL characters at either end are trimmed.
[[nodiscard]] std::string context_name(const ForegroundInfo& info);

// The executable's file name without its extension ("tool.exe" -> "tool", "/usr/bin/gedit" ->
// "gedit"); nullopt when it is not valid UTF-8.
[[nodiscard]] std::optional<std::string> executable_stem(const std::string& path);

}  // namespace voxlet
