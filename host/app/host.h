#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/test_switches.h"
#include "core/chord.h"
#include "core/command_registry.h"
#include "core/events.h"
#include "platform/app.h"

namespace voxlet {

struct HostContext;
class Hotkey;
class LocalService;
class OverlayController;
class Tray;
class WindowHost;

// The desktop host on any platform: the start-up order, the overlay's show and hide, the chord,
// the tray and the console window's stored geometry. The platform layer supplies the windows,
// the chord, the tray and the event loop behind their interfaces.
class Host final : public AppDelegate {
public:
    static constexpr const char* k_app_id = "com.northpier.voxlet";

    Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host() override;

    [[nodiscard]] std::expected<void, std::string> start(
        AppPlatform& platform, const std::vector<std::string>& arguments) override;
    void second_launch(const std::vector<std::string>& arguments) override;
    void quit() override;
    void teardown() override;

private:
    // Hands events from any thread to the pages and the host's subscribers on the main thread.
    class MainLoopEvents final : public EventSink {
    public:
        void set_windows(WindowHost* windows) { m_windows = windows; }
        void emit(std::string_view event, nlohmann::json payload) override;

    private:
        WindowHost* m_windows = nullptr;
    };

    void open_main();
    void open_settings();
    void first_close_notice();
    void close_without_tray();
    // {"tray": bool, "service": "checking"|"running"|"missing"|"remote", "serviceAddress": url,
    //  "shortcut": the chord in use, as "Ctrl+Shift+Space",
    //  "shortcutTaken": true while that chord is held by another program and none works}
    [[nodiscard]] nlohmann::json status() const;
    // The chord as the user is to be told it: the desktop's key where the desktop owns it.
    [[nodiscard]] std::string chord_words() const;
    // The desktop says the user gave the chord another key.
    void desktop_keys_changed();
    void start_local_service(const std::filesystem::path& program_folder);
    [[nodiscard]] std::expected<void, std::string> register_chord();
    void change_chord(const nlohmann::json& payload);
    void on_press();
    void on_release();
    void save_geometry();
    [[nodiscard]] std::filesystem::path config_file() const;
    [[nodiscard]] std::filesystem::path window_state_file() const;

    AppPlatform* m_platform = nullptr;
    TestSwitches m_test;
    CommandRegistry m_registry;
    MainLoopEvents m_events;
    std::unique_ptr<HostContext> m_context;
    std::unique_ptr<WindowHost> m_windows;
    std::unique_ptr<OverlayController> m_overlay;
    std::unique_ptr<Hotkey> m_hotkey;
    Chord m_chord;
    // True while the chord in m_chord is wanted but held by another program: the program runs,
    // dictation waits until the user picks a chord in Settings.
    bool m_chord_taken = false;
    // Set while the Settings page listens for a new chord (see k_capture_limit).
    std::optional<std::chrono::steady_clock::time_point> m_capture_until;
    // The release watcher reads it on its own thread.
    std::atomic<bool> m_press_swallowed{false};
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<LocalService> m_service;
    std::string m_service_url;
    std::string m_service_state = "checking";
    bool m_tray_available = true;
    bool m_quitting = false;
};

}  // namespace voxlet
