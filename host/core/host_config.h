#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// The host's configuration file in the per-user config folder: one NAME=VALUE a line, "#"
// starts a comment, the same shape as the service's service.env beside it. The user may edit
// it; the host rewrites only the lines it sets.
inline constexpr const char* k_host_config_folder = "voxlet";
inline constexpr const char* k_host_config_file = "host.conf";
inline constexpr const char* k_shortcut_setting = "shortcut";
// Set once the user has been told, at the first close of the window, that the program keeps running.
inline constexpr const char* k_close_notice_setting = "close_notice_shown";

// The host's configuration file below the user's config folder.
[[nodiscard]] inline std::filesystem::path host_config_file(const std::filesystem::path& config_folder)
{
    return config_folder / k_host_config_folder / k_host_config_file;
}

// The value of NAME (the last one when it is set twice), or nothing when the file or the line
// is missing.
[[nodiscard]] std::optional<std::string> read_host_setting(const std::filesystem::path& file, std::string_view name);

// Sets NAME=VALUE, keeping every other line as it was. The file is written beside its place and
// renamed over it, readable by its owner only, so a crash never leaves a torn file.
[[nodiscard]] std::expected<void, std::string> write_host_setting(
    const std::filesystem::path& file, std::string_view name, std::string_view value);

}  // namespace voxlet
