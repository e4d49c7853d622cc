// The GNOME Shell backends: every capability is a call to Voxlet's Shell extension on the
// session bus (see gnome-extension/), made with GDBus. The extension lets go of whatever this
// program grabbed when it leaves the bus, so a crash leaves no chord held and no key down.

#include "platform/wayland/gnome_shell.h"
#include "platform/wayland/keymap_keyboard.h"
#include "platform/wayland/session.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace voxlet::wayland::gnome {

namespace {

constexpr const char* k_bus_name = "com.northpier.voxlet.Shell";
constexpr const char* k_object_path = "/com/northpier/voxlet/Shell";
constexpr const char* k_interface = "com.northpier.voxlet.Shell";
// The shell answers in milliseconds unless it is stuck; a stuck shell stops the desktop anyway.
constexpr int k_call_limit_ms = 2000;
// Clutter's modifier bits, as the extension reports the seat's.
constexpr unsigned k_shift_mask = 1u << 0, k_control_mask = 1u << 2;
constexpr auto k_modifier_poll = std::chrono::milliseconds(20);

struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

GDBusConnection* session_bus()
{
    // GDBus's shared connection, kept for the program's life; safe to use from any thread.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

std::expected<Variant, std::string> call_on(const char* destination, const char* path, const char* interface,
    const char* method, GVariant* parameters, const char* reply_type)
{
    GDBusConnection* bus = session_bus();
    if (!bus) {
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return std::unexpected("no session bus");
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, k_call_limit_ms, nullptr,
        &error);
    if (!reply) {
        std::string why = error ? error->message : "no answer";
        if (error)
            g_error_free(error);
        return std::unexpected("GNOME Shell's Voxlet extension: " + why);
    }
    return Variant(reply);
}

std::expected<Variant, std::string> call(const char* method, GVariant* parameters, const char* reply_type = nullptr)
{
    return call_on(k_bus_name, k_object_path, k_interface, method, parameters, reply_type);
}

// The shell's version's first number, when the shell answers on this bus.
std::optional<int> shell_major_version()
{
    auto reply = call_on("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), "(v)");
    if (!reply)
        return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply->get(), "(v)", &boxed);
    Variant version(boxed);
    if (!g_variant_is_of_type(version.get(), G_VARIANT_TYPE_STRING))
        return std::nullopt;
    return std::atoi(g_variant_get_string(version.get(), nullptr));
}

bool same_content(const std::filesystem::path& file, std::string_view content)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream read;
    read << in.rdbuf();
    return read.str() == content;
}

// The extension's folder where the shell looks for it: the system's, where the package put it,
// else the user's, written (again, when this program carries another version) from the files
// the program carries.
std::expected<void, std::string> install_for_user()
{
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) {
        std::error_code ignored;
        if (std::filesystem::exists(
                std::filesystem::path(*dir) / "gnome-shell/extensions" / k_extension_uuid / "metadata.json", ignored))
            return {};
    }
    const auto folder = std::filesystem::path(g_get_user_data_dir()) / "gnome-shell/extensions" / k_extension_uuid;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(folder.string() + ": " + error.message());
    for (const auto& file : extension_files()) {
        const auto path = folder / file.name;
        if (same_content(path, file.content))
            continue;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
        if (!out.flush())
            return std::unexpected(path.string() + " could not be written");
    }
    return {};
}

// The shell loads the extensions its settings list at its start, unless the user has turned all
// of them off (GNOME's Extensions app); true when it will load this one.
std::expected<bool, std::string> turn_on()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
    if (!schema)
        return std::unexpected("GNOME Shell's settings (org.gnome.shell) are not installed");
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.shell");
    gchar** enabled = g_settings_get_strv(settings, "enabled-extensions");
    std::vector<const gchar*> list;
    bool listed = false;
    for (gchar** name = enabled; *name; ++name) {
        listed = listed || std::strcmp(*name, k_extension_uuid) == 0;
        list.push_back(*name);
    }
    bool written = true;
    if (!listed) {
        list.push_back(k_extension_uuid);
        list.push_back(nullptr);
        written = g_settings_set_strv(settings, "enabled-extensions", list.data());
        g_settings_sync();
    }
    g_strfreev(enabled);
    const bool all_off = g_settings_get_boolean(settings, "disable-user-extensions");
    g_object_unref(settings);
    if (!written)
        return std::unexpected("GNOME Shell's list of extensions could not be changed");
    return !all_off;
}

// GDK's spelling of the chord for the shell's accelerators: "<Control><Shift>space".
std::string accelerator(const Chord& chord)
{
    return spell_chord(chord, {"<Control>", "<Alt>", "<Shift>", "<Super>", "Page_Up", "Page_Down"});
}

std::expected<void, HotkeyError> grab(const Chord& chord)
{
    auto reply = call("GrabChord", g_variant_new("(s)", accelerator(chord).c_str()), "(s)");
    if (!reply)
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, reply.error()});
    const gchar* refused = nullptr;
    g_variant_get(reply->get(), "(&s)", &refused);
    if (refused && *refused)
        return std::unexpected(HotkeyError{HotkeyError::Kind::Taken, refused});
    return {};
}

class ShellHotkey final : public Hotkey {
public:
    ShellHotkey(const Chord& chord, Callbacks callbacks) : m_chord(chord), m_callbacks(std::move(callbacks))
    {
        GDBusConnection* bus = session_bus();
        for (const char* name : {"Pressed", "Released"})
            m_subscriptions.push_back(g_dbus_connection_signal_subscribe(bus, k_bus_name, k_interface, name,
                k_object_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &ShellHotkey::on_signal, this, nullptr));
        // An extension turned off and on again (in GNOME's Extensions app) has forgotten the chord.
        m_watch = g_bus_watch_name_on_connection(bus, k_bus_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            &ShellHotkey::on_appeared, &ShellHotkey::on_vanished, this, nullptr);
    }

    ~ShellHotkey() override
    {
        g_bus_unwatch_name(m_watch);
        for (guint subscription : m_subscriptions)
            g_dbus_connection_signal_unsubscribe(session_bus(), subscription);
    }

    std::expected<void, HotkeyError> set_chord(const Chord& chord) override
    {
        if (chord == m_chord)
            return {};
        if (auto grabbed = grab(chord); !grabbed)
            return grabbed;
        m_chord = chord;
        m_held_since = std::chrono::system_clock::now();
        return {};
    }

    std::chrono::system_clock::time_point held_since() const override { return m_held_since; }

    // The shell's grab moves no focus, so nothing can overtake a press: its signal comes first.
    void catch_up() override { }

private:
    static void on_signal(
        GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*, gpointer data)
    {
        auto& self = *static_cast<ShellHotkey*>(data);
        const bool press = std::strcmp(name, "Pressed") == 0;
        if (press == self.m_held)
            return;
        self.m_held = press;
        const auto& callback = press ? self.m_callbacks.on_press : self.m_callbacks.on_release;
        if (callback)
            callback();
    }

    static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data)
    {
        auto& self = *static_cast<ShellHotkey*>(data);
        if (!self.m_gone)
            return;
        self.m_gone = false;
        if (auto grabbed = grab(self.m_chord); !grabbed)
            std::fprintf(stderr, "voxlet: the Shell extension came back, and the chord could not be taken again: %s\n",
                grabbed.error().detail.c_str());
    }

    static void on_vanished(GDBusConnection*, const gchar*, gpointer data)
    {
        auto& self = *static_cast<ShellHotkey*>(data);
        self.m_gone = true;
        if (self.m_held) {
            self.m_held = false;
            if (self.m_callbacks.on_release)
                self.m_callbacks.on_release();
        }
    }

    Chord m_chord;
    Callbacks m_callbacks;
    std::vector<guint> m_subscriptions;
    guint m_watch = 0;
    bool m_held = false;  // a press came and its release not yet
    bool m_gone = false;  // the extension left the bus since the chord was taken
    std::chrono::system_clock::time_point m_held_since = std::chrono::system_clock::now();
};

// The seat keyboard's keymap, as the shell gives it to every program, so the keys found for a
// shortcut are the user's; without one, the layout the environment names.
struct KeymapReader {
    wl_seat* seat = nullptr;
    std::string keymap;
};

std::string seat_keymap()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return {};
    KeymapReader reader;
    static const wl_registry_listener registry_listener{
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
            auto& found = *static_cast<KeymapReader*>(data);
            if (std::strcmp(interface, wl_seat_interface.name) == 0 && !found.seat)
                found.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    static const wl_keyboard_listener keyboard_listener{
        [](void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
            static_cast<KeymapReader*>(data)->keymap = read_keymap(format, fd, size);
        },
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::int32_t, std::int32_t) {}};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &reader);
    wl_display_roundtrip(display);
    if (reader.seat) {
        wl_keyboard* keyboard = wl_seat_get_keyboard(reader.seat);
        wl_keyboard_add_listener(keyboard, &keyboard_listener, &reader);
        wl_display_roundtrip(display);
        wl_keyboard_destroy(keyboard);
        wl_seat_destroy(reader.seat);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return reader.keymap;
}

class ShellKeyboard final : public KeymapKeyboard {
public:
    using KeymapKeyboard::KeymapKeyboard;
    ~ShellKeyboard() override { release_held(); }

    bool wait_for_modifiers_released(std::chrono::milliseconds limit) override
    {
        // The shell's keyboards share the seat's modifiers: a Ctrl+V sent while the user still
        // holds the chord's Shift would arrive as Ctrl+Shift+V.
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto reply = call("HeldModifiers", nullptr, "(u)");
            if (!reply)
                return false;
            guint32 held = 0;
            g_variant_get(reply->get(), "(u)", &held);
            if ((held & (k_shift_mask | k_control_mask)) == 0)
                return true;
            if (std::chrono::steady_clock::now() >= give_up)
                return false;
            std::this_thread::sleep_for(k_modifier_poll);
        }
    }

private:
    std::expected<void, std::string> send_key(std::uint32_t code, bool pressed) override
    {
        auto sent = call("Key", g_variant_new("(ub)", code, pressed));
        if (!sent)
            return std::unexpected(sent.error());
        return {};
    }
};

// The shell's clipboard, which it serves whoever has the focus, for a shell that runs without
// XWayland (where it has XWayland, the clipboard is held there instead: see
// wayland::xwayland_selections()). Only the text is kept and given back, after a paste seen to
// arrive: the extension reads no other forms, and the shell tells nobody when it was read.
class ShellClipboard final : public Clipboard {
public:
    std::expected<void, std::string> set_text(const std::string& text, Selections) override
    {
        auto set = call("SetClipboard", g_variant_new("(s)", text.c_str()));
        if (!set)
            return std::unexpected(set.error());
        std::lock_guard lock(m_mutex);
        m_last = text;
        return {};
    }

    std::optional<SavedClipboard> save(Selections, std::chrono::milliseconds) override
    {
        auto text = read();
        if (!text)
            return std::nullopt;
        SavedClipboard saved;
        if (!text->empty())
            saved.clipboard.targets.push_back({"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, *text});
        return saved;
    }

    void restore(const SavedClipboard& saved) override
    {
        if (saved.clipboard.targets.empty())
            return;
        {
            std::lock_guard lock(m_mutex);
            if (read() != m_last)
                return;  // someone has put something there since: theirs stays
        }
        (void)call("SetClipboard", g_variant_new("(s)", saved.clipboard.targets.front().bytes.c_str()));
    }

private:
    static std::optional<std::string> read()
    {
        auto reply = call("GetClipboard", nullptr, "(s)");
        if (!reply)
            return std::nullopt;
        const gchar* text = nullptr;
        g_variant_get(reply->get(), "(&s)", &text);
        return std::string(text ? text : "");
    }

    std::mutex m_mutex;
    std::string m_last;
};

}  // namespace

bool desktop()
{
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops)
        return false;
    std::string_view rest(desktops);
    while (!rest.empty()) {
        const auto end = rest.find(':');
        if (rest.substr(0, end) == "GNOME")
            return true;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
}

bool extension_running()
{
    if (!desktop())
        return false;
    auto reply = call_on("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", k_bus_name), "(b)");
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply->get(), "(b)", &owned);
    return owned;
}

std::string prepare_extension()
{
    if (!desktop())
        return {};
    // GNOME 45 loads extensions of another format; there the desktop portal is the way.
    const auto version = shell_major_version();
    if (!version || *version < 43 || *version > 44)
        return {};
    if (auto installed = install_for_user(); !installed)
        return "Voxlet's GNOME Shell extension could not be put in place (" + installed.error()
            + "), so Voxlet has no shortcut of its own on this desktop";
    auto on = turn_on();
    if (!on)
        return "Voxlet's GNOME Shell extension could not be turned on (" + on.error()
            + "), so Voxlet has no shortcut of its own on this desktop";
    if (!*on)
        return "Turn on extensions in GNOME's Extensions app, then log out and in once, to turn on Voxlet's "
               "shortcut: GNOME Shell runs no extension while they are off";
    return "Log out and in once to turn on Voxlet's shortcut: GNOME Shell starts the extension Voxlet "
           "needs only when you log in";
}

std::expected<std::unique_ptr<Hotkey>, HotkeyError> create_hotkey(const Chord& chord, Hotkey::Callbacks callbacks)
{
    // Signals first, then the grab, so no press can come before anyone listens.
    auto hotkey = std::make_unique<ShellHotkey>(chord, std::move(callbacks));
    if (auto grabbed = grab(chord); !grabbed)
        return std::unexpected(grabbed.error());
    return hotkey;
}

std::expected<std::unique_ptr<Keyboard>, std::string> create_keyboard()
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return std::unexpected("no keyboard description could be made");
    const std::string text = seat_keymap();
    xkb_keymap* keymap = compile_keymap(context, text);
    if (!keymap) {
        xkb_context_unref(context);
        return std::unexpected("the keyboard's keymap could not be read");
    }
    return std::make_unique<ShellKeyboard>(context, keymap);
}

std::unique_ptr<Clipboard> create_clipboard() { return std::make_unique<ShellClipboard>(); }

ForegroundInfo foreground_window()
{
    ForegroundInfo info;
    auto reply = call("FocusedApp", nullptr, "(sssi)");
    if (!reply)
        return info;
    const gchar *app = nullptr, *wm_class = nullptr, *title = nullptr;
    gint32 pid = -1;
    g_variant_get(reply->get(), "(&s&s&si)", &app, &wm_class, &title, &pid);
    if (!*wm_class && !*title && pid < 0)
        return info;
    info.has_window = true;
    info.title = cap_title(title);
    info.desktop_name = app;
    info.wm_class = wm_class;
    info.wm_instance = wm_class;
    if (pid > 0) {
        std::error_code ignored;
        info.executable = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).string();
    }
    return info;
}

void set_pill(std::string_view state, double level)
{
    if (GDBusConnection* bus = session_bus())
        g_dbus_connection_call(bus, k_bus_name, k_object_path, k_interface, "SetPill",
            g_variant_new("(sd)", std::string(state).c_str(), level), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
            nullptr, nullptr, nullptr);
}

void set_pill_text(std::string_view text, std::string_view tone)
{
    if (GDBusConnection* bus = session_bus())
        g_dbus_connection_call(bus, k_bus_name, k_object_path, k_interface, "SetPillText",
            g_variant_new("(ss)", std::string(text).c_str(), std::string(tone).c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

}  // namespace voxlet::wayland::gnome
