#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// One installed application as its desktop entry describes it.
struct DesktopEntry {
    std::string name;  // what the user sees ("Text Editor")
    std::string id;  // the desktop id without ".desktop"
    std::string startup_wm_class;  // may be empty
    std::string executable;  // the program named first on the Exec= line, as written there
    bool terminal = false;  // its categories list TerminalEmulator
};

// The applications' names by window class, desktop id and executable file name. Built off the
// main thread by whoever reads the entries; a lookup never builds it, so a press that comes
// before the build has finished gets what is there (nothing) and falls back to other names.
class DesktopIndex {
public:
    void replace(const std::vector<DesktopEntry>& entries);

    // The name for a window of class (instance, wm_class) whose process runs exe (a full path);
    // "" when nothing matches.
    [[nodiscard]] std::string find(std::string_view instance, std::string_view wm_class, std::string_view exe) const;

    // Whether the entry find() resolves for that window is a terminal emulator's; false when
    // nothing matches.
    [[nodiscard]] bool is_terminal(std::string_view instance, std::string_view wm_class, std::string_view exe) const;

private:
    struct Indexed {
        std::string name;
        bool terminal = false;
    };
    [[nodiscard]] const Indexed* lookup(
        std::string_view instance, std::string_view wm_class, std::string_view exe) const;

    mutable std::mutex m_mutex;
    std::map<std::string, Indexed> m_by_class, m_by_id, m_by_exec;
};

// True for the file names of shells, interpreters and launchers (sh, env, python3, flatpak,
// electron, ...): many applications start through them, so the name says nothing about which.
[[nodiscard]] bool is_launcher_name(std::string_view file_name);

}  // namespace voxlet
