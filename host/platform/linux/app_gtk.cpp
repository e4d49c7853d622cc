// The application object on Linux: one instance per session (GApplication on the session bus),
// the command line of every launch, SIGINT/SIGTERM, and the GTK event loop.
#include "platform/app.h"
#include "platform/wayland/wayland_layer.h"

#include <cstdio>
#include <string_view>

#include <glib-unix.h>
#include <gtk/gtk.h>

namespace voxlet {

namespace {

class GtkAppPlatform final : public AppPlatform {
public:
    explicit GtkAppPlatform(GtkApplication* app) : m_app(app) { }

    std::filesystem::path config_folder() const override { return g_get_user_config_dir(); }
    std::filesystem::path cache_folder() const override { return g_get_user_cache_dir(); }
    std::filesystem::path data_folder() const override { return g_get_user_data_dir(); }
    std::filesystem::path program_folder() const override
    {
        std::error_code error;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path() : exe.parent_path();
    }

    void set_window_icons(const std::filesystem::path& folder) override
    {
        GList* pixbufs = nullptr;
        for (int size : {16, 32, 48, 64, 128, 256})
            if (GdkPixbuf* pixbuf =
                    gdk_pixbuf_new_from_file((folder / ("voxlet-" + std::to_string(size) + ".png")).c_str(), nullptr))
                pixbufs = g_list_append(pixbufs, pixbuf);
        gtk_window_set_default_icon_list(pixbufs);
        g_list_free_full(pixbufs, g_object_unref);
    }

    void notify(const std::string& text) override
    {
        GNotification* notification = g_notification_new("Voxlet");
        g_notification_set_body(notification, text.c_str());
        g_application_send_notification(G_APPLICATION(m_app), "voxlet-notice", notification);
        g_object_unref(notification);
    }

    void quit() override
    {
        g_application_release(G_APPLICATION(m_app));
        g_application_quit(G_APPLICATION(m_app));
    }

private:
    GtkApplication* m_app;
};

struct AppState {
    AppDelegate& delegate;
    GtkAppPlatform platform;
    bool started = false;  // the first command line has been handled
    bool running = false;  // ... and the start succeeded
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
        if (auto probed = wayland::session() ? wayland::start() : std::expected<void, std::string>(); !probed) {
            std::fprintf(stderr, "voxlet: fatal: %s\n", probed.error().c_str());
            g_application_quit(application);
            return 1;
        }
        if (auto started = state->delegate.start(state->platform, arguments); !started) {
            std::fprintf(stderr, "voxlet: fatal: %s\n", started.error().c_str());
            state->delegate.teardown();
            g_application_quit(application);
            return 1;
        }
        state->running = true;
        g_application_hold(application);
        return 0;
    }
    // `voxlet --toggle` is the chord where the desktop offers none (the Wayland layer's).
    GVariantDict* options = g_application_command_line_get_options_dict(command_line);
    if (state->running && g_variant_dict_contains(options, "toggle")) {
        if (!wayland::toggle())
            g_application_command_line_printerr(
                command_line, "voxlet: --toggle: this desktop has Voxlet's own shortcut\n");
        return 0;
    }
    if (state->running)
        state->delegate.second_launch(arguments);
    return 0;
}

// Runs in the launching process before it looks for a running copy, so --help and --version
// answer there and leave, whether or not Voxlet already runs. -1 lets the launch go on.
int on_local_options(GApplication*, GVariantDict* options, gpointer data)
{
    if (g_variant_dict_contains(options, "version")) {
        std::printf("voxlet %s\n", static_cast<const AppIdentity*>(data)->version);
        return 0;
    }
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
    // In a Wayland session the Wayland layer serves native and XWayland programs alike; in an
    // X11 session, or on a compositor that offers nothing the Wayland layer can use, X11 does
    // (there through XWayland).
    const char* wayland_display = g_getenv("WAYLAND_DISPLAY");
    const char* display = g_getenv("DISPLAY");
    if (wayland_display && *wayland_display) {
        const auto compositor = wayland::probe();
        if (!compositor.notice.empty())
            std::fprintf(stderr, "voxlet: %s\n", compositor.notice.c_str());
        const bool x11 = display && *display;
        if (compositor.offer == wayland::Offer::Nothing) {
            if (!x11) {
                std::fprintf(stderr,
                    "voxlet: fatal: this Wayland compositor offers nothing Voxlet can dictate with: it lacks %s. On it "
                    "Voxlet needs an X11 session (or XWayland, with DISPLAY set).\n",
                    compositor.lacks.c_str());
                return 1;
            }
            std::fprintf(stderr,
                "voxlet: this Wayland compositor offers nothing Voxlet can dictate with (it lacks %s); Voxlet uses "
                "X11 through XWayland, where the chord and the paste work while an XWayland program has the focus\n",
                compositor.lacks.c_str());
            g_setenv("GDK_BACKEND", "x11", TRUE);
        } else {
            if (compositor.offer == wayland::Offer::Something && gtk_init_check(nullptr, nullptr))
                return -1;
            if (!x11) {
                std::fprintf(stderr, "voxlet: fatal: the Wayland display %s could not be opened.\n", wayland_display);
                return 1;
            }
            // A Wayland display that cannot be opened beside an X11 one: the X11 display it is.
            g_setenv("GDK_BACKEND", "x11", TRUE);
        }
    }
    if (!display || !*display) {
        std::fprintf(stderr, "voxlet: fatal: %s\n",
            "Voxlet needs a desktop session, and neither a Wayland display (WAYLAND_DISPLAY) nor an X11 display "
            "(DISPLAY) is set.");
        return 1;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "voxlet: fatal: the X11 display %s could not be opened.\n", display);
        return 1;
    }
    return -1;
}

}  // namespace

int run_application(int argc, char** argv, const AppIdentity& identity, AppDelegate& delegate)
{

    // Accelerated compositing drives animation frames from the GPU compositor; on a machine
    // without a usable GPU (software GL, as under Xvfb) that runs at a frame or two a second and
    // starves the console's audio work. CPU rendering keeps 60 frames a second either way.
    // VOXLET_GPU_COMPOSITING=1 keeps WebKit's own choice.
    if (!g_getenv("VOXLET_GPU_COMPOSITING") || std::string_view(g_getenv("VOXLET_GPU_COMPOSITING")) != "1")
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);

    // The web processes record the microphone through GStreamer's PulseAudio source, which lets
    // the sound server keep only 200 ms of a recording that has not been read: a web process held
    // up for longer than that (a busy machine) loses that part of the take, and the recogniser
    // hears the words around the hole. With a latency asked for in the environment, libpulse
    // leaves the server its full queue, so the page catches up once it runs again. The pages
    // play nothing, so the latency only sets how often the recording is handed over. A value the
    // user set stays.
    g_setenv("PULSE_LATENCY_MSEC", "30", FALSE);

    // In a Wayland session GDK's Wayland backend, falling back to X11 (XWayland) when the
    // Wayland display cannot be opened; the web processes inherit the choice.
    if (const char* wayland_display = g_getenv("WAYLAND_DISPLAY"); wayland_display && *wayland_display)
        g_setenv("GDK_BACKEND", "wayland,x11", TRUE);

    g_set_prgname("voxlet");
    g_set_application_name("Voxlet");
    GtkApplication* app = gtk_application_new(identity.id, G_APPLICATION_HANDLES_COMMAND_LINE);
    AppState state{delegate, GtkAppPlatform(app)};
    // --help comes with the option parser; the rest of the command line (voxlet:// links) goes
    // to the running copy.
    const GOptionEntry options[] = {
        {"version", 0, 0, G_OPTION_ARG_NONE, nullptr, "Print the version and exit", nullptr},
        {"toggle", 0, 0, G_OPTION_ARG_NONE, nullptr,
            "Start dictating, or stop: for a desktop shortcut where Voxlet cannot have its own", nullptr},
        {},
    };
    g_application_add_main_option_entries(G_APPLICATION(app), options);
    g_application_set_option_context_parameter_string(G_APPLICATION(app), "[voxlet://LINK]");
    g_application_set_option_context_summary(G_APPLICATION(app), identity.summary);
    g_signal_connect(app, "handle-local-options", G_CALLBACK(on_local_options), const_cast<AppIdentity*>(&identity));
    g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &state);
    for (int signal : {SIGINT, SIGTERM})
        g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                auto* state = static_cast<AppState*>(data);
                if (state->running)
                    state->delegate.quit();
                return G_SOURCE_CONTINUE;
            },
            &state);
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    // The windows go while the toolkit is still up.
    delegate.teardown();
    g_object_unref(app);
    return status;
}

}  // namespace voxlet
