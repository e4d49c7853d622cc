#pragma once

// The Wayland connection the layer keeps on the main thread, with the globals it found.

#include <string>
#include <string_view>

#include <wayland-client.h>

#include "core/chord.h"
#include "platform/wayland/protocols.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

struct Globals {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    DataControlManager* data_control = nullptr;
    ToplevelManager* toplevels = nullptr;
    bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1 is offered
    bool layer_shell = false;
    bool sway_ipc = false;  // $SWAYSOCK answers
    // The desktop portal's parts that a trial showed working (probed only where the
    // compositor's own ways are missing).
    bool shortcuts_portal = false;  // GlobalShortcuts granted a session
    bool remote_desktop = false;  // RemoteDesktop started a session with a keyboard, kept
    bool kwin_script = false;  // KWin runs our script that names the active window
    bool gnome_shell = false;  // Voxlet's GNOME Shell extension answers on the session bus
};

// The main thread's connection; null before start() and where it failed.
Globals* globals();

// Sends what the main thread queued on its connection.
void flush();

// Path of sway's IPC socket, or "" outside sway.
std::string sway_socket();

// How a desktop writes a chord: each modifier's own text, in the order Ctrl, Alt, Shift, Super,
// then the key's keysym name (a letter in lower case). Page Up and Page Down have two names each.
struct ChordSpelling {
    std::string_view ctrl, alt, shift, super;
    std::string_view page_up = "Prior", page_down = "Next";
};
std::string spell_chord(const Chord& chord, const ChordSpelling& spelling);

// Defined in foreground_toplevel.cpp: starts following the compositor's window list.
void watch_toplevels(Globals& globals);
// Defined in hotkey_portal.cpp: whether the portal's global shortcuts grant a trial session;
// and the chord through them.
bool shortcuts_portal_works();
[[nodiscard]] std::expected<std::unique_ptr<Hotkey>, HotkeyError> create_portal_hotkey(
    const Chord& chord, Hotkey::Callbacks callbacks);
// Defined in keyboard_portal.cpp: follows the seat keyboard's keymap; starts the portal's
// remote desktop session that the program keeps for its life (true once it has a keyboard);
// and a synthesiser sending keys through it.
void watch_keymap(Globals& globals);
bool start_remote_desktop();
[[nodiscard]] std::expected<std::unique_ptr<Keyboard>, std::string> create_portal_keyboard();
// Defined in foreground_kwin.cpp: loads the script into KWin that reports the active window
// (true once KWin runs it); and the window it last reported.
bool start_kwin_script();
[[nodiscard]] ForegroundInfo kwin_foreground();
// Defined in foreground_atspi.cpp: the active window as the accessibility tree names it.
[[nodiscard]] ForegroundInfo accessible_foreground();
// Defined in clipboard_data_control.cpp: binds the seat's data-control device.
void watch_clipboard(Globals& globals);

}  // namespace voxlet::wayland
