#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace voxlet {

// The modifiers a push-to-talk chord may hold, as bits of Chord::modifiers.
enum class ChordModifier : unsigned { Ctrl = 1, Alt = 2, Shift = 4, Super = 8 };

// A push-to-talk chord: one or more modifiers and one other key, by its canonical name
// ("A".."Z", "0".."9", "F1".."F24", "Space", "Enter", "Tab", "Backspace", "Insert", "Delete",
// "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right").
struct Chord {
    unsigned modifiers = 0;
    std::string key;

    [[nodiscard]] bool has(ChordModifier modifier) const { return (modifiers & static_cast<unsigned>(modifier)) != 0; }
    bool operator==(const Chord&) const = default;
};

inline constexpr std::string_view k_default_chord = "Ctrl+Shift+Space";

// Reads "Ctrl+Alt+D", "super+f9", "Control + Return": names in any case, spaces around the
// parts ignored, a few common aliases. A chord needs Ctrl, Alt or Super besides any Shift, so
// that holding it never types into the focused field; the error says what is wrong.
[[nodiscard]] std::expected<Chord, std::string> parse_chord(std::string_view text);

// The canonical spelling: modifiers in the order Ctrl, Alt, Shift, Super, then the key.
[[nodiscard]] std::string chord_text(const Chord& chord);

[[nodiscard]] Chord default_chord();

}  // namespace voxlet
