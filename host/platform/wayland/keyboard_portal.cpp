// Synthetic keys through the desktop portal's remote desktop (KDE Plasma, which offers no
// virtual-keyboard protocol): one keyboard-only session, started once and kept for the
// program's life (outside Flatpak Plasma asks nothing, it only notifies). Keys go by their
// kernel key code, found in the seat keyboard's own keymap, so they mean what they mean on the
// user's keyboard whatever its layout: the V of Ctrl+V is the key that carries V.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/portal.h"
#include "platform/wayland/session.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

namespace {

constexpr std::uint32_t k_evdev_offset = 8;  // xkb's key codes are the kernel's plus 8
constexpr std::uint32_t k_left_ctrl = 29, k_left_shift = 42, k_insert = 110, k_left = 105, k_backspace = 14;
constexpr guint32 k_pressed = 1, k_released = 0;
constexpr int k_answer_limit_ms = 10000;
// Started inside Flatpak, Plasma asks the user first.
constexpr int k_start_limit_ms = 60000;
constexpr int k_key_limit_ms = 2000;

std::string g_session;  // set once on the main thread at start, read by the workers after

// The seat keyboard's keymap as the compositor last sent it, for the workers.
std::mutex g_keymap_mutex;
std::string g_keymap;

void on_keymap(void*, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size)
{
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            std::lock_guard lock(g_keymap_mutex);
            g_keymap.assign(static_cast<const char*>(mapped), strnlen(static_cast<const char*>(mapped), size));
            munmap(mapped, size);
        }
    }
    close(fd);
}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) { }
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) { }
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { }
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { }
void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) { }
const wl_keyboard_listener k_keyboard_listener{on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};

GVariantBuilder* empty_options(GVariantBuilder& builder)
{
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    return &builder;
}

std::expected<std::string, std::string> start_session()
{
    auto types = portal::property(portal::k_remote_desktop, "AvailableDeviceTypes");
    if (!types)
        return std::unexpected(types.error());
    // Listed is not yet usable (portal 1.16 offers the interface through any backend it has).
    if (!g_variant_is_of_type(types->get(), G_VARIANT_TYPE_UINT32)
        || (g_variant_get_uint32(types->get()) & portal::k_device_keyboard) == 0)
        return std::unexpected("its remote desktop offers no keyboard");
    GVariantBuilder options;
    empty_options(options);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("voxlet_keys"));
    auto created = portal::request(portal::k_remote_desktop, "CreateSession", {}, &options, k_answer_limit_ms);
    if (!created)
        return std::unexpected(created.error());
    std::string session = portal::session_handle(created->get());
    if (session.empty() || !g_variant_is_object_path(session.c_str()))
        return std::unexpected("the remote desktop session has no handle");
    empty_options(options);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(portal::k_device_keyboard));
    if (auto selected = portal::request(portal::k_remote_desktop, "SelectDevices",
            {g_variant_new_object_path(session.c_str())}, &options, k_answer_limit_ms);
        !selected) {
        portal::close_session(session);
        return std::unexpected(selected.error());
    }
    auto started = portal::request(portal::k_remote_desktop, "Start",
        {g_variant_new_object_path(session.c_str()), g_variant_new_string("")}, empty_options(options),
        k_start_limit_ms);
    guint32 devices = 0;
    if (started)
        g_variant_lookup(started->get(), "devices", "u", &devices);
    if (!started || (devices & portal::k_device_keyboard) == 0) {
        portal::close_session(session);
        return std::unexpected(started ? std::string("the session was granted no keyboard") : started.error());
    }
    return session;
}

class PortalKeyboard final : public Keyboard {
public:
    PortalKeyboard(xkb_context* context, xkb_keymap* keymap) : m_context(context), m_keymap(keymap) { }

    ~PortalKeyboard() override
    {
        for (auto key : std::vector<std::uint32_t>(m_held))
            (void)send(key, k_released);
        xkb_keymap_unref(m_keymap);
        xkb_context_unref(m_context);
    }

    std::expected<void, std::string> key_down(Key key) override { return send(code_of(key), k_pressed); }
    std::expected<void, std::string> key_up(Key key) override { return send(code_of(key), k_released); }

    std::expected<void, std::string> click_character(char32_t character) override
    {
        // The portal cannot switch the layout for a key, so only the first layout's keys type.
        const auto key = find_key(xkb_utf32_to_keysym(character), 0, true);
        if (!key)
            return std::unexpected("no key of the keyboard's first layout types that character");
        return click_key(*key);
    }

    std::expected<void, std::string> click_shortcut(char32_t letter) override
    {
        // Toolkits match a shortcut's letter in any of the keymap's layouts.
        const xkb_keysym_t wanted = xkb_utf32_to_keysym(letter);
        for (xkb_layout_index_t layout = 0; layout < std::max(1u, xkb_keymap_num_layouts(m_keymap)); ++layout)
            if (const auto key = find_key(wanted, layout, false))
                return click_key(*key);
        return std::unexpected("no key of the keyboard's layouts carries that letter");
    }

    // The portal's keys and the user's share the seat's modifiers, and nothing tells a program
    // without the focus which are down. The paste comes after the chord's release and the
    // transcription, by when the user has let go of it.
    bool wait_for_modifiers_released(std::chrono::milliseconds) override { return true; }

private:
    struct Found {
        std::uint32_t code;  // the kernel's
        bool shifted;
    };

    static std::uint32_t code_of(Key key)
    {
        switch (key) {
        case Key::Control:
            return k_left_ctrl;
        case Key::Shift:
            return k_left_shift;
        case Key::Insert:
            return k_insert;
        case Key::Left:
            return k_left;
        case Key::BackSpace:
            return k_backspace;
        }
        return k_left_ctrl;
    }

    // The key of layout that gives wanted at its first level or, with shift_too, its second.
    std::optional<Found> find_key(xkb_keysym_t wanted, xkb_layout_index_t layout, bool shift_too) const
    {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(m_keymap); code <= xkb_keymap_max_keycode(m_keymap); ++code) {
            if (code < k_evdev_offset)
                continue;
            const xkb_level_index_t last =
                shift_too ? std::min(2u, xkb_keymap_num_levels_for_key(m_keymap, code, layout)) : 1;
            for (xkb_level_index_t level = 0; level < last; ++level) {
                const xkb_keysym_t* syms = nullptr;
                if (xkb_keymap_key_get_syms_by_level(m_keymap, code, layout, level, &syms) != 1)
                    continue;
                // A shortcut's letter is found by its lower case, as toolkits match it.
                const bool same =
                    shift_too ? syms[0] == wanted : xkb_keysym_to_lower(syms[0]) == xkb_keysym_to_lower(wanted);
                if (same)
                    return Found{code - k_evdev_offset, level == 1};
            }
        }
        return std::nullopt;
    }

    std::expected<void, std::string> click_key(Found key)
    {
        if (key.shifted)
            if (auto down = send(k_left_shift, k_pressed); !down)
                return down;
        auto clicked = send(key.code, k_pressed);
        if (clicked)
            clicked = send(key.code, k_released);
        if (key.shifted)
            if (auto up = send(k_left_shift, k_released); !up)
                return up;
        return clicked;
    }

    std::expected<void, std::string> send(std::uint32_t code, guint32 state)
    {
        GVariantBuilder options;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(portal::bus(), portal::k_name, portal::k_path,
            portal::k_remote_desktop, "NotifyKeyboardKeycode",
            g_variant_new("(o@a{sv}iu)", g_session.c_str(), g_variant_builder_end(empty_options(options)),
                static_cast<gint32>(code), state),
            nullptr, G_DBUS_CALL_FLAGS_NONE, k_key_limit_ms, nullptr, &error);
        if (!reply) {
            std::string why = error ? error->message : "no answer";
            if (error)
                g_error_free(error);
            return std::unexpected("the desktop portal refused the key: " + why);
        }
        g_variant_unref(reply);
        if (state == k_pressed)
            m_held.push_back(code);
        else
            std::erase(m_held, code);
        return {};
    }

    xkb_context* m_context;
    xkb_keymap* m_keymap;
    std::vector<std::uint32_t> m_held;
};

}  // namespace

void watch_keymap(Globals& globals)
{
    if (!globals.seat)
        return;
    wl_keyboard_add_listener(wl_seat_get_keyboard(globals.seat), &k_keyboard_listener, nullptr);
}

bool start_remote_desktop()
{
    auto session = start_session();
    if (!session) {
        std::fprintf(
            stderr, "voxlet: the desktop portal's remote desktop does not work here: %s\n", session.error().c_str());
        return false;
    }
    g_session = std::move(*session);
    return true;
}

std::expected<std::unique_ptr<Keyboard>, std::string> create_portal_keyboard()
{
    if (g_session.empty())
        return std::unexpected("the desktop portal gave no remote desktop session");
    std::string keymap_text;
    {
        std::lock_guard lock(g_keymap_mutex);
        keymap_text = g_keymap;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return std::unexpected("no keyboard description could be made");
    // Without the seat's keymap, the layout the environment names, as xkbcommon reads it.
    xkb_keymap* keymap = keymap_text.empty() ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
                                             : xkb_keymap_new_from_string(context, keymap_text.c_str(),
                                                 XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return std::unexpected("the keyboard's keymap could not be read");
    }
    return std::make_unique<PortalKeyboard>(context, keymap);
}

}  // namespace voxlet::wayland
