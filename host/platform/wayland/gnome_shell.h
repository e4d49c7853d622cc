#pragma once

// GNOME Shell 43 and 44, where the compositor gives programs outside the shell no shortcut with
// a release, no synthetic keys without a dialog, no clipboard for background programs and no
// surface that never takes the focus: Voxlet's own Shell extension (gnome-extension/) does
// those inside the shell and offers them on the session bus. These talk to it.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/chord.h"
#include "core/context_name.h"
#include "platform/clipboard.h"
#include "platform/hotkey.h"
#include "platform/keyboard.h"

namespace voxlet::wayland::gnome {

inline constexpr const char* k_extension_uuid = "voxlet@northpier.com";

// XDG_CURRENT_DESKTOP names GNOME.
[[nodiscard]] bool desktop();

// The extension answers on the session bus now.
[[nodiscard]] bool extension_running();

// Where the extension is not running yet: puts it in place for the user (unless the system has
// it) and turns it on in the shell's settings, which the shell reads at its next start. Returns
// what the user is told, "" where nothing is to be said (not GNOME, or a GNOME the extension is
// not for).
[[nodiscard]] std::string prepare_extension();

// The extension's files as the program carries them: pairs of file name and content.
struct ExtensionFile {
    const char* name;
    std::string_view content;
};
[[nodiscard]] std::span<const ExtensionFile> extension_files();

[[nodiscard]] std::expected<std::unique_ptr<Hotkey>, HotkeyError> create_hotkey(
    const Chord& chord, Hotkey::Callbacks callbacks);
[[nodiscard]] std::expected<std::unique_ptr<Keyboard>, std::string> create_keyboard();
[[nodiscard]] std::unique_ptr<Clipboard> create_clipboard();
[[nodiscard]] ForegroundInfo foreground_window();
// "recording" (level 0..1), "working", "message" or "hidden"; sent without waiting.
void set_pill(std::string_view state, double level);
// The pill's words: a message (tone "ok" or "warn"), the words heard over the meter ("words"),
// or none (""); sent without waiting. An extension from before this call answers an error,
// which leaves its pill without words.
void set_pill_text(std::string_view text, std::string_view tone);

}  // namespace voxlet::wayland::gnome
