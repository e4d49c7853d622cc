#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace voxlet {

struct TraySettings {
    std::string icon_folder;  // an icon-theme folder holding the application icon
    std::string icon_name;
    std::string tooltip;
    std::function<void()> on_open;
    // The "Handsfree" check item was switched by the user: on or off as asked.
    std::function<void(bool)> on_handsfree;
    std::function<void()> on_settings;
    std::function<void()> on_quit;
};

// True when the desktop shows tray icons: a status-notifier watcher runs and a host (a panel)
// has registered with it. Without one the icon is built but nobody ever sees it.
[[nodiscard]] bool tray_host_available();

// The notification-area icon with its menu "Open Voxlet", "Handsfree" (a check item), "Settings…"
// and "Quit". Removed when destroyed.
class Tray {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<Tray>, std::string> create(TraySettings settings);
    virtual ~Tray() = default;
    // The text panels show on hover; it names the chord, which the user can change.
    virtual void set_tooltip(const std::string& tooltip) = 0;
    // The check item follows the console's handsfree state; setting it calls no callback.
    virtual void set_handsfree(bool on) = 0;
};

}  // namespace voxlet
