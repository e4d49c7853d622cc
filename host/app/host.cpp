#include "app/host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "commands/host_commands.h"
#include "commands/insert.h"
#include "core/deep_link.h"
#include "core/host_context.h"
#include "core/overlay_controller.h"
#include "core/page_table.h"
#include "core/service_address.h"
#include "core/window_state.h"
#include "platform/foreground.h"
#include "platform/hotkey.h"
#include "platform/keyboard.h"
#include "platform/local_service.h"
#include "platform/main_loop.h"
#include "platform/tray.h"
#include "platform/window_host.h"

namespace voxlet {

namespace {

constexpr const char* k_tooltip = "Voxlet — hold Ctrl+Shift+Space to dictate";
constexpr const char* k_quit_title = "Quit Voxlet?";
constexpr const char* k_quit_detail =
    "This desktop has no tray, so Voxlet cannot keep running out of sight. Quitting stops dictation.";

// Key codes borrowed to type characters stay mapped while the program runs; they go back at
// exit, and at start for a run that ended without doing so.
void give_back_borrowed_keys()
{
    std::lock_guard lock(paste_lock());
    Keyboard::give_back_borrowed_keys();
}

bool same_contents(const std::filesystem::path& file, std::string_view bytes)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string existing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return existing == bytes;
}

// The tray needs the icon as a file in an icon-theme folder; it is written from the copy inside
// the executable, so the program works wherever it is started from. Each file is written beside
// its place and renamed over it, so a reader never sees half an icon.
std::expected<std::filesystem::path, std::string> write_icons(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected("icons: " + folder.string() + ": " + error.message());
    for (const PageEntry& entry : embedded_icons()) {
        auto bytes = decompress_page(entry);
        if (!bytes)
            return std::unexpected("icons: " + bytes.error());
        std::filesystem::path file = folder / std::filesystem::path(std::string(entry.path)).filename();
        if (same_contents(file, *bytes))
            continue;  // written by an earlier start
        std::filesystem::path partial = file;
        partial += ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
            if (!out.flush())
                return std::unexpected("icons: " + partial.string() + ": could not be written");
        }
        std::filesystem::rename(partial, file, error);
        if (error)
            return std::unexpected("icons: " + file.string() + ": " + error.message());
    }
    return folder;
}

}  // namespace

void Host::MainLoopEvents::emit(std::string_view event, nlohmann::json payload)
{
    if (!is_valid_event_name(event))
        return;
    post_to_main([this, event = std::string(event), payload = std::move(payload)] {
        if (m_windows)
            m_windows->deliver(std::nullopt, event, payload);
    });
}

Host::Host() = default;

Host::~Host() { teardown(); }

std::expected<void, std::string> Host::start(AppPlatform& platform, const std::vector<std::string>& arguments)
{
    auto entered = std::chrono::system_clock::now();
    m_platform = &platform;
    m_test = TestSwitches::from_environment();
    Observer* observer = m_test.observer.get();

    auto icons = write_icons(platform.cache_folder() / k_app_id / "icons");
    if (!icons)
        return std::unexpected(icons.error());
    platform.set_window_icons(*icons);

    give_back_borrowed_keys();
    m_context = std::make_unique<HostContext>(m_events, post_to_main);
    try {
        register_host_commands(m_registry, *m_context);
    } catch (const std::exception& error) {
        return std::unexpected(std::string("commands: ") + error.what());
    }

    auto states = load_window_states(window_state_file());
    WindowHost::Settings settings;
    settings.data_folder = platform.data_folder() / k_app_id / "webkit";
    settings.cache_folder = platform.cache_folder() / k_app_id / "webkit";
    if (auto it = states.find("main"); it != states.end())
        settings.main_geometry = it->second;
    settings.observer = observer;
    settings.extra_script = m_test.extra_script;
    settings.mock_capture = m_test.mock_capture;
    // Read when a page loads; the pages hear of later changes through host-status.
    settings.host_status = [this] { return status(); };
    // Without a tray a hidden console could never come back, so closing it offers to quit.
    m_tray_available = tray_host_available();
    if (!m_tray_available)
        settings.on_close_request = [this] { close_without_tray(); };
    if (auto links = deep_links(arguments); !links.empty())
        settings.start_link = links;
    auto windows = WindowHost::create(m_registry, std::move(settings));
    if (!windows)
        return std::unexpected(windows.error());
    m_windows = std::move(*windows);
    m_events.set_windows(m_windows.get());
    observe_host(observer,
        {{"kind", "host"}, {"event", "start-entered"},
            {"at_start", std::chrono::duration<double, std::milli>(entered.time_since_epoch()).count()}});
    observe_host(observer, {{"kind", "host"}, {"event", "shell-ready"}});
    m_windows->create_main();
    observe_host(observer, {{"kind", "host"}, {"event", "main-created"}});

    // From here on any failure ends start-up: the overlay, the chord and the tray are all required.
    if (auto overlay = m_windows->create_overlay(); !overlay)
        return std::unexpected(overlay.error());
    m_windows->place_overlay();
    m_overlay = std::make_unique<OverlayController>(m_context->overlay_generation,
        OverlayController::Hooks{[this] { m_windows->show_overlay(); }, [this] { m_windows->hide_overlay(); },
            [](std::chrono::milliseconds delay, std::function<void()> then) { run_after(delay, std::move(then)); }});
    prepare_foreground_reader();
    auto hotkey = Hotkey::create({[this] { on_press(); }, [this] { m_events.emit("ptt-release", nullptr); }, nullptr});
    if (!hotkey)
        return std::unexpected(hotkey.error());
    m_hotkey = std::move(*hotkey);
    observe_host(observer, {{"kind", "host"}, {"event", "chord-registered"}});
    m_windows->subscribe("overlay-show", [this](const nlohmann::json&) { m_overlay->show(); });
    m_windows->subscribe("flow-idle", [this](const nlohmann::json&) { m_overlay->flow_idle(); });
    m_windows->subscribe("paste-copied", [this](const nlohmann::json&) { m_overlay->show_message(); });
    auto tray = Tray::create({icons->string(), "voxlet-64", k_tooltip, [this] { open_main(); }, [this] { quit(); }});
    if (!tray)
        return std::unexpected(tray.error());
    m_tray = std::move(*tray);
    start_local_service(platform.program_folder());
    m_windows->load_pages();
    // Nobody would ever see the tray icon: the console is the program's only way in.
    if (!m_tray_available)
        open_main();
    observe_host(
        observer, {{"kind", "host"}, {"event", "started"}, {"tray", m_tray_available}, {"service", m_service_state}});
    return {};
}

void Host::second_launch(const std::vector<std::string>& arguments)
{
    if (!m_windows)
        return;
    auto links = deep_links(arguments);
    if (!links.empty())
        m_windows->deliver(std::nullopt, "deep-link://new-url", links);
    open_main();
}

void Host::open_main()
{
    m_windows->show_main();
    m_windows->focus_main();
}

void Host::close_without_tray()
{
    if (m_windows->confirm_quit(k_quit_title, k_quit_detail))
        quit();
}

nlohmann::json Host::status() const
{
    return {{"tray", m_tray_available}, {"service", m_service_state}, {"serviceAddress", m_service_url}};
}

void Host::start_local_service(const std::filesystem::path& program_folder)
{
    const char* configured = std::getenv("VOXLET_SERVICE_URL");
    m_service_url = configured && *configured ? configured : k_default_service_url;
    while (m_service_url.ends_with('/'))
        m_service_url.pop_back();
    auto address = local_service_address(m_service_url);
    if (!address || m_test.no_service_start) {
        // Another machine's service (or HTTPS): not ours to start.
        m_service_state = "remote";
        return;
    }
    m_service = LocalService::start(
        {*address, program_folder, [this](ServiceState state) {
             m_service_state = state == ServiceState::Running ? "running"
                 : state == ServiceState::Missing             ? "missing"
                                                              : "checking";
             observe_host(m_test.observer.get(), {{"kind", "host"}, {"event", "service"}, {"state", m_service_state}});
             if (m_windows)
                 m_windows->deliver(std::nullopt, "host-status", status());
         }});
}

void Host::quit()
{
    if (m_quitting || !m_platform)
        return;
    m_quitting = true;
    save_geometry();
    m_platform->quit();
}

void Host::teardown()
{
    // The tray goes first so a failed start leaves no icon behind.
    m_tray.reset();
    m_hotkey.reset();
    // A service the host started goes with it.
    m_service.reset();
    m_events.set_windows(nullptr);
    m_windows.reset();
    if (m_context)
        give_back_borrowed_keys();
}

void Host::on_press()
{
    observe_host(m_test.observer.get(), {{"kind", "host"}, {"event", "chord-down"}});
    m_overlay->show();
    std::string context = context_name(read_foreground());
    m_windows->deliver(std::nullopt, "ptt-press", context);
    for (auto& hook : m_context->on_press)
        hook();
}

std::filesystem::path Host::window_state_file() const
{
    return m_platform->config_folder() / k_app_id / k_window_state_file;
}

void Host::save_geometry()
{
    if (!m_windows)
        return;
    // A console that was never on screen has no place of its own; the stored one stays.
    auto geometry = m_windows->main_geometry();
    if (!geometry)
        return;
    auto file = window_state_file();
    auto states = load_window_states(file);
    states["main"] = *geometry;
    if (auto saved = save_window_states(file, states); !saved)
        std::fprintf(stderr, "voxlet: could not save the window state: %s\n", saved.error().c_str());
}

}  // namespace voxlet
