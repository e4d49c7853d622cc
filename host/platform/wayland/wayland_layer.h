#pragma once

// The Wayland layer: what the Linux layer's factories hand over to when GDK runs on a Wayland
// display. Each capability (the chord, the paste, the clipboard, the pill, the application's
// name) gets the one backend the compositor really offers, chosen once at start.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "core/chord.h"
#include "core/context_name.h"
#include "platform/clipboard.h"
#include "platform/hotkey.h"
#include "platform/keyboard.h"

namespace voxlet::wayland {

// True when the program's display is a Wayland one. Asked of GDK once it is open; before that,
// of the environment.
[[nodiscard]] bool session();

// Asks the compositor at WAYLAND_DISPLAY, before GTK is up, whether it offers anything dictation
// can use. Unreachable: no compositor answers there; Nothing: it answers but offers none of it,
// and lacks names each missing part.
enum class Offer { Unreachable, Nothing, Something };
// notice is what the user is to be told about this desktop at start ("" when nothing).
struct Probe {
    Offer offer = Offer::Unreachable;
    std::string lacks;
    std::string notice;
};
[[nodiscard]] Probe probe();

// Probes the compositor, picks the backends, and connects what the layer keeps for its life
// (the clipboard's and the window list's connection). Main thread, once, after GTK is up. Fails,
// naming what is missing, when the compositor offers none of what dictation needs.
[[nodiscard]] std::expected<void, std::string> start();

// The backends chosen at start, as one line: "Shortcut: sway bindings · Paste: virtual keyboard · …".
[[nodiscard]] std::string backends_line();

[[nodiscard]] std::expected<std::unique_ptr<Hotkey>, HotkeyError> create_hotkey(
    const Chord& chord, Hotkey::Callbacks callbacks);
// Outside sway the chord is `voxlet --toggle`, bound by the user to a desktop shortcut: a
// press of it in the running copy. False when the program has a chord of its own.
bool toggle();
[[nodiscard]] std::unique_ptr<Clipboard> create_clipboard(Clipboard::Dispatch dispatch);
// On GNOME Shell, the session's XWayland display (DISPLAY), opened at start, where the clipboard
// is held as on X11: the shell hands its Wayland programs an X11 owner's content, asking the
// owner for it at each paste (so the host knows when the text was read), and gives X11 programs
// a Wayland owner's content with every type. Nothing where the shell runs without XWayland, or
// on other compositors: then create_clipboard's.
[[nodiscard]] GdkDisplay* xwayland_selections();
[[nodiscard]] std::expected<std::unique_ptr<Keyboard>, std::string> create_keyboard();

// The focused window's title and application id (in wm_class and wm_instance, which is what
// desktop entries are matched by); main thread.
[[nodiscard]] ForegroundInfo foreground_window();

// Turns a window not yet realised into a layer-shell surface: the pill on the top layer at the
// bottom centre, BOTTOM_MARGIN above the edge, never focused, clicks passing through.
void make_pill_surface(GtkWindow* window, int width, int height, int bottom_margin);
// The parked console: a surface on the bottom-most layer that the compositor keeps drawing (so
// the page runs at full rate) but that nobody can see or click, under every window. False where
// the compositor has no layer shell (GNOME Shell), and the window is left as it was.
[[nodiscard]] bool make_parking_surface(GtkWindow* window);

// Where the shell draws the pill (GNOME Shell, through Voxlet's extension): the pill's own window
// is never shown, and its state goes to the shell instead: "recording" with the microphone's
// level (0..1), "working", "message" or "hidden".
[[nodiscard]] bool shell_draws_pill();
void shell_pill(std::string_view state, double level);
// The words the pill's page shows: tone "ok" or "warn" for a message, "words" for what was heard
// so far over the meter, "" with no text for none.
void shell_pill_text(std::string_view text, std::string_view tone);

}  // namespace voxlet::wayland
