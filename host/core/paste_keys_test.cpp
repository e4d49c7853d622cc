#include "core/paste_keys.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(PasteKeys, ByWindowClassAndDesktopEntry)
{
    const struct {
        const char* instance;
        const char* wm_class;
        bool terminal_entry;
        PasteKeys keys;
    } cases[] = {
        // The WM_CLASS pairs the terminals set themselves.
        {"gnome-terminal-server", "Gnome-terminal", false, PasteKeys::ControlShiftV},
        {"konsole", "konsole", false, PasteKeys::ControlShiftV},
        {"kitty", "kitty", false, PasteKeys::ControlShiftV},
        {"Alacritty", "Alacritty", false, PasteKeys::ControlShiftV},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", false, PasteKeys::ControlShiftV},
        {"sakura", "Sakura", false, PasteKeys::ControlShiftV},
        {"tilix", "com.gexperts.Tilix", false, PasteKeys::ControlShiftV},
        {"xterm", "XTerm", false, PasteKeys::ShiftInsert},
        {"xterm", "UXTerm", false, PasteKeys::ShiftInsert},
        {"urxvt", "URxvt", false, PasteKeys::ShiftInsert},
        // A user-chosen instance name does not hide the class, and the class wins over it.
        {"build-logs", "XTerm", false, PasteKeys::ShiftInsert},
        {"xterm", "kitty", false, PasteKeys::ControlShiftV},
        // An instance alone is enough when the class is missing.
        {"urxvt", "", false, PasteKeys::ShiftInsert},
        // A terminal the table does not know, named by its desktop entry's category.
        {"coolterm", "CoolTerm", true, PasteKeys::ControlShiftV},
        // Everything else keeps Ctrl+V, including names that only contain a terminal's.
        {"gedit", "Gedit", false, PasteKeys::ControlV},
        {"xterminal-notes", "Xterminal-notes", false, PasteKeys::ControlV},
        {"", "", false, PasteKeys::ControlV},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paste_keys_for(c.instance, c.wm_class, c.terminal_entry), c.keys)
            << c.instance << " / " << c.wm_class;
}

}  // namespace
}  // namespace voxlet
