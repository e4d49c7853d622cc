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
    {"gnome-terminal", AppKind::Terminal},  // GNOME Terminal's launcher
    {"gnome-terminal-server", AppKind::Terminal},  // the process that owns GNOME Terminal's windows
    {"console", AppKind::Terminal},  // GNOME Console's desktop entry
    {"kgx", AppKind::Terminal},  // GNOME Console's executable
    {"konsole", AppKind::Terminal},  // KDE's terminal
    {"yakuake", AppKind::Terminal},  // KDE's drop-down terminal
    {"kitty", AppKind::Terminal},  // kitty, by entry and executable alike
    {"alacritty", AppKind::Terminal},  // Alacritty, likewise
    {"xterm", AppKind::Terminal},  // xterm's executable and entry ("XTerm")
    {"uxterm", AppKind::Terminal},  // xterm's UTF-8 launcher
    {"urxvt", AppKind::Terminal},  // rxvt-unicode's executable
    {"rxvt-unicode", AppKind::Terminal},  // rxvt-unicode's desktop entry
    {"wezterm", AppKind::Terminal},  // WezTerm's desktop entry
    {"wezterm-gui", AppKind::Terminal},  // the process that owns WezTerm's windows
    {"tilix", AppKind::Terminal},  // a tiling VTE terminal
    {"terminator", AppKind::Terminal},  // a tiling VTE terminal
    {"xfce terminal", AppKind::Terminal},  // Xfce's terminal, by entry
    {"xfce4-terminal", AppKind::Terminal},  // Xfce's terminal, by executable
    {"mate terminal", AppKind::Terminal},  // MATE's terminal, by entry
    {"mate-terminal", AppKind::Terminal},  // MATE's terminal, by executable
    {"lxterminal", AppKind::Terminal},  // LXDE's terminal
    {"qterminal", AppKind::Terminal},  // LXQt's terminal
    {"sakura", AppKind::Terminal},  // a small VTE terminal
    {"terminology", AppKind::Terminal},  // Enlightenment's terminal
    {"guake", AppKind::Terminal},  // GNOME's drop-down terminal
    {"ghostty", AppKind::Terminal},  // a GPU terminal
    // Code editors: code, paths and commands, with prose only in comments. General text
    // editors (gedit, GNOME Text Editor, Mousepad) are left out: they hold prose as often.
    {"code", AppKind::Editor},  // Visual Studio Code's executable
    {"visual studio code", AppKind::Editor},  // its desktop entry
    {"code-oss", AppKind::Editor},  // the open-source build's executable
    {"codium", AppKind::Editor},  // VSCodium's executable
    {"vscodium", AppKind::Editor},  // VSCodium's desktop entry
    {"emacs", AppKind::Editor},  // GNU Emacs, by entry and executable
    {"gvim", AppKind::Editor},  // Vim's own window (Vim in a terminal is the terminal)
    {"vim", AppKind::Editor},  // the desktop entry some distributions give Vim
    {"neovim", AppKind::Editor},  // Neovim's desktop entry
    {"nvim-qt", AppKind::Editor},  // Neovim's Qt window
    {"sublime text", AppKind::Editor},  // Sublime Text's desktop entry
    {"sublime_text", AppKind::Editor},  // Sublime Text's executable
    {"kate", AppKind::Editor},  // KDE's programmer's editor
    {"zed", AppKind::Editor},  // the Zed editor
    {"geany", AppKind::Editor},  // a small IDE
    {"builder", AppKind::Editor},  // GNOME Builder's desktop entry
    {"gnome-builder", AppKind::Editor},  // GNOME Builder's executable
    // Chat: one-line messages, where a closing period reads as curt.
    {"slack", AppKind::Chat},  // Slack, by entry and executable
    {"discord", AppKind::Chat},  // Discord, likewise
    {"telegram desktop", AppKind::Chat},  // Telegram's desktop entry
    {"telegram-desktop", AppKind::Chat},  // Telegram's executable
    {"telegram", AppKind::Chat},  // Telegram's entry in some packages
    {"signal", AppKind::Chat},  // Signal's desktop entry
    {"signal-desktop", AppKind::Chat},  // Signal's executable
    {"element", AppKind::Chat},  // Element's desktop entry (Matrix)
    {"element-desktop", AppKind::Chat},  // Element's executable
    {"microsoft teams", AppKind::Chat},  // Teams' desktop entry
    {"teams", AppKind::Chat},  // Teams' executable
    {"teams-for-linux", AppKind::Chat},  // the community Teams client
    {"mattermost", AppKind::Chat},  // Mattermost's desktop entry
    {"mattermost-desktop", AppKind::Chat},  // Mattermost's executable
    {"zulip", AppKind::Chat},  // Zulip, by entry and executable
    {"rocket.chat", AppKind::Chat},  // Rocket.Chat's desktop entry
    {"whatsapp", AppKind::Chat},  // WhatsApp wrappers' desktop entry
    {"pidgin", AppKind::Chat},  // the multi-network messenger
    {"hexchat", AppKind::Chat},  // an IRC client
    {"fractal", AppKind::Chat},  // GNOME's Matrix client
    {"polari", AppKind::Chat},  // GNOME's IRC client
    {"dino", AppKind::Chat},  // an XMPP client
};

}  // namespace

AppKind app_kind(std::string_view context, const StyleChoices& choices)
{
    const auto name = text::lower(text::trim(context));
    if (name.empty())
        return AppKind::Default;
    for (auto kind : k_all_app_kinds)
        for (const auto& app : choices.of(kind).apps)
            if (name == app)
                return kind;
    for (const auto& [listed, kind] : k_apps)
        if (name == listed)
            return kind;
    return AppKind::Default;
}

std::string_view kind_name(AppKind kind)
{
    switch (kind) {
    case AppKind::Terminal:
        return "terminal";
    case AppKind::Editor:
        return "editor";
    case AppKind::Chat:
        return "chat";
    case AppKind::Default:
        break;
    }
    return "other";
}

std::optional<AppKind> kind_named(std::string_view name)
{
    for (auto kind : k_all_app_kinds)
        if (kind_name(kind) == name)
            return kind;
    return std::nullopt;
}

std::string_view closing_name(Closing closing)
{
    switch (closing) {
    case Closing::Never:
        return "never";
    case Closing::Longer:
        return "longer";
    case Closing::Always:
        break;
    }
    return "always";
}

std::optional<Closing> closing_named(std::string_view name)
{
    for (auto c : {Closing::Always, Closing::Never, Closing::Longer})
        if (closing_name(c) == name)
            return c;
    return std::nullopt;
}

KindRules built_in_rules(AppKind kind)
{
    switch (kind) {
    case AppKind::Terminal:
    case AppKind::Editor:
        // In a code editor the first word stays as spoken while a sentence after a period in
        // a comment still gets its capital, which the rules engine keeps unless capitals change.
        return {.period = Closing::Never, .capitals = false, .symbols = true};
    case AppKind::Chat:
        return {.period = Closing::Longer};
    case AppKind::Default:
        break;
    }
    return {};
}

KindRules rules_for(AppKind kind, const StyleChoices& choices)
{
    auto rules = built_in_rules(kind);
    const auto& choice = choices.of(kind);
    rules.period = choice.period.value_or(rules.period);
    rules.capitals = choice.capitals.value_or(rules.capitals);
    rules.symbols = choice.symbols.value_or(rules.symbols);
    return rules;
}

std::vector<std::string_view> built_in_apps(AppKind kind)
{
    std::vector<std::string_view> apps;
    for (const auto& [listed, k] : k_apps)
        if (k == kind)
            apps.push_back(listed);
    return apps;
}

}  // namespace voxlet::service
