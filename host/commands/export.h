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

// The one message a save is refused with when the bytes are no recording the host knows.
inline constexpr std::string_view k_not_a_recording_message =
    "not a recording (the host saves WAV, WebM, Ogg, FLAC and MP4 audio)";

// The file extension of a recording's format, read from its first bytes; empty when unknown.
[[nodiscard]] std::string_view recording_extension(std::string_view bytes);

// Decodes b64 (strict Base64 with padding), cleans filename and writes the bytes into the
// folder downloads() names. Answers the full path written. The name keeps its stem and takes
// the extension of the recording's format, so a page cannot leave a file that the desktop would
// run ("x.desktop"); it never replaces a file: "take.wav" taken means "take (2).wav", and so on.
// The bytes go to a temporary file beside the target that is moved to a free name only once it
// is complete (the move itself refuses to replace anything, a link placed there included), so a
// failed write leaves no partial file and every earlier file stays as it was.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_audio_file(std::string_view b64,
    std::string_view filename, const std::function<std::optional<std::filesystem::path>()>& downloads);

// The formats a history export is saved in, named as the page names them.
enum class HistoryFormat { Markdown, Json };

// The one message a history export is refused with when its format is neither of those.
inline constexpr std::string_view k_unknown_format_message = "format must be \"markdown\" or \"json\"";
// The one message a history export is refused with when its text is not UTF-8.
inline constexpr std::string_view k_not_utf8_message = "the text is not UTF-8";

// "markdown" and "json"; anything else is no format.
[[nodiscard]] std::optional<HistoryFormat> history_format(std::string_view name);

// Writes the history text the page built into the Downloads folder, the same way as a recording:
// a cleaned name, never replacing a file ("history.md" taken means "history (2).md"), complete or
// not at all. The extension follows the format, whatever the page wrote.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_history_file(std::string_view text,
    std::string_view filename, HistoryFormat format,
    const std::function<std::optional<std::filesystem::path>()>& downloads);

// True when url begins with "https://" exactly as written (the scheme is case-sensitive here).
[[nodiscard]] bool is_https_url(std::string_view url);

}  // namespace voxlet
