#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/bridge_router.h"
#include "core/command_registry.h"
#include "core/events.h"
#include "core/placement.h"
#include "core/window_state.h"

namespace voxlet {

// Test-only switches, all off unless a test sets the environment variable:
//   VOXLET_TEST_OBSERVE=FILE      every event a page receives is appended to FILE as a JSON line
//                                 {"window","kind":"observe","event","payload","at"} (at = page
//                                 clock, epoch ms), the host's own chord handling as
//                                 {"kind":"host",...}, and pages get window.__voxlet.testReport(data)
//                                 which appends {"window","kind":"report","data"}.
//   VOXLET_TEST_SCRIPT=FILE.js    an extra script injected after the bridge into every page.
//   VOXLET_TEST_MOCK_CAPTURE=1    WebKit's mock microphone (a tone) instead of real devices.
struct TestHooks {
    std::string observe_file;
    std::string extra_script;
    bool mock_capture = false;

    [[nodiscard]] static TestHooks from_environment();
};

// The GTK windows, their web views and the bridge between the pages and the host.
class WindowHost {
public:
    struct Settings {
        std::filesystem::path data_folder;  // web storage lives here
        std::filesystem::path cache_folder;
        std::optional<WindowGeometry> main_geometry;
        nlohmann::json start_link;  // the voxlet:// links the process was started with, or null
        TestHooks test;
    };

    [[nodiscard]] static std::expected<std::unique_ptr<WindowHost>, std::string> create(
        const CommandRegistry& registry, Settings settings);
    virtual ~WindowHost() = default;

    // Creates `main` hidden, with its stored geometry applied, and its web view for the console.
    virtual void create_main() = 0;
    [[nodiscard]] virtual std::expected<void, std::string> create_overlay() = 0;
    // Starts loading the console into `main` and the pill into `overlay`. Called once the setup
    // routine has finished, so a failed start never launches a web process.
    virtual void load_pages() = 0;
    virtual void place_overlay() = 0;

    virtual void show_overlay() = 0;
    virtual void hide_overlay() = 0;
    virtual void show_main() = 0;
    virtual void focus_main() = 0;
    virtual void hide_main() = 0;
    [[nodiscard]] virtual WindowGeometry main_geometry() const = 0;

    // Main thread only. Broadcast (no target) or one window's page; host subscribers get broadcasts.
    virtual void deliver(
        std::optional<std::string> target, const std::string& event, const nlohmann::json& payload) = 0;
    virtual void subscribe(std::string event, std::function<void(const nlohmann::json&)> handler) = 0;

    // Test observation of the host's own steps (no-op unless VOXLET_TEST_OBSERVE is set).
    virtual void observe_host(const nlohmann::json& record) = 0;
};

}  // namespace voxlet
