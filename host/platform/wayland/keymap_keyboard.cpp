/*
 * Finds which key of the compiled keymap gives a character or a shortcut's letter, and sends that
 * key's kernel code through the subclass's send_key. Clicks, key_down and key_up go through send,
 * which keeps in m_held the codes that went down and have not come up. release_held works from
 * that record, so it lifts just the keys this keyboard still holds.
 */
#include "platform/wayland/keymap_keyboard.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client-protocol.h>

namespace voxlet::wayland {

std::uint32_t kernel_code(Key key)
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

std::string read_keymap(std::uint32_t format, int fd, std::uint32_t size)
{
    std::string text;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            // The size counts the text's closing NUL.
            text.assign(static_cast<const char*>(mapped), strnlen(static_cast<const char*>(mapped), size));
            munmap(mapped, size);
        }
    }
    // Reached on every path, a wrong format and a failed mapping included.
    close(fd);
    return text;
}

xkb_keymap* compile_keymap(xkb_context* context, const std::string& text)
{
    return text.empty()
        ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
        : xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

std::optional<KeymapKey> find_key(xkb_keymap* keymap, xkb_keysym_t wanted, xkb_layout_index_t layout, bool shift_too)
{
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        // Codes under 8 have no kernel counterpart: 7 - 8 would wrap to 4294967295.
        if (code < k_evdev_offset)
            continue;
        // A key without levels gives 0 here and is passed over. On a US layout "A" is xkb code 38
        // at level 1, so the result is {30, true}.
        const xkb_level_index_t last =
            shift_too ? std::min(2u, xkb_keymap_num_levels_for_key(keymap, code, layout)) : 1;
        for (xkb_level_index_t level = 0; level < last; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms) != 1)
                continue;
            // Typing compares exactly: folding case would match "A" at level 0 and lose its Shift.
            const bool same =
                shift_too ? syms[0] == wanted : xkb_keysym_to_lower(syms[0]) == xkb_keysym_to_lower(wanted);
            if (same)
                return KeymapKey{code - k_evdev_offset, level == 1};
        }
    }
    return std::nullopt;
}

KeymapKeyboard::~KeymapKeyboard()
{
    // The subclass, and send_key with it, is already gone here, so held keys can no longer be
    // released.
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_context);
}

std::expected<void, std::string> KeymapKeyboard::click_character(char32_t character)
{
    const auto key = find_key(m_keymap, xkb_utf32_to_keysym(character), 0, true);
    if (!key)
        return std::unexpected("no key of the keyboard's first layout types that character");
    return click(*key);
}

std::expected<void, std::string> KeymapKeyboard::click_shortcut(char32_t letter)
{
    const xkb_keysym_t wanted = xkb_utf32_to_keysym(letter);
    for (xkb_layout_index_t layout = 0; layout < std::max(1u, xkb_keymap_num_layouts(m_keymap)); ++layout)
        if (const auto key = find_key(m_keymap, wanted, layout, false))
            return click(*key);
    return std::unexpected("no key of the keyboard's layouts carries that letter");
}

void KeymapKeyboard::release_held()
{
    // Walks a copy, because send erases from m_held. A failed release does not stop the others.
    for (auto code : std::vector<std::uint32_t>(m_held))
        (void)send(code, false);
}

std::expected<void, std::string> KeymapKeyboard::send(std::uint32_t code, bool pressed)
{
    // A failed send leaves m_held as it was, so a key whose release failed still counts as held.
    if (auto sent = send_key(code, pressed); !sent)
        return sent;
    if (pressed)
        m_held.push_back(code);
    else
        std::erase(m_held, code);
    return {};
}

std::expected<void, std::string> KeymapKeyboard::click(KeymapKey key)
{
    if (key.shifted)
        if (auto down = send(k_left_shift, true); !down)
            return down;
    auto clicked = send(key.code, true);
    if (clicked)
        clicked = send(key.code, false);
    // Shift comes up even when the key itself failed, or later typing would stay shifted.
    if (key.shifted)
        if (auto up = send(k_left_shift, false); !up)
            return up;
    return clicked;
}

}  // namespace voxlet::wayland
