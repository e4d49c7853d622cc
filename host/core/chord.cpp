/*
 * Turns shortcut text into a Chord and back. parse_chord splits the text at the plus signs and
 * looks up each part as a modifier, then as a key through key_name. Case and alternative spellings
 * are lost on the way and chord_text writes modifiers in a fixed order, so "shift+control+del"
 * comes back as "Ctrl+Shift+Delete".
 */
#include "core/chord.h"

#include <array>
#include <cctype>
#include <utility>

namespace voxlet {

namespace {

// A spelling to compare with lower-cased input, and the name a Chord stores for it.
struct Name {
    std::string_view text;
    std::string_view canonical;
};

// Two spellings can share a modifier, so "ctrl+control+a" is refused as naming it twice.
constexpr std::array<std::pair<std::string_view, ChordModifier>, 6> k_modifiers{{
    {"ctrl", ChordModifier::Ctrl},
    {"control", ChordModifier::Ctrl},
    {"alt", ChordModifier::Alt},
    {"shift", ChordModifier::Shift},
    {"super", ChordModifier::Super},
    {"win", ChordModifier::Super},
}};

// The keys besides letters, digits and function keys, with the spellings other programs use.
constexpr std::array<Name, 19> k_named_keys{{
    {"space", "Space"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"tab", "Tab"},
    {"backspace", "Backspace"},
    {"insert", "Insert"},
    {"ins", "Insert"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pgup", "PageUp"},
    {"pagedown", "PageDown"},
    {"pgdn", "PageDown"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
}};

constexpr int k_function_keys = 24;

std::string lower(std::string_view text)
{
    std::string out(text);
    // The cast matters: tolower is undefined for a negative char, which non-ASCII bytes can be.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// The canonical name of a key, or an empty string for a name this program does not know.
std::string key_name(std::string_view part)
{
    std::string name = lower(part);
    // Letters and digits, stored in upper case. A lone "f" ends here as the letter and never
    // reaches the function-key test.
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return {static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])))};
    // No named key starts with 'f', so a failure in this branch can return at once.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int number = 0;
        for (char c : name.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return {};
            number = number * 10 + (c - '0');
        }
        // Accepts "f1" to "f24". "f05" is refused for its leading zero and "f25" for its range.
        if (name[1] != '0' && number >= 1 && number <= k_function_keys)
            return "F" + std::to_string(number);
        return {};
    }
    for (const Name& key : k_named_keys)
        if (key.text == name)
            return std::string(key.canonical);
    return {};
}

}  // namespace

std::expected<Chord, std::string> parse_chord(std::string_view text)
{
    Chord chord;
    text = trim(text);
    if (text.empty())
        return std::unexpected("the shortcut is empty");
    while (true) {
        // On the last part find gives npos, and substr then takes all that is left.
        auto plus = text.find('+');
        std::string_view part = trim(text.substr(0, plus));
        // Also catches a plus at either end, as in "ctrl+", so '+' itself cannot be the key.
        if (part.empty())
            return std::unexpected("the shortcut has an empty part");
        bool last = plus == std::string_view::npos;
        std::string name = lower(part);
        bool modifier = false;
        for (const auto& [spelling, bit] : k_modifiers) {
            if (name != spelling)
                continue;
            if (chord.has(bit))
                return std::unexpected("\"" + std::string(part) + "\" is named twice");
            chord.modifiers |= static_cast<unsigned>(bit);
            modifier = true;
        }
        if (!modifier) {
            // Only the last part may be a key, so "a+ctrl" is refused and chord.key is set at most
            // once.
            if (!last)
                return std::unexpected("the key \"" + std::string(part) + "\" must come last");
            chord.key = key_name(part);
            if (chord.key.empty())
                return std::unexpected("unknown key \"" + std::string(part) + "\"");
        }
        if (last)
            break;
        // Reached only when a plus was found; with npos the sum would wrap to zero and the loop
        // would not advance.
        text.remove_prefix(plus + 1);
    }
    // Happens when the last part is a modifier too, as in "ctrl+shift".
    if (chord.key.empty())
        return std::unexpected("the shortcut has no key besides its modifiers");
    // Shift alone is not enough: "shift+a" is refused, and so is a bare "f5".
    if (!chord.has(ChordModifier::Ctrl) && !chord.has(ChordModifier::Alt) && !chord.has(ChordModifier::Super))
        return std::unexpected("the shortcut needs Ctrl, Alt or Super");
    return chord;
}

std::string chord_text(const Chord& chord)
{
    std::string text;
    // The order of this list, not the order typed, decides the text, so equal chords give equal
    // text.
    for (auto [modifier, name] : {std::pair{ChordModifier::Ctrl, "Ctrl+"}, std::pair{ChordModifier::Alt, "Alt+"},
             std::pair{ChordModifier::Shift, "Shift+"}, std::pair{ChordModifier::Super, "Super+"}})
        if (chord.has(modifier))
            text += name;
    return text + chord.key;
}

// The result is used without a check, so k_default_chord has to be text that parse_chord accepts.
Chord default_chord() { return *parse_chord(k_default_chord); }

}  // namespace voxlet
