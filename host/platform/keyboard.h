#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace voxlet {

// Keys the host synthesises by name. Control and Shift are the generic keys, not a side.
enum class Key { Control, Shift, Insert, Left, BackSpace };

// A keyboard-input synthesiser owned by one worker. Every key it pressed and has not released
// is released when it is destroyed, so a failure between down and up never leaves a key stuck.
class Keyboard {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<Keyboard>, std::string> create();

    // Gives back every key code borrowed for a character, by this process or by an earlier run
    // that ended without doing so. Called at start and at exit, under the paste lock.
    static void give_back_borrowed_keys();

    virtual ~Keyboard() = default;

    [[nodiscard]] virtual std::expected<void, std::string> key_down(Key key) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> key_up(Key key) = 0;

    // Down and up of the key that types character in the current layout; when no key types it,
    // the character is entered another way (on X11, through a spare key code borrowed for it
    // and kept for the program's life).
    [[nodiscard]] virtual std::expected<void, std::string> click_character(char32_t character) = 0;

    // Down and up of the key for letter as part of a shortcut (the V of Ctrl+V): the key that
    // carries it in any group of the layout will do, since toolkits match shortcuts across
    // groups; only a layout with no such key at all makes it borrow one as above.
    [[nodiscard]] virtual std::expected<void, std::string> click_shortcut(char32_t letter) = 0;

    // Waits until the user holds neither Shift nor Control, at most limit. The chord that
    // started dictation uses both; a paste sent while they are still down would reach the
    // target as Ctrl+Shift+V. Answers whether they were released in time.
    virtual bool wait_for_modifiers_released(std::chrono::milliseconds limit) = 0;
};

}  // namespace voxlet
