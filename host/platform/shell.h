#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace voxlet {

// The desktop's shell services the host uses: where the user's downloads go, handing a link to
// the user's default handler for it, and the desktop's volume control.
class Shell {
public:
    [[nodiscard]] static std::unique_ptr<Shell> create();

    virtual ~Shell() = default;

    // The user's Downloads folder, looked up at each call; nothing when the desktop names none.
    [[nodiscard]] virtual std::optional<std::filesystem::path> downloads_folder() = 0;

    // Starts the default handler for uri without waiting for it; the error is the opener's text.
    [[nodiscard]] virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;

    // The program name of the desktop's volume control (PulseAudio's or PipeWire's, or the
    // desktop's own sound settings) found on PATH at this call; nothing when none is installed.
    [[nodiscard]] virtual std::optional<std::string> volume_control() = 0;

    // Starts that volume control at its input devices, without waiting for it; the error says
    // that none is installed or why it did not start.
    [[nodiscard]] virtual std::expected<void, std::string> open_volume_control() = 0;
};

}  // namespace voxlet
