#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// The one message a link that is not https is refused with.
inline constexpr std::string_view k_only_https_message = "only https urls";
// The one message a save is refused with when there is no Downloads folder.
inline constexpr std::string_view k_unknown_path_message = "unknown path";

// Decodes b64 (strict Base64 with padding), cleans filename and writes the bytes into the
// folder downloads() names, replacing a file of that name. Answers the full path written.
// The bytes go to a temporary file beside the target that is renamed over it only once it is
// complete, so a failed write leaves neither a partial file nor a damaged earlier one, and a
// link placed under the target's name is replaced rather than written through.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_audio_file(std::string_view b64,
    std::string_view filename, const std::function<std::optional<std::filesystem::path>()>& downloads);

// True when url begins with "https://" exactly as written (the scheme is case-sensitive here).
[[nodiscard]] bool is_https_url(std::string_view url);

}  // namespace voxlet
