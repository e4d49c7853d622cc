#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/command_registry.h"
#include "core/observer.h"
#include "core/window_state.h"

namespace voxlet {

// The windows (`main` with the console, `overlay` with the pill), their web views and the
// bridge between the pages and the host.
class WindowHost {
public:
    struct Settings {
        std::filesystem::path data_folder;  // web storage lives here
        std::filesystem::path cache_folder;
        std::optional<WindowGeometry> main_geometry;
        nlohmann::json start_link;  // the voxlet:// links the process was started with, or null
        // Test switches, all off in the product. With an observer, every event a page receives
        // is recorded as {"window","kind":"observe","event","payload","at"} (at = page clock,
        // epoch ms), and pages get window.__voxlet.testReport(data), recorded as
        // {"window","kind":"report","data"}.
        Observer* observer = nullptr;  // outlives the window host
        std::string extra_script;  // injected after the bridge into every page
        bool mock_capture = false;  // the web engine's mock microphone instead of real devices
        // The host's own state for the pages, served with /config.js (window.__VOXLET_HOST__).
        std::function<nlohmann::json()> host_status;
        // When set, closing `main` (its close button, the window manager, the page's "close")
        // calls this instead of hiding the window: where no tray can bring it back.
        std::function<void()> on_close_request;
        // Otherwise called each time closing `main` has hidden it.
        std::function<void()> on_main_closed;
    };

    [[nodiscard]] static std::expected<std::unique_ptr<WindowHost>, std::string> create(
        const CommandRegistry& registry, Settings settings);
    virtual ~WindowHost() = default;

    // Creates `main` hidden, with its stored geometry applied, and its web view for the console.
    virtual void create_main() = 0;
    [[nodiscard]] virtual std::expected<void, std::string> create_overlay() = 0;
    // Starts loading the console into `main` and the pill into `overlay`. Called once the overlay,
    // the chord and the tray are in place, so a failed start never launches a web process.
    virtual void load_pages() = 0;
    virtual void place_overlay() = 0;

    virtual void show_overlay() = 0;
    virtual void hide_overlay() = 0;
    virtual void show_main() = 0;
    virtual void focus_main() = 0;
    virtual void hide_main() = 0;
    // Asks the user, in a small dialog over `main`, whether to quit; true for "Quit".
    [[nodiscard]] virtual bool confirm_quit(const std::string& title, const std::string& detail) = 0;
    // The geometry `main` last had on screen, else the stored one it was created with; nullopt
    // while it has never been shown and nothing was stored, so an unseen default is never saved.
    [[nodiscard]] virtual std::optional<WindowGeometry> main_geometry() const = 0;

    // Main thread only. Broadcast (no target) or one window's page; host subscribers get broadcasts.
    virtual void deliver(
        std::optional<std::string> target, const std::string& event, const nlohmann::json& payload) = 0;
    virtual void subscribe(std::string event, std::function<void(const nlohmann::json&)> handler) = 0;
};

}  // namespace voxlet
