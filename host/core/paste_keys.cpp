#include "core/paste_keys.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace voxlet {

namespace {

// Terminals by the names in their windows' WM_CLASS, lower case. Where a name is also in the
// service's application table it is spelled the same way there.
constexpr std::pair<std::string_view, PasteKeys> k_terminals[] = {
    {"gnome-terminal-server", PasteKeys::ControlShiftV},  // GNOME Terminal (VTE)
    {"gnome-terminal", PasteKeys::ControlShiftV},  // its class in older releases
    {"org.gnome.console", PasteKeys::ControlShiftV},  // GNOME Console (VTE)
    {"kgx", PasteKeys::ControlShiftV},  // GNOME Console's instance name
    {"konsole", PasteKeys::ControlShiftV},
    {"yakuake", PasteKeys::ControlShiftV},  // KDE's drop-down terminal, Konsole's parts
    {"kitty", PasteKeys::ControlShiftV},
    {"alacritty", PasteKeys::ControlShiftV},
    {"org.wezfurlong.wezterm", PasteKeys::ControlShiftV},
    {"wezterm", PasteKeys::ControlShiftV},
    {"sakura", PasteKeys::ControlShiftV},  // VTE
    {"terminator", PasteKeys::ControlShiftV},  // VTE
    {"tilix", PasteKeys::ControlShiftV},  // VTE
    {"com.gexperts.tilix", PasteKeys::ControlShiftV},  // Tilix's class
    {"xfce4-terminal", PasteKeys::ControlShiftV},  // VTE
    {"mate-terminal", PasteKeys::ControlShiftV},  // VTE
    {"lxterminal", PasteKeys::ControlShiftV},  // VTE
    {"guake", PasteKeys::ControlShiftV},  // VTE
    {"qterminal", PasteKeys::ControlShiftV},
    {"terminology", PasteKeys::ControlShiftV},
    {"com.mitchellh.ghostty", PasteKeys::ControlShiftV},
    {"ghostty", PasteKeys::ControlShiftV},
    // xterm and rxvt have no Ctrl+Shift+V; Shift+Insert pastes PRIMARY (or CLIPBOARD where the
    // user set xterm's selectToClipboard), so the paste sets both.
    {"xterm", PasteKeys::ShiftInsert},
    {"uxterm", PasteKeys::ShiftInsert},
    {"urxvt", PasteKeys::ShiftInsert},
    {"rxvt", PasteKeys::ShiftInsert},
    {"rxvt-unicode", PasteKeys::ShiftInsert},
};

std::string lower(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

}  // namespace

PasteKeys paste_keys_for(std::string_view instance, std::string_view wm_class, bool terminal_entry)
{
    // The class first: it names the program, while the instance can be set by the user (xterm
    // -name, kitty --name).
    for (const std::string& name : {lower(wm_class), lower(instance)}) {
        if (name.empty())
            continue;
        if (auto it = std::ranges::find(k_terminals, name, &std::pair<std::string_view, PasteKeys>::first);
            it != std::ranges::end(k_terminals))
            return it->second;
    }
    return terminal_entry ? PasteKeys::ControlShiftV : PasteKeys::ControlV;
}

}  // namespace voxlet
