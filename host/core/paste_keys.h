#pragma once

#include <string_view>

namespace voxlet {

// The keys that paste in the focused window. Terminals take Ctrl+V as a control character for
// the program running inside (xterm even shows it), so each gets the chord it answers to.
enum class PasteKeys {
    ControlV,  // everything that is not a terminal
    ControlShiftV,  // VTE terminals, Konsole, kitty, Alacritty, WezTerm and most others
    ShiftInsert,  // xterm and rxvt-unicode, which paste the PRIMARY selection with it
};

// The paste keys for a window of class (instance, wm_class), matched case-insensitively on
// either name. terminal_entry tells whether the window's desktop entry lists the
// TerminalEmulator category: a terminal missing from the table then gets Ctrl+Shift+V.
[[nodiscard]] PasteKeys paste_keys_for(std::string_view instance, std::string_view wm_class, bool terminal_entry);

// Whether the paste reads the PRIMARY selection, which must then hold the text as well. Only
// then is PRIMARY taken: elsewhere it is the user's own selection and stays theirs.
[[nodiscard]] constexpr bool pastes_primary(PasteKeys keys) { return keys == PasteKeys::ShiftInsert; }

}  // namespace voxlet
