#pragma once

// What the Wayland keyboards share: the kernel key codes of the keys the host presses by name,
// and the search of the seat's own keymap for the key that types a character or carries a
// shortcut's letter, so a key means what it means on the user's keyboard whatever its layout.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "platform/keyboard.h"

namespace voxlet::wayland {

// The kernel's key codes, which the protocols and the portal speak; xkb's are these plus 8.
inline constexpr std::uint32_t k_evdev_offset = 8;
inline constexpr std::uint32_t k_left_ctrl = 29, k_left_shift = 42, k_insert = 110, k_left = 105, k_backspace = 14;

std::uint32_t kernel_code(Key key);

// The text of the keymap a compositor passes a keyboard, which closes fd; empty for a format
// other than xkb's or a file that cannot be mapped.
std::string read_keymap(std::uint32_t format, int fd, std::uint32_t size);

// The keymap text compiles to, or with no text the layout the environment names, as xkbcommon
// reads it; nullptr when it does not compile.
xkb_keymap* compile_keymap(xkb_context* context, const std::string& text);

// A key of the keymap: its kernel code, and whether Shift goes with it.
struct KeymapKey {
    std::uint32_t code;
    bool shifted;
};

// The key of layout that gives wanted at its first level or, with shift_too, at its second
// (with Shift). Without shift_too a letter is matched by its lower case, as toolkits match a
// shortcut's letter.
std::optional<KeymapKey> find_key(xkb_keymap* keymap, xkb_keysym_t wanted, xkb_layout_index_t layout, bool shift_too);

// A keyboard that sends kernel key codes found in the seat's keymap; a subclass says how a key
// reaches the compositor. It owns the keymap and its context. A subclass's destructor calls
// release_held() while it can still send.
class KeymapKeyboard : public Keyboard {
public:
    KeymapKeyboard(xkb_context* context, xkb_keymap* keymap) : m_context(context), m_keymap(keymap) { }
    ~KeymapKeyboard() override;

    std::expected<void, std::string> key_down(Key key) override { return send(kernel_code(key), true); }
    std::expected<void, std::string> key_up(Key key) override { return send(kernel_code(key), false); }

    // Typed in the first layout: the keys' own sender cannot switch layouts for a key.
    std::expected<void, std::string> click_character(char32_t character) override;

    // Toolkits match a shortcut's letter in any layout of the keymap (the V of Ctrl+V on a
    // Russian-first keymap is the Latin layout's key), so the key that carries it in any will do.
    std::expected<void, std::string> click_shortcut(char32_t letter) override;

protected:
    virtual std::expected<void, std::string> send_key(std::uint32_t code, bool pressed) = 0;
    void release_held();

private:
    std::expected<void, std::string> send(std::uint32_t code, bool pressed);
    std::expected<void, std::string> click(KeymapKey key);

    xkb_context* m_context;
    xkb_keymap* m_keymap;
    std::vector<std::uint32_t> m_held;
};

}  // namespace voxlet::wayland
