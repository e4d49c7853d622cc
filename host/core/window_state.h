#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>

namespace voxlet {

// What is remembered of a window between runs: size, position and the maximised state only.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;

    bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry>;

inline constexpr const char* k_window_state_file = ".window-state.json";

// Reads the file; a missing, unreadable or corrupt file (or a corrupt entry) yields nothing for
// the affected windows, so start-up falls back to the defaults.
[[nodiscard]] WindowStates load_window_states(const std::filesystem::path& file);

// Writes through a temporary file and a rename, so a crash mid-write never leaves a torn file.
[[nodiscard]] std::expected<void, std::string> save_window_states(
    const std::filesystem::path& file, const WindowStates& states);

}  // namespace voxlet
