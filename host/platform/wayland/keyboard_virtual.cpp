// Synthetic keys on wlroots compositors: a virtual keyboard (zwp_virtual_keyboard_v1) that
// carries the user's own keymap, the one the compositor gives the seat's keyboard, so keys mean
// what they mean on the user's keyboard and toolkits match Ctrl+V as they would a real one (a
// keymap made up for a few keys reached GTK without its paste). Each synthesiser has its own
// connection, made on the worker that uses it.

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/gnome_shell.h"
#include "platform/wayland/keymap_keyboard.h"
#include "platform/wayland/protocols.h"
#include "platform/wayland/session.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

namespace {

constexpr std::uint32_t k_pressed = 1, k_released = 0;

struct Connection {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    VirtualKeyboardManager* manager = nullptr;
    std::string keymap;  // the seat keyboard's keymap, as text
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto& connection = *static_cast<Connection*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !connection.seat)
        connection.seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
    else if (std::strcmp(interface, virtual_keyboard_manager_interface.name) == 0)
        connection.manager = static_cast<VirtualKeyboardManager*>(
            wl_registry_bind(registry, name, &virtual_keyboard_manager_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) { }
const wl_registry_listener k_registry_listener{on_global, on_global_remove};

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size)
{
    static_cast<Connection*>(data)->keymap = read_keymap(format, fd, size);
}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) { }
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) { }
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { }
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { }
void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) { }
const wl_keyboard_listener k_keyboard_listener{on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};

std::uint32_t now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// A file holding text, as the protocol passes a keymap.
int text_file(const std::string& text)
{
    int fd = memfd_create("voxlet-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    const std::size_t size = text.size() + 1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || write(fd, text.c_str(), size) != static_cast<ssize_t>(size)) {
        close(fd);
        return -1;
    }
    return fd;
}

class VirtualKeyboardSynth final : public Keyboard {
public:
    VirtualKeyboardSynth(Connection connection, xkb_context* context, xkb_keymap* keymap, VirtualKeyboard* keyboard)
        : m_connection(connection),
          m_context(context),
          m_keymap(keymap),
          m_state(xkb_state_new(keymap)),
          m_keyboard(keyboard)
    { }

    ~VirtualKeyboardSynth() override
    {
        for (auto key : std::vector<std::uint32_t>(m_held))
            (void)send(key, k_released);
        virtual_keyboard_destroy(m_keyboard);
        // Everything sent reaches the compositor before the keyboard goes away.
        wl_display_roundtrip(m_connection.display);
        xkb_state_unref(m_state);
        xkb_keymap_unref(m_keymap);
        xkb_context_unref(m_context);
        wl_display_disconnect(m_connection.display);
    }

    std::expected<void, std::string> key_down(Key key) override { return send(kernel_code(key), k_pressed); }
    std::expected<void, std::string> key_up(Key key) override { return send(kernel_code(key), k_released); }

    std::expected<void, std::string> click_character(char32_t character) override
    {
        return click(character, Levels::ShiftToo);
    }

    std::expected<void, std::string> click_shortcut(char32_t letter) override { return click(letter, Levels::Base); }

    bool wait_for_modifiers_released(std::chrono::milliseconds) override
    {
        // The compositor keeps each keyboard's modifiers apart and tells the focused program
        // those of the keyboard that sent the last key: Ctrl+V from this one arrives as Ctrl+V
        // while the user still holds the chord's Shift on theirs.
        return true;
    }

private:
    enum class Levels { Base, ShiftToo };

    std::expected<void, std::string> send(std::uint32_t key, std::uint32_t state)
    {
        virtual_keyboard_key(m_keyboard, now_ms(), key, state);
        xkb_state_update_key(m_state, key + k_evdev_offset, state == k_pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
        if (state == k_pressed)
            m_held.push_back(key);
        else
            std::erase(m_held, key);
        return send_modifiers();
    }

    std::expected<void, std::string> send_modifiers()
    {
        virtual_keyboard_modifiers(m_keyboard, xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE));
        if (wl_display_flush(m_connection.display) < 0)
            return std::unexpected("the Wayland connection broke");
        return {};
    }

    std::expected<void, std::string> lock_layout(xkb_layout_index_t layout)
    {
        xkb_state_update_mask(m_state, xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED), 0, 0, layout);
        return send_modifiers();
    }

    struct Found {
        xkb_keycode_t code;
        bool shifted;
    };

    // The key that types character in layout: at its first level, or (for a character, not a
    // shortcut's letter) its second, with Shift.
    std::optional<Found> find_key(xkb_keysym_t wanted, xkb_layout_index_t layout, Levels levels) const
    {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(m_keymap); code <= xkb_keymap_max_keycode(m_keymap); ++code) {
            const xkb_level_index_t last =
                levels == Levels::Base ? 1 : std::min(2u, xkb_keymap_num_levels_for_key(m_keymap, code, layout));
            for (xkb_level_index_t level = 0; level < last; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(m_keymap, code, layout, level, &syms);
                // A letter's shortcut key is found by its lower case, as toolkits match it.
                if (count != 1 || xkb_keysym_to_lower(syms[0]) != xkb_keysym_to_lower(wanted))
                    continue;
                if (levels == Levels::ShiftToo && syms[0] != wanted)
                    continue;
                return Found{code, level == 1};
            }
        }
        return std::nullopt;
    }

    std::expected<void, std::string> click_key(Found key)
    {
        if (key.shifted)
            if (auto down = send(k_left_shift, k_pressed); !down)
                return down;
        auto clicked = send(key.code - k_evdev_offset, k_pressed);
        if (clicked)
            clicked = send(key.code - k_evdev_offset, k_released);
        if (key.shifted)
            if (auto up = send(k_left_shift, k_released); !up)
                return up;
        return clicked;
    }

    // The key that types character, in the current layout first, then in the keymap's others:
    // found there, it is clicked with that layout locked for the click (the V of Ctrl+V on a
    // Russian-first keymap is the Latin layout's). A keymap with no such key at all fails.
    std::expected<void, std::string> click(char32_t character, Levels levels)
    {
        const xkb_keysym_t wanted = xkb_utf32_to_keysym(character);
        const xkb_layout_index_t current = xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE);
        const xkb_layout_index_t layouts = std::max(1u, xkb_keymap_num_layouts(m_keymap));
        for (xkb_layout_index_t step = 0; step < layouts; ++step) {
            const xkb_layout_index_t layout = (current + step) % layouts;
            const auto key = find_key(wanted, layout, levels);
            if (!key)
                continue;
            if (layout == current)
                return click_key(*key);
            if (auto locked = lock_layout(layout); !locked)
                return locked;
            auto clicked = click_key(*key);
            if (auto back = lock_layout(current); !back && clicked)
                return back;
            return clicked;
        }
        return std::unexpected("no key of the keyboard's layouts types that character");
    }

    Connection m_connection;
    xkb_context* m_context;
    xkb_keymap* m_keymap;
    xkb_state* m_state;
    VirtualKeyboard* m_keyboard;
    std::vector<std::uint32_t> m_held;
};

}  // namespace

std::expected<std::unique_ptr<Keyboard>, std::string> create_keyboard()
{
    if (globals() && globals()->gnome_shell)
        return gnome::create_keyboard();
    if (const Globals* found = globals(); found && found->remote_desktop)
        return create_portal_keyboard();
    Connection connection;
    connection.display = wl_display_connect(nullptr);
    if (!connection.display)
        return std::unexpected("the Wayland display could not be opened");
    auto fail = [&](std::string why) -> std::expected<std::unique_ptr<Keyboard>, std::string> {
        wl_display_disconnect(connection.display);
        return std::unexpected(std::move(why));
    };
    wl_registry* registry = wl_display_get_registry(connection.display);
    wl_registry_add_listener(registry, &k_registry_listener, &connection);
    wl_display_roundtrip(connection.display);
    if (!connection.seat || !connection.manager)
        return fail("this Wayland compositor offers no virtual keyboard");
    // The seat's keyboard keymap arrives right after the keyboard is asked for (a seat without
    // a keyboard sends none: then the layout the environment names, as xkbcommon reads it).
    wl_keyboard* seat_keyboard = wl_seat_get_keyboard(connection.seat);
    wl_keyboard_add_listener(seat_keyboard, &k_keyboard_listener, &connection);
    wl_display_roundtrip(connection.display);
    wl_keyboard_release(seat_keyboard);

    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return fail("no keyboard description could be made");
    xkb_keymap* keymap = compile_keymap(context, connection.keymap);
    if (!keymap) {
        xkb_context_unref(context);
        return fail("the keyboard's keymap could not be read");
    }
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::string keymap_text = text ? text : "";
    std::free(text);
    const int fd = text_file(keymap_text);
    if (fd < 0) {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        return fail("the keymap could not be handed to the compositor");
    }
    VirtualKeyboard* keyboard = create_virtual_keyboard(connection.manager, connection.seat);
    virtual_keyboard_keymap(
        keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(keymap_text.size() + 1));
    close(fd);
    wl_display_roundtrip(connection.display);
    return std::make_unique<VirtualKeyboardSynth>(connection, context, keymap, keyboard);
}

}  // namespace voxlet::wayland
