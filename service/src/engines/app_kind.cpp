#include "engines/app_kind.h"

#include "text/text.h"

#include <utility>

namespace voxlet::service {
namespace {

// The host names the focused application by its desktop entry's name, else by its
// executable's file name, so most programs are listed under both. Whole names only:
// "Code" is the editor, while a window title that merely contains "code" is not.
constexpr std::pair<std::string_view, AppKind> k_apps[] = {
    // Terminals: what is dictated there is a command line.
    {"terminal", AppKind::Terminal},  // GNOME Terminal's desktop entry
    {"gnome-terminal", AppKind::Terminal},
    {"gnome-terminal-server", AppKind::Terminal},  // the process that owns GNOME Terminal's windows
    {"console", AppKind::Terminal},  // GNOME Console's desktop entry
    {"kgx", AppKind::Terminal},  // GNOME Console's executable
    {"konsole", AppKind::Terminal}, {"yakuake", AppKind::Terminal},  // KDE's drop-down Konsole
    {"kitty", AppKind::Terminal}, {"alacritty", AppKind::Terminal}, {"xterm", AppKind::Terminal},
    {"uxterm", AppKind::Terminal},  // xterm's UTF-8 launcher
    {"urxvt", AppKind::Terminal}, {"rxvt-unicode", AppKind::Terminal}, {"wezterm", AppKind::Terminal},
    {"wezterm-gui", AppKind::Terminal},  // the process that owns WezTerm's windows
    {"foot", AppKind::Terminal}, {"footclient", AppKind::Terminal}, {"tilix", AppKind::Terminal},
    {"terminator", AppKind::Terminal}, {"xfce terminal", AppKind::Terminal}, {"xfce4-terminal", AppKind::Terminal},
    {"mate terminal", AppKind::Terminal}, {"mate-terminal", AppKind::Terminal}, {"lxterminal", AppKind::Terminal},
    {"qterminal", AppKind::Terminal}, {"sakura", AppKind::Terminal}, {"terminology", AppKind::Terminal},
    {"guake", AppKind::Terminal}, {"ghostty", AppKind::Terminal},
    // Code editors: code, paths and commands, with prose only in comments. General text
    // editors (gedit, GNOME Text Editor, Mousepad) are left out: they hold prose as often.
    {"code", AppKind::Editor},  // Visual Studio Code's executable
    {"code-oss", AppKind::Editor}, {"visual studio code", AppKind::Editor}, {"codium", AppKind::Editor},
    {"vscodium", AppKind::Editor}, {"emacs", AppKind::Editor}, {"gvim", AppKind::Editor}, {"vim", AppKind::Editor},
    {"neovim", AppKind::Editor}, {"nvim", AppKind::Editor}, {"nvim-qt", AppKind::Editor},
    {"sublime text", AppKind::Editor}, {"sublime_text", AppKind::Editor}, {"kate", AppKind::Editor},
    {"zed", AppKind::Editor}, {"geany", AppKind::Editor},
    {"builder", AppKind::Editor},  // GNOME Builder's desktop entry
    {"gnome-builder", AppKind::Editor},
    // Chat: one-line messages, where a closing period reads as curt.
    {"slack", AppKind::Chat}, {"discord", AppKind::Chat}, {"telegram", AppKind::Chat},
    {"telegram desktop", AppKind::Chat}, {"telegram-desktop", AppKind::Chat}, {"signal", AppKind::Chat},
    {"signal-desktop", AppKind::Chat}, {"element", AppKind::Chat}, {"element-desktop", AppKind::Chat},
    {"microsoft teams", AppKind::Chat}, {"teams", AppKind::Chat}, {"teams-for-linux", AppKind::Chat},
    {"mattermost", AppKind::Chat}, {"mattermost-desktop", AppKind::Chat}, {"zulip", AppKind::Chat},
    {"rocket.chat", AppKind::Chat}, {"whatsapp", AppKind::Chat}, {"pidgin", AppKind::Chat}, {"hexchat", AppKind::Chat},
    {"fractal", AppKind::Chat},  // GNOME's Matrix client
    {"polari", AppKind::Chat},  // GNOME's IRC client
    {"dino", AppKind::Chat},  // an XMPP client
};

}  // namespace

AppKind app_kind(std::string_view context)
{
    const auto name = text::lower(text::trim(context));
    for (const auto& [listed, kind] : k_apps)
        if (name == listed)
            return kind;
    return AppKind::Default;
}

}  // namespace voxlet::service
