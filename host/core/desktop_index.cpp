/*
 * Maps window classes, desktop ids and executable names to application names. replace() builds
 * three new maps and swaps them in under the mutex; find() and is_terminal() take the same mutex
 * and share lookup(), so both answer from the same entry for the same index. Keys are lowercased
 * when stored and when searched, which makes matching blind to ASCII case.
 */
#include "core/desktop_index.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

namespace voxlet {

namespace {

std::string lower(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

std::string_view file_name(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Strips a version from an interpreter's name, so "python3.11", "ruby3.1" and "electron25" all
// read as their family.
std::string_view without_version(std::string_view name)
{
    // "python3.11" becomes "python"; a name made only of digits and dots is returned whole instead
    // of empty.
    auto end = name.find_last_not_of("0123456789.");
    return end == std::string_view::npos ? name : name.substr(0, end + 1);
}

}  // namespace

bool is_launcher_name(std::string_view name)
{
    // Shells, interpreters, runtimes and sandbox launchers seen as the first word of Exec= lines.
    static constexpr std::array<std::string_view, 32> k_launchers = {"sh", "bash", "dash", "zsh", "ksh", "fish", "env",
        "exec", "nohup", "sudo", "pkexec", "python", "perl", "ruby", "node", "nodejs", "java", "mono", "gjs", "lua",
        "php", "tclsh", "wish", "wine", "flatpak", "snap", "electron", "appimage-run", "gtk-launch", "xdg-open",
        "dbus-launch", "env-launcher"};
    // The list is compared after stripping and lowercasing, so its entries must be lowercase and
    // must not end in a digit or dot: "python3" there would never match.
    std::string family = lower(without_version(name));
    return std::ranges::find(k_launchers, family) != k_launchers.end();
}

void DesktopIndex::replace(const std::vector<DesktopEntry>& entries)
{
    std::map<std::string, Indexed> by_class, by_id, by_exec;
    // An executable that two applications share would name whichever came first; it names
    // neither.
    std::set<std::string> shared_exec;
    for (const auto& entry : entries) {
        if (entry.name.empty())
            continue;
        const Indexed indexed{entry.name, entry.terminal};
        // emplace() keeps the first entry for a key, so with duplicate ids or classes the order of
        // entries decides.
        if (!entry.id.empty())
            by_id.emplace(lower(entry.id), indexed);
        if (!entry.startup_wm_class.empty())
            by_class.emplace(lower(entry.startup_wm_class), indexed);
        std::string exec = lower(file_name(entry.executable));
        if (exec.empty() || is_launcher_name(exec) || shared_exec.contains(exec))
            continue;
        // With "libreoffice" listed for Writer and then Spreadsheet, the second removes the first
        // and marks the name shared, so a third cannot add it again. Two entries of the same name
        // do not conflict.
        if (auto [it, added] = by_exec.emplace(exec, indexed); !added && it->second.name != entry.name) {
            by_exec.erase(it);
            shared_exec.insert(exec);
        }
    }
    // Locked only for the moves, so lookups do not wait for the build and see either the old index
    // or the new one, never a mix.
    std::lock_guard lock(m_mutex);
    m_by_class = std::move(by_class);
    m_by_id = std::move(by_id);
    m_by_exec = std::move(by_exec);
}

std::string DesktopIndex::find(std::string_view instance, std::string_view wm_class, std::string_view exe) const
{
    std::lock_guard lock(m_mutex);
    const Indexed* found = lookup(instance, wm_class, exe);
    // The name is copied while the lock is held, since a later replace() destroys the entry that
    // found points to.
    return found ? found->name : std::string();
}

bool DesktopIndex::is_terminal(std::string_view instance, std::string_view wm_class, std::string_view exe) const
{
    std::lock_guard lock(m_mutex);
    const Indexed* found = lookup(instance, wm_class, exe);
    return found && found->terminal;
}

// The caller must hold m_mutex and keep it while using the pointer. Locking here as well would
// deadlock, as std::mutex is not recursive.
const DesktopIndex::Indexed* DesktopIndex::lookup(
    std::string_view instance, std::string_view wm_class, std::string_view exe) const
{
    // Each key is tried in both maps before the next key, so an id that matches wm_class wins over
    // a class that matches instance.
    for (const auto& key : {lower(wm_class), lower(instance)}) {
        if (key.empty())
            continue;
        if (auto it = m_by_class.find(key); it != m_by_class.end())
            return &it->second;
        if (auto it = m_by_id.find(key); it != m_by_id.end())
            return &it->second;
    }
    std::string name = lower(file_name(exe));
    // A window of a shell or an interpreter says nothing about the application it runs.
    if (name.empty() || is_launcher_name(name))
        return nullptr;
    if (auto it = m_by_exec.find(name); it != m_by_exec.end())
        return &it->second;
    // An executable left out of m_by_exec as shared can still be named here, if its file name is
    // itself a desktop id.
    if (auto it = m_by_id.find(name); it != m_by_id.end())
        return &it->second;
    return nullptr;
}

}  // namespace voxlet
