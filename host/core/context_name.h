#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// What could be read about the foreground window. Each field is empty when it could not be read.
struct ForegroundInfo {
    bool has_window = false;
    std::string title;
    std::string executable;  // full path of the owning process's executable
    std::string desktop_name;  // the application's name from its desktop entry
    // The two names of the window's WM_CLASS (initialised here so brace-initialised values that
    // name only the fields above stay warning-free).
    std::string wm_instance{};
    std::string wm_class{};
    bool terminal_entry = false;  // its desktop entry lists the TerminalEmulator category
    unsigned long window_id = 0;  // the platform's id of the window; 0 when unknown
};

// The context sent with ptt-press: the application's name from its desktop entry, else the
// executable's file name without its extension (skipped when not valid UTF-8 or when it names a
// shell, an interpreter or a launcher rather than an application), else the window title; ""
// without a foreground window. NUL characters at either end are trimmed.
[[nodiscard]] std::string context_name(const ForegroundInfo& info);

// The executable's file name without its extension ("tool.exe" -> "tool", "/usr/bin/gedit" ->
// "gedit"); nullopt when it is not valid UTF-8.
[[nodiscard]] std::optional<std::string> executable_stem(const std::string& path);

// The longest title read from a window, in UTF-16 units, as on the platforms that count them.
inline constexpr std::size_t k_max_title_units = 255;

// title cut after its last whole character that fits in max_units UTF-16 units (a character
// beyond U+FFFF takes two). A malformed byte counts as one unit and is kept for the caller to
// judge.
[[nodiscard]] std::string cap_title(std::string_view title, std::size_t max_units = k_max_title_units);

}  // namespace voxlet
