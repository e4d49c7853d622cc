// Start-up of the desktop host on Linux: single instance on the session bus, the windows, the
// chord, the tray, then the GTK event loop.
#include "platform/app.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "core/command_registry.h"
#include "core/deep_link.h"
#include "core/host_context.h"
#include "core/overlay_controller.h"
#include "core/page_table.h"
#include "core/window_state.h"
#include "lib/host_commands.h"
#include "platform/foreground.h"
#include "platform/hotkey.h"
#include "platform/linux/window_host_gtk.h"
#include "platform/tray.h"

namespace voxlet {

std::span<const PageEntry> embedded_icons();

namespace {

constexpr const char* k_app_id = "com.northpier.voxlet";
constexpr const char* k_tooltip = "Voxlet — hold Ctrl+Shift+Space to dictate";

// Posts onto the GTK main loop. Sources of one priority run in the order they were added, so
// what one thread posts arrives in order.
void post_to_main(std::function<void()> function)
{
    auto* heap = new std::function<void()>(std::move(function));  // owned by the idle source below
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class MainLoopEvents final : public EventSink {
public:
    void set_shell(WindowHost* shell) { m_shell = shell; }
    void emit(std::string_view event, nlohmann::json payload) override
    {
        if (!is_valid_event_name(event))
            return;
        post_to_main([this, event = std::string(event), payload = std::move(payload)] {
            if (m_shell)
                m_shell->deliver(std::nullopt, event, payload);
        });
    }

private:
    WindowHost* m_shell = nullptr;
};

std::filesystem::path config_folder() { return std::filesystem::path(g_get_user_config_dir()) / k_app_id; }

// The tray needs the icon as a file in an icon-theme folder; it is written from the copy inside
// the executable, so the program works wherever it is started from.
std::expected<std::filesystem::path, std::string> write_icons()
{
    std::filesystem::path folder = std::filesystem::path(g_get_user_cache_dir()) / k_app_id / "icons";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected("icons: " + folder.string() + ": " + error.message());
    for (const PageEntry& entry : embedded_icons()) {
        auto bytes = decompress_page(entry);
        if (!bytes)
            return std::unexpected("icons: " + bytes.error());
        std::filesystem::path file = folder / std::filesystem::path(std::string(entry.path)).filename();
        gchar* existing = nullptr;
        gsize existing_size = 0;
        bool same = g_file_get_contents(file.c_str(), &existing, &existing_size, nullptr)
            && std::string_view(existing, existing_size) == *bytes;
        g_free(existing);
        if (same)
            continue;  // written by an earlier start
        GError* failure = nullptr;
        if (!g_file_set_contents(file.c_str(), bytes->data(), static_cast<gssize>(bytes->size()), &failure)) {
            std::string message = failure->message;
            g_error_free(failure);
            return std::unexpected("icons: " + message);
        }
    }
    return folder;
}

class Host {
public:
    explicit Host(GtkApplication* app) : m_app(app) { }

    ~Host() { teardown(); }

    // Runs once, on the primary instance's own command line. Any failure is fatal.
    std::expected<void, std::string> start(const std::vector<std::string>& arguments)
    {
        auto entered = std::chrono::system_clock::now();
        auto icons = write_icons();
        if (!icons)
            return std::unexpected(icons.error());
        m_icon_folder = *icons;
        GList* pixbufs = nullptr;
        for (int size : {16, 32, 48, 64, 128, 256})
            if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(
                    (m_icon_folder / ("voxlet-" + std::to_string(size) + ".png")).c_str(), nullptr))
                pixbufs = g_list_append(pixbufs, pixbuf);
        gtk_window_set_default_icon_list(pixbufs);
        g_list_free_full(pixbufs, g_object_unref);

        m_context = std::make_unique<HostContext>(m_events, post_to_main);
        try {
            register_host_commands(m_registry, *m_context);
        } catch (const std::exception& error) {
            return std::unexpected(std::string("commands: ") + error.what());
        }

        auto states = load_window_states(config_folder() / k_window_state_file);
        WindowHost::Settings settings;
        settings.data_folder = std::filesystem::path(g_get_user_data_dir()) / k_app_id / "webkit";
        settings.cache_folder = std::filesystem::path(g_get_user_cache_dir()) / k_app_id / "webkit";
        if (auto it = states.find("main"); it != states.end())
            settings.main_geometry = it->second;
        settings.test = TestHooks::from_environment();
        if (auto links = deep_links(arguments); !links.empty())
            settings.start_link = links;
        auto shell = WindowHost::create(m_registry, std::move(settings));
        if (!shell)
            return std::unexpected(shell.error());
        m_shell = std::move(*shell);
        m_events.set_shell(m_shell.get());
        m_shell->observe_host({{"kind", "host"}, {"event", "start-entered"},
            {"at_start", std::chrono::duration<double, std::milli>(entered.time_since_epoch()).count()}});
        m_shell->observe_host({{"kind", "host"}, {"event", "shell-ready"}});
        m_shell->create_main();
        m_shell->observe_host({{"kind", "host"}, {"event", "main-created"}});

        // The setup routine.
        if (auto overlay = m_shell->create_overlay(); !overlay)
            return std::unexpected(overlay.error());
        m_shell->place_overlay();
        m_overlay = std::make_unique<OverlayController>(m_context->overlay_generation,
            OverlayController::Hooks{[this] { m_shell->show_overlay(); }, [this] { m_shell->hide_overlay(); },
                [](std::chrono::milliseconds delay, std::function<void()> then) {
                    std::thread([delay, then = std::move(then)]() mutable {
                        std::this_thread::sleep_for(delay);
                        post_to_main(std::move(then));
                    }).detach();
                }});
        prepare_foreground_reader();
        auto hotkey = Hotkey::create({[this] { on_press(); }, [this] { m_events.emit("ptt-release", nullptr); }});
        if (!hotkey)
            return std::unexpected(hotkey.error());
        m_hotkey = std::move(*hotkey);
        m_shell->observe_host({{"kind", "host"}, {"event", "chord-registered"}});
        m_shell->subscribe("overlay-show", [this](const nlohmann::json&) { m_overlay->show(); });
        m_shell->subscribe("flow-idle", [this](const nlohmann::json&) { m_overlay->flow_idle(); });
        auto tray =
            Tray::create({m_icon_folder.string(), "voxlet-64", k_tooltip, [this] { open_main(); }, [this] { quit(); }});
        if (!tray)
            return std::unexpected(tray.error());
        m_tray = std::move(*tray);
        m_shell->load_pages();
        m_shell->observe_host({{"kind", "host"}, {"event", "started"}});
        return {};
    }

    void second_launch(const std::vector<std::string>& arguments)
    {
        auto links = deep_links(arguments);
        if (!links.empty())
            m_shell->deliver(std::nullopt, "deep-link://new-url", links);
        open_main();
    }

    void open_main()
    {
        m_shell->show_main();
        m_shell->focus_main();
    }

    void quit()
    {
        if (m_quitting)
            return;
        m_quitting = true;
        save_geometry();
        g_application_release(G_APPLICATION(m_app));
        g_application_quit(G_APPLICATION(m_app));
    }

    void teardown()
    {
        // The tray goes first so a failed start leaves no icon behind.
        m_tray.reset();
        m_hotkey.reset();
        m_shell.reset();
    }

private:
    void on_press()
    {
        m_shell->observe_host({{"kind", "host"}, {"event", "chord-down"}});
        m_overlay->show();
        std::string context = context_name(read_foreground());
        m_shell->deliver(std::nullopt, "ptt-press", context);
        for (auto& hook : m_context->on_press)
            hook();
    }

    void save_geometry()
    {
        if (!m_shell)
            return;
        auto file = config_folder() / k_window_state_file;
        auto states = load_window_states(file);
        states["main"] = m_shell->main_geometry();
        if (auto saved = save_window_states(file, states); !saved)
            std::fprintf(stderr, "voxlet: could not save the window state: %s\n", saved.error().c_str());
    }

    GtkApplication* m_app;
    CommandRegistry m_registry;
    MainLoopEvents m_events;
    std::unique_ptr<HostContext> m_context;
    std::unique_ptr<WindowHost> m_shell;
    std::unique_ptr<OverlayController> m_overlay;
    std::unique_ptr<Hotkey> m_hotkey;
    std::unique_ptr<Tray> m_tray;
    std::filesystem::path m_icon_folder;
    bool m_quitting = false;
};

struct AppState {
    std::unique_ptr<Host> host;
    bool started = false;
};

int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer data)
{
    auto* state = static_cast<AppState*>(data);
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments;
    for (gint i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    g_strfreev(argv);
    if (!state->started) {
        state->started = true;
        state->host = std::make_unique<Host>(GTK_APPLICATION(application));
        if (auto started = state->host->start(arguments); !started) {
            std::fprintf(stderr, "voxlet: fatal: %s\n", started.error().c_str());
            state->host->teardown();
            g_application_quit(application);
            return 1;
        }
        g_application_hold(application);
        return 0;
    }
    state->host->second_launch(arguments);
    return 0;
}

}  // namespace

int run_host(int argc, char** argv)
{
    // Without a session bus every launch would become a primary copy of its own.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "voxlet: fatal: no session bus: %s\n", error ? error->message : "unknown error");
        if (error)
            g_error_free(error);
        return 1;
    }
    g_object_unref(bus);

    // Accelerated compositing drives animation frames from the GPU compositor; on a machine
    // without a usable GPU (software GL, as under Xvfb) that runs at a frame or two a second and
    // starves the console's audio work. CPU rendering keeps 60 frames a second either way.
    // VOXLET_GPU_COMPOSITING=1 keeps WebKit's own choice.
    if (!g_getenv("VOXLET_GPU_COMPOSITING") || std::string_view(g_getenv("VOXLET_GPU_COMPOSITING")) != "1")
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);

    g_set_prgname("voxlet");
    g_set_application_name("Voxlet");
    AppState state;
    GtkApplication* app = gtk_application_new(k_app_id, G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &state);
    for (int signal : {SIGINT, SIGTERM})
        g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                auto* state = static_cast<AppState*>(data);
                if (state->host)
                    state->host->quit();
                return G_SOURCE_CONTINUE;
            },
            &state);
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    state.host.reset();
    g_object_unref(app);
    return status;
}

}  // namespace voxlet
