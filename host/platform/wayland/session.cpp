// The Wayland layer's start: which compositor this is and what it offers, found out by asking
// it (its globals, sway's IPC socket, layer shell through gtk-layer-shell), never by its name.
// The main thread keeps one connection of its own for the clipboard it serves and the window
// list it follows; GDK's connection stays GDK's.

#include "platform/wayland/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <gtk-layer-shell.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/desktop_session.h"
#include "platform/wayland/gnome_shell.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

namespace {

Globals g_globals;
bool g_started = false;
GdkDisplay* g_xwayland = nullptr;
// What probe() found the user must be told (GNOME without Voxlet's extension running yet).
std::string g_notice;

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto& found = *static_cast<Globals*>(data);
    const std::string_view which(interface);
    if (which == wl_seat_interface.name && !found.seat)
        found.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
    else if (which == data_control_manager_interface.name)
        found.data_control = static_cast<DataControlManager*>(
            wl_registry_bind(registry, name, &data_control_manager_interface, std::min(version, 2u)));
    else if (which == toplevel_manager_interface.name)
        found.toplevels = static_cast<ToplevelManager*>(
            wl_registry_bind(registry, name, &toplevel_manager_interface, std::min(version, 3u)));
    else if (which == virtual_keyboard_manager_interface.name)
        found.virtual_keyboard = true;
}

void on_global_remove(void*, wl_registry*, std::uint32_t) { }

const wl_registry_listener k_registry_listener{on_global, on_global_remove};

bool sway_answers(const std::string& path)
{
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

gboolean on_readable(gint, GIOCondition condition, gpointer)
{
    if ((condition & (G_IO_ERR | G_IO_HUP)) != 0 || wl_display_dispatch(g_globals.display) < 0) {
        std::fprintf(stderr, "voxlet: the Wayland connection for the clipboard and the window list ended\n");
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// What a compositor lacks of the four parts, as the start-up messages name them.
std::vector<std::string> lacking(bool shortcut, bool keys, bool clipboard, bool overlay)
{
    std::vector<std::string> missing;
    if (!shortcut)
        missing.emplace_back("a global shortcut with press and release (sway's IPC socket)");
    if (!keys)
        missing.emplace_back("synthetic keys (zwp_virtual_keyboard_manager_v1)");
    if (!clipboard)
        missing.emplace_back("a clipboard for background programs (zwlr_data_control_manager_v1)");
    if (!overlay)
        missing.emplace_back("an overlay that never takes the focus (zwlr_layer_shell_v1)");
    return missing;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string list;
    for (const auto& item : items)
        list += (list.empty() ? "" : "; ") + item;
    return list;
}

}  // namespace

Probe probe()
{
    struct Seen {
        bool seat = false, keys = false, clipboard = false, overlay = false;
    } seen;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return {};
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener listener{
        [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
            auto& seen = *static_cast<Seen*>(data);
            const std::string_view which(interface);
            seen.seat = seen.seat || which == "wl_seat";
            seen.keys = seen.keys || which == virtual_keyboard_manager_interface.name;
            seen.clipboard = seen.clipboard || which == data_control_manager_interface.name;
            seen.overlay = seen.overlay || which == "zwlr_layer_shell_v1";
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry, &listener, &seen);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered)
        return {};
    // On GNOME Shell the extension does all four; where it is not running yet it is put in place
    // for the shell's next start, and the user is told how to get there.
    if (gnome::extension_running())
        return {Offer::Something, "", ""};
    g_notice = gnome::prepare_extension();
    auto missing =
        lacking(sway_answers(sway_socket()), seen.keys && seen.seat, seen.clipboard && seen.seat, seen.overlay);
    return {missing.size() == 4 ? Offer::Nothing : Offer::Something, joined(missing), g_notice};
}

bool session()
{
    if (GdkDisplay* display = gdk_display_get_default())
        return GDK_IS_WAYLAND_DISPLAY(display);
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name;
}

Globals* globals() { return g_globals.display ? &g_globals : nullptr; }

void flush()
{
    if (g_globals.display)
        wl_display_flush(g_globals.display);
}

std::string spell_chord(const Chord& chord, const ChordSpelling& spelling)
{
    std::string text;
    if (chord.has(ChordModifier::Ctrl))
        text += spelling.ctrl;
    if (chord.has(ChordModifier::Alt))
        text += spelling.alt;
    if (chord.has(ChordModifier::Shift))
        text += spelling.shift;
    if (chord.has(ChordModifier::Super))
        text += spelling.super;
    std::string key = chord.key;
    if (key == "Space")
        key = "space";
    else if (key == "Enter")
        key = "Return";
    else if (key == "Backspace")
        key = "BackSpace";
    else if (key == "PageUp")
        key = spelling.page_up;
    else if (key == "PageDown")
        key = spelling.page_down;
    else if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
        key[0] = static_cast<char>(key[0] - 'A' + 'a');
    return text + key;
}

std::string sway_socket()
{
    const char* path = std::getenv("SWAYSOCK");
    return path ? path : "";
}

namespace {

// The session's XWayland display, for the clipboard; GDK tries its Wayland backend first, which
// cannot open an X11 display's name, then X11. Where the shell starts XWayland on demand, this
// connection starts it, and keeps it running while the program runs.
GdkDisplay* open_xwayland()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    GdkDisplay* display = gdk_display_open(name);
    if (!display) {
        std::fprintf(stderr, "voxlet: XWayland (%s) could not be opened: the clipboard keeps only its text\n", name);
        return nullptr;
    }
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_display_close(display);
        return nullptr;
    }
    return display;
}

}  // namespace

std::expected<void, std::string> start()
{
    if (g_started)
        return {};
    g_started = true;
    g_globals.display = wl_display_connect(nullptr);
    if (!g_globals.display)
        return std::unexpected("the Wayland display could not be opened a second time for the clipboard");
    g_globals.registry = wl_display_get_registry(g_globals.display);
    wl_registry_add_listener(g_globals.registry, &k_registry_listener, &g_globals);
    wl_display_roundtrip(g_globals.display);
    g_globals.layer_shell = gtk_layer_is_supported();
    g_globals.sway_ipc = sway_answers(sway_socket());
    g_globals.gnome_shell = gnome::extension_running();
    if (g_globals.gnome_shell)
        g_xwayland = open_xwayland();
    if (g_globals.seat) {
        watch_clipboard(g_globals);
        watch_toplevels(g_globals);
        if (!g_globals.virtual_keyboard)
            watch_keymap(g_globals);
    }
    wl_display_roundtrip(g_globals.display);
    // Where the compositor has no way of its own, the desktop portal's (KDE Plasma's), each
    // taken only once a trial session of it worked. GNOME Shell's are the extension's.
    if (!g_globals.gnome_shell) {
        if (!g_globals.sway_ipc)
            g_globals.shortcuts_portal = shortcuts_portal_works();
        if (!(g_globals.virtual_keyboard && g_globals.seat))
            g_globals.remote_desktop = start_remote_desktop();
        if (!g_globals.toplevels)
            g_globals.kwin_script = start_kwin_script();
    }
    g_unix_fd_add(wl_display_get_fd(g_globals.display), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
        on_readable, nullptr);

    // Without any of these nothing of a dictation can happen (probe() sent such a compositor to
    // X11 before GTK started, or refused it); with some, the line below says what is missing
    // and the program does what it can.
    auto missing = lacking(g_globals.sway_ipc || g_globals.shortcuts_portal,
        (g_globals.virtual_keyboard && g_globals.seat) || g_globals.remote_desktop,
        g_globals.data_control && g_globals.seat, g_globals.layer_shell);
    if (missing.size() == 4 && !g_globals.gnome_shell)
        return std::unexpected(
            "this Wayland compositor offers nothing Voxlet can dictate with: it lacks " + joined(missing));
    std::fprintf(stderr, "voxlet: Wayland: %s\n", backends_line().c_str());
    return {};
}

bool shell_draws_pill() { return g_globals.gnome_shell; }

GdkDisplay* xwayland_selections() { return g_xwayland; }

void shell_pill(std::string_view state, double level) { gnome::set_pill(state, level); }

void shell_pill_text(std::string_view text, std::string_view tone) { gnome::set_pill_text(text, tone); }

std::string backends_line()
{
    const auto& g = g_globals;
    if (g.gnome_shell)
        return std::string("Shortcut: GNOME Shell extension · Paste: GNOME Shell extension · Clipboard: ")
            + (g_xwayland ? "XWayland" : "GNOME Shell extension")
            + " · Pill: GNOME Shell extension · Application name: GNOME Shell extension";
    std::string line = "Shortcut: ";
    line += g.sway_ipc       ? "sway bindings"
        : g.shortcuts_portal ? "desktop portal"
                             : "none (bind voxlet --toggle to a desktop shortcut)";
    line += " · Paste: ";
    line += g.virtual_keyboard && g.seat ? "virtual keyboard" : g.remote_desktop ? "remote desktop portal" : "none";
    line += " · Clipboard: ";
    line += g.data_control && g.seat ? "data control" : "none";
    line += " · Pill: ";
    line += g.layer_shell ? "layer shell" : "none";
    line += " · Application name: ";
    line += g.toplevels ? "foreign toplevel" : g.kwin_script ? "KWin script" : "accessibility (AT-SPI)";
    return line;
}

}  // namespace voxlet::wayland

namespace voxlet {

DesktopSession desktop_session()
{
    if (!wayland::session() || !wayland::globals())
        return {{}, false, wayland::g_notice};
    const auto& found = *wayland::globals();
    return {
        wayland::backends_line(), !found.sway_ipc && !found.shortcuts_portal && !found.gnome_shell, wayland::g_notice};
}

}  // namespace voxlet
