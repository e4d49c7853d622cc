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
#include "commands/workers.h"
#include "core/chord.h"
#include "core/deep_link.h"
#include "core/host_config.h"
#include "core/host_context.h"
#include "core/overlay_controller.h"
#include "core/page_table.h"
#include "core/service_address.h"
#include "core/window_state.h"
#include "platform/desktop_session.h"
#include "platform/foreground.h"
#include "platform/hotkey.h"
#include "platform/keyboard.h"
#include "platform/local_service.h"
#include "platform/main_loop.h"
#include "platform/tray.h"
#include "platform/window_host.h"

namespace voxlet {

namespace {

// What the Settings page shows when a new chord is refused.
constexpr const char* k_shortcut_taken = "That shortcut is taken by another program";
constexpr const char* k_shortcut_failed = "That shortcut could not be set up";
constexpr const char* k_shortcut_invalid = "That shortcut can't be used";
constexpr const char* k_shortcut_unsaved = "The new shortcut works now but could not be saved for the next start";
// While the Settings page listens for a new chord, a press of the current one is an answer, not
// a round. A page that went away mid-capture never says it is done, so the capture ends by
// itself after this.
constexpr auto k_capture_limit = std::chrono::minutes(2);
// How long the host waits at exit for its workers: one call to a hung application (1 s) and
// the reads around it.
constexpr auto k_worker_stop_limit = std::chrono::milliseconds(2500);

constexpr const char* k_quit_title = "Quit Voxlet?";
constexpr const char* k_quit_detail =
    "This desktop has no tray, so Voxlet cannot keep running out of sight. Quitting stops dictation.";

// Where the desktop owns the key and does not say which it is.
constexpr const char* k_desktop_key_unnamed = "the desktop's key for \"Voxlet push-to-talk\" (set in its settings)";

// The tray's title, which panels show on hover; while no chord is held it names the problem.
// Where the chord is a desktop shortcut bound to `voxlet --toggle`, the chord is not Voxlet's to name.
// CHORD is the chord in the user's words (Host::chord_words).
std::string tooltip(const std::string& chord, bool taken = false)
{
    if (desktop_session().toggle)
        return "Voxlet — press the shortcut you bound to voxlet --toggle to dictate, and again to stop";
    if (taken)
        return "Voxlet — " + chord + " is taken by another program; choose a shortcut in Settings";
    return "Voxlet — hold " + chord + " to dictate";
}

// Said once, when the window is first closed: where the program went and how to dictate.
std::string close_notice(const std::string& chord)
{
    if (desktop_session().toggle)
        return "Voxlet keeps running in the tray — press the shortcut you bound to voxlet --toggle to dictate";
    return "Voxlet keeps running in the tray — hold " + chord + " to dictate";
}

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

    // The chord first: the icons and the web views take tens of ms, and until the chord is held its
    // keys still reach the focused program. A press is only handled once start-up has returned.
    prepare_foreground_reader();
    if (auto registered = register_chord(); !registered)
        return std::unexpected(registered.error());
    if (m_chord_taken)
        observe_host(observer, {{"kind", "host"}, {"event", "chord-taken"}, {"chord", chord_text(m_chord)}});
    else
        observe_host(observer,
            {{"kind", "host"}, {"event", "chord-registered"}, {"chord", chord_text(m_chord)},
                {"held_at",
                    std::chrono::duration<double, std::milli>(m_hotkey->held_since().time_since_epoch()).count()}});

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
    else
        settings.on_main_closed = [this] { first_close_notice(); };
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
    m_windows->subscribe(std::string(k_event_overlay_show), [this](const nlohmann::json&) { m_overlay->show(); });
    m_windows->subscribe(std::string(k_event_flow_idle), [this](const nlohmann::json&) { m_overlay->flow_idle(); });
    m_windows->subscribe(
        std::string(k_event_shortcut_set), [this](const nlohmann::json& payload) { change_chord(payload); });
    m_windows->subscribe(std::string(k_event_shortcut_capture), [this](const nlohmann::json& payload) {
        bool active = payload.is_object() && payload.value("active", false);
        // A press of the current chord while the row listens takes the keyboard from the console
        // for the grab, and the row stops listening at that: its message can reach us before
        // the press does. The press is handled first, as the answer it is.
        if (!active && m_capture_until)
            m_hotkey->catch_up();
        m_capture_until = active ? std::optional(std::chrono::steady_clock::now() + k_capture_limit) : std::nullopt;
    });
    // Whatever the pill says for a moment, the overlay stays up to show it.
    for (std::string_view message : {k_event_paste_copied, k_event_edit_applied, k_event_pill_message})
        m_windows->subscribe(std::string(message), [this](const nlohmann::json&) { m_overlay->show_message(); });
    // The console says when handsfree goes on or off; the tray's check item follows it, and
    // asks the console when the user switches it there.
    m_windows->subscribe(std::string(k_event_handsfree), [this](const nlohmann::json& payload) {
        if (m_tray && payload.is_object())
            m_tray->set_handsfree(payload.value("on", false));
    });
    auto tray =
        Tray::create({icons->string(), "voxlet-64", tooltip(chord_words(), m_chord_taken), [this] { open_main(); },
            [this](bool on) {
                m_windows->deliver(std::nullopt, std::string(k_event_handsfree_set), nlohmann::json{{"on", on}});
            },
            [this] { open_settings(); }, [this] { quit(); }});
    if (!tray)
        return std::unexpected(tray.error());
    m_tray = std::move(*tray);
    observe_host(observer, {{"kind", "host"}, {"event", "tray-ready"}});
    start_local_service(platform.program_folder());
    observe_host(observer, {{"kind", "host"}, {"event", "pages-loading"}});
    m_windows->load_pages();
    // Nobody would ever see the tray icon: the console is the program's only way in. Without a
    // chord the console comes up too: its Settings page asks for one (host-status says why).
    if (!m_tray_available || m_chord_taken)
        open_main();
    if (m_chord_taken)
        m_platform->notify(tooltip(chord_words(), true));
    // What this desktop needs of the user first (on GNOME: a new login, for the shell's extension).
    if (const auto notice = desktop_session().notice; !notice.empty())
        m_platform->notify(notice);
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
        m_windows->deliver(std::nullopt, std::string(k_event_deep_link), links);
    open_main();
}

void Host::open_main()
{
    m_windows->show_main();
    m_windows->focus_main();
}

void Host::open_settings()
{
    open_main();
    m_windows->deliver(std::nullopt, std::string(k_event_open_tab), nlohmann::json{{"tab", "settings"}});
}

// The first time ever the window is closed, the user learns that the program went on running
// and how to dictate; the host setting keeps it from being said again, in this run or the next.
void Host::first_close_notice()
{
    const auto file = config_file();
    if (read_host_setting(file, k_close_notice_setting) == "1")
        return;
    if (auto saved = write_host_setting(file, k_close_notice_setting, "1"); !saved)
        std::fprintf(stderr, "voxlet: could not keep the close notice's mark: %s\n", saved.error().c_str());
    const std::string text = close_notice(chord_words());
    observe_host(m_test.observer.get(), {{"kind", "host"}, {"event", "close-notice"}, {"text", text}});
    m_platform->notify(text);
}

void Host::close_without_tray()
{
    if (m_windows->confirm_quit(k_quit_title, k_quit_detail))
        quit();
}

nlohmann::json Host::status() const
{
    const auto desktop = desktop_session();
    nlohmann::json report = {{"tray", m_tray_available}, {"service", m_service_state},
        {"serviceAddress", m_service_url}, {"shortcut", chord_text(m_chord)}, {"shortcutTaken", m_chord_taken},
        {"desktop", desktop.backends}, {"toggle", desktop.toggle}};
    // The desktop's own key for the chord, where it owns the key ("" when it does not say).
    if (auto keys = m_hotkey ? m_hotkey->desktop_keys() : std::nullopt)
        report["desktopShortcut"] = *keys;
    return report;
}

std::string Host::chord_words() const
{
    auto keys = m_hotkey ? m_hotkey->desktop_keys() : std::nullopt;
    if (!keys)
        return chord_text(m_chord);
    return keys->empty() ? k_desktop_key_unnamed : *keys;
}

void Host::desktop_keys_changed()
{
    observe_host(m_test.observer.get(), {{"kind", "host"}, {"event", "desktop-shortcut"}, {"keys", chord_words()}});
    if (m_tray)
        m_tray->set_tooltip(tooltip(chord_words(), m_chord_taken));
    if (m_windows)
        m_windows->deliver(std::nullopt, std::string(k_event_host_status), status());
}

std::filesystem::path Host::config_file() const { return host_config_file(m_platform->config_folder()); }

// The stored chord, or the default one: a stored chord that cannot be read or registered (another
// program took it since) is logged and left in the file, so it comes back once it is free.
std::expected<void, std::string> Host::register_chord()
{
    Hotkey::Callbacks callbacks{
        [this] { on_press(); }, [this] { on_release(); }, nullptr, [this] { desktop_keys_changed(); }};
    m_chord = default_chord();
    if (auto stored = read_host_setting(config_file(), k_shortcut_setting)) {
        auto chord = parse_chord(*stored);
        if (!chord) {
            std::fprintf(stderr, "voxlet: the stored shortcut \"%s\" is not usable (%s); using %s\n", stored->c_str(),
                chord.error().c_str(), chord_text(m_chord).c_str());
        } else if (auto hotkey = Hotkey::create(*chord, callbacks); !hotkey) {
            std::fprintf(stderr, "voxlet: the stored shortcut cannot be used: %s; using %s\n",
                hotkey.error().detail.c_str(), chord_text(m_chord).c_str());
        } else {
            m_chord = *chord;
            m_hotkey = std::move(*hotkey);
            return {};
        }
    }
    auto hotkey = Hotkey::create(m_chord, callbacks);
    if (!hotkey && hotkey.error().kind == HotkeyError::Kind::Taken) {
        // Another program holds it: start anyway and ask for another one.
        std::fprintf(stderr, "voxlet: %s; choose another shortcut in Settings\n", hotkey.error().detail.c_str());
        m_chord_taken = true;
        hotkey = Hotkey::create_without_chord(std::move(callbacks));
    }
    if (!hotkey)
        return std::unexpected(hotkey.error().detail);
    m_hotkey = std::move(*hotkey);
    return {};
}

// A chord the Settings page asks for. Every request gets one `shortcut` event with the chord in
// use afterwards, and the reason when it is not the one asked for.
void Host::change_chord(const nlohmann::json& payload)
{
    m_capture_until.reset();
    auto answer = [this](const char* error) {
        nlohmann::json reply = {{"chord", chord_text(m_chord)}};
        if (error)
            reply["error"] = error;
        observe_host(m_test.observer.get(), {{"kind", "host"}, {"event", "shortcut"}, {"reply", reply}});
        m_windows->deliver(std::nullopt, std::string(k_event_shortcut), reply);
    };
    auto asked = payload.is_object() ? payload.find("chord") : payload.end();
    if (asked == payload.end() || !asked->is_string())
        return answer(k_shortcut_invalid);
    auto chord = parse_chord(asked->get<std::string>());
    if (!chord)
        return answer(k_shortcut_invalid);
    if (*chord == m_chord && !m_chord_taken)
        return answer(nullptr);
    if (auto set = m_hotkey->set_chord(*chord); !set) {
        std::fprintf(stderr, "voxlet: the shortcut %s was refused: %s\n", chord_text(*chord).c_str(),
            set.error().detail.c_str());
        return answer(set.error().kind == HotkeyError::Kind::Taken ? k_shortcut_taken : k_shortcut_failed);
    }
    m_chord = *chord;
    const bool was_taken = std::exchange(m_chord_taken, false);
    if (m_tray)
        m_tray->set_tooltip(tooltip(chord_words()));
    if (was_taken)
        m_windows->deliver(std::nullopt, std::string(k_event_host_status), status());
    if (auto saved = write_host_setting(config_file(), k_shortcut_setting, chord_text(m_chord)); !saved) {
        std::fprintf(stderr, "voxlet: could not save the shortcut: %s\n", saved.error().c_str());
        return answer(k_shortcut_unsaved);
    }
    answer(nullptr);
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
                 m_windows->deliver(std::nullopt, std::string(k_event_host_status), status());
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
    // A paste being checked or a field being read may be waiting on another application; they
    // are told to stop and given the time of one such call, so none runs on into the exit.
    (void)stop_workers(k_worker_stop_limit);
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
    if (m_capture_until && std::chrono::steady_clock::now() < *m_capture_until) {
        // The page listening for a new chord got the current one: nothing changes, and no round.
        m_press_swallowed.store(true);
        change_chord({{"chord", chord_text(m_chord)}});
        return;
    }
    // Nothing to show or tell before start-up has made the windows; its release is dropped too.
    if (!m_windows || !m_overlay) {
        m_press_swallowed.store(true);
        return;
    }
    m_press_swallowed.store(false);
    observe_host(m_test.observer.get(), {{"kind", "host"}, {"event", "chord-down"}});
    m_overlay->show();
    std::string context = context_name(read_foreground());
    m_windows->deliver(std::nullopt, std::string(k_event_ptt_press), context);
    for (auto& hook : m_context->on_press)
        hook();
}

void Host::on_release()
{
    // A press that started no round has no release for the pages either.
    if (!m_press_swallowed.load())
        m_events.emit(k_event_ptt_release, nullptr);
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
