// The two windows: `main` (the console, framed, parked off-screen while hidden so its page keeps
// running at full rate) and `overlay` (the pill, above everything, never focused, clicks pass
// through), each with its page view, and the delivery of events to the pages.
#include "platform/window_host.h"

#include <algorithm>
#include <map>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/bridge_router.h"
#include "core/events.h"
#include "core/placement.h"
#include "core/window_ops.h"
#include "platform/linux/handles.h"
#include "platform/linux/page_server_gtk.h"
#include "platform/linux/web_view_gtk.h"
#include "platform/linux/window_ops_gtk.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet {

namespace {

constexpr int k_main_width = 980, k_main_height = 700;
constexpr int k_main_min_width = 1280, k_main_min_height = 720;
// Far outside any monitor: the parked console keeps rendering (so it counts as visible to the
// page) while nobody can see it.
constexpr int k_parking_x = -30000, k_parking_y = -30000;
// The parked console's size. It keeps rendering, and every change to the page (a round's state,
// a history row) is painted: at the console's own size that took 30-40 ms of the page's thread
// a time here, in the middle of the round it delayed, and its backing store held a few MB.
// Nothing on the page depends on its size; it is laid out again when the console is shown.
constexpr int k_parked_width = 360, k_parked_height = 240;
// The pill as the overlay page draws it: a capsule of this size in the middle of the window.
// Without a compositing manager the window is cut to that outline, as it cannot be see-through.
constexpr int k_pill_width = 148, k_pill_height = 34;

// WebKitGTK without compositing keeps its own copy of a page and lays each repainted piece over
// that copy instead of replacing it, so a see-through colour that repaints grows darker every
// frame: the ink behind the pill's bars turned into a dark patch within a second of listening.
// In the host the pill's ink is therefore drawn opaque, and where a compositing manager blends
// the window with the desktop the whole view is shown at the ink's own opacity (#17141feb): the
// pill looks as the page means it, and nothing it repaints is see-through.
constexpr double k_pill_ink_opacity = 0xeb / 255.0;
constexpr const char* k_opaque_pill_ink = ".pill { background-color: #17141f !important; }";

void draw_pill_ink_opaque(WebKitWebView* view)
{
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        k_opaque_pill_ink, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view), sheet);
    webkit_user_style_sheet_unref(sheet);
}

// Cuts window to the pill's outline, or (shaped false) takes the cut away again.
void shape_to_pill(GtkWidget* window, bool shaped)
{
    if (!shaped) {
        gtk_widget_shape_combine_region(window, nullptr);
        return;
    }
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, k_overlay_width, k_overlay_height);
    cairo_t* cr = cairo_create(mask);
    const double radius = k_pill_height / 2.0;
    const double left = (k_overlay_width - k_pill_width) / 2.0 + radius;
    const double right = left + k_pill_width - 2 * radius;
    const double middle = k_overlay_height / 2.0;
    cairo_arc(cr, left, middle, radius, G_PI / 2, 3 * G_PI / 2);
    cairo_arc(cr, right, middle, radius, -G_PI / 2, G_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
}

// Fits the overlay window to whether a compositing manager blends it with the desktop: see-through
// around the pill and at the ink's opacity inside it, or cut to the pill and opaque, since
// without one whatever is see-through shows black.
void fit_overlay(GtkWidget* window, bool composited)
{
    shape_to_pill(window, !composited);
    if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window)))
        gtk_widget_set_opacity(view, composited ? k_pill_ink_opacity : 1.0);
}

class WindowHostGtk final : public WindowHost {
public:
    WindowHostGtk(const CommandRegistry& registry, Settings settings)
        : m_settings(std::move(settings)),
          m_router(registry, router_hooks())
    { }

    ~WindowHostGtk() override
    {
        if (m_close_pending)
            g_source_remove(m_close_pending);
        m_views.clear();
        if (m_main)
            gtk_widget_destroy(m_main);
        if (m_parking)
            gtk_widget_destroy(m_parking);
        if (m_overlay) {
            g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(m_overlay), m_overlay);
            gtk_widget_destroy(m_overlay);
        }
    }

    void init()
    {
        // A persistent data manager keeps the console's local storage across runs.
        m_data.reset(webkit_website_data_manager_new("base-data-directory", m_settings.data_folder.c_str(),
            "base-cache-directory", m_settings.cache_folder.c_str(), nullptr));
        m_context.reset(webkit_web_context_new_with_website_data_manager(m_data.get()));
        // The pages come from the program itself and are loaded once, but while a page loads its
        // files are asked for more than once: a preloaded module or font is taken from the memory
        // cache when the page comes to use it, and without that cache each was read and sent
        // again (and the console's first layout, waiting for its fonts, was done with the
        // system's fallback fonts). The back-forward cache stays off (page_settings).
        webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
        register_page_scheme(m_context.get(), &m_settings.host_status);
    }

    // --- windows -------------------------------------------------------------------------

    void create_main() override
    {
        m_main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(m_main), "Voxlet");
        gtk_window_set_decorated(GTK_WINDOW(m_main), FALSE);
        GdkGeometry hints{};
        hints.min_width = k_main_min_width;
        hints.min_height = k_main_min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(m_main), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_default_size(GTK_WINDOW(m_main), k_main_width, k_main_height);
        // With nothing stored the window manager places the window when it is first shown.
        if (m_settings.main_geometry) {
            const WindowGeometry& g = *m_settings.main_geometry;
            m_geometry = g;
            gtk_window_set_default_size(GTK_WINDOW(m_main), g.width, g.height);
            gtk_window_move(GTK_WINDOW(m_main), g.x, g.y);
            if (g.maximized)
                gtk_window_maximize(GTK_WINDOW(m_main));
        }
        g_signal_connect(m_main, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            // Closing only hides: the program lives in the tray (unless there is none).
            static_cast<WindowHostGtk*>(data)->close_main();
            return TRUE;
        }),
            this);
        g_signal_connect(m_main, "configure-event",
            G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                static_cast<WindowHostGtk*>(data)->remember_geometry(GTK_WINDOW(widget));
                return FALSE;
            }),
            this);
        g_signal_connect(m_main, "window-state-event",
            G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                auto& geometry = static_cast<WindowHostGtk*>(data)->m_geometry;
                if (geometry)
                    geometry->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                return FALSE;
            }),
            this);

        // While `main` is hidden its view lives here, mapped but off-screen, so the console keeps
        // its microphone, timers and animation frames at full rate.
        // On Wayland a surface off every screen gets no frames; there it is a layer-shell one.
        m_parking = gtk_window_new(wayland::session() ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
        gtk_window_set_title(GTK_WINDOW(m_parking), "Voxlet");
        gtk_window_set_default_size(GTK_WINDOW(m_parking), k_parked_width, k_parked_height);
        gtk_window_move(GTK_WINDOW(m_parking), k_parking_x, k_parking_y);
        if (wayland::session() && !wayland::make_parking_surface(GTK_WINDOW(m_parking))) {
            // No layer shell (GNOME Shell): the shell's extension keeps the window by this title
            // drawn, out of sight and without the focus.
            gtk_window_set_title(GTK_WINDOW(m_parking), "Voxlet (parked)");
            gtk_window_set_decorated(GTK_WINDOW(m_parking), FALSE);
            // Not opaque to the compositor, which would otherwise leave what lies under it undrawn.
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_parking)))
                gtk_widget_set_visual(m_parking, visual);
            gtk_widget_set_app_paintable(m_parking, TRUE);
        }
        gtk_window_set_accept_focus(GTK_WINDOW(m_parking), FALSE);
        // The X server reports a window outside the screen as fully obscured, and the web view
        // would take that as hidden and throttle the page. Connected before the view joins, so
        // this handler runs first and stops the report from reaching it.
        gtk_widget_add_events(m_parking, GDK_VISIBILITY_NOTIFY_MASK);
        g_signal_connect(m_parking, "visibility-notify-event",
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }), nullptr);

        PageView& view = add_view("main");
        gtk_container_add(GTK_CONTAINER(m_parking), GTK_WIDGET(view.web_view()));
        gtk_widget_show_all(m_parking);
        m_main_view = &view;
    }

    std::expected<void, std::string> create_overlay() override
    {
        m_overlay = gtk_window_new(wayland::session() ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
        if (!m_overlay)
            return std::unexpected("overlay: the window could not be created");
        if (wayland::session() && wayland::shell_draws_pill())
            follow_pill_for_shell();
        else if (wayland::session())
            wayland::make_pill_surface(GTK_WINDOW(m_overlay), k_overlay_width, k_overlay_height, k_overlay_bottom_gap);
        gtk_window_set_title(GTK_WINDOW(m_overlay), "Voxlet");
        gtk_window_set_decorated(GTK_WINDOW(m_overlay), FALSE);
        gtk_window_set_resizable(GTK_WINDOW(m_overlay), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(m_overlay), k_overlay_width, k_overlay_height);
        // The pill's view joins once the pages load; the window has the pill's size before that.
        gtk_widget_set_size_request(m_overlay, k_overlay_width, k_overlay_height);
        gtk_window_set_keep_above(GTK_WINDOW(m_overlay), TRUE);
        gtk_window_set_accept_focus(GTK_WINDOW(m_overlay), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(m_overlay), FALSE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_overlay), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(m_overlay), TRUE);
        gtk_window_set_type_hint(GTK_WINDOW(m_overlay), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        GdkScreen* screen = gtk_widget_get_screen(m_overlay);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(m_overlay, visual);
        gtk_widget_set_app_paintable(m_overlay, TRUE);
        // Without a compositing manager nothing blends the window with the desktop: the clear
        // parts would show black, so the window is cut to the pill until one starts.
        g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen* changed, gpointer data) {
            fit_overlay(static_cast<GtkWidget*>(data), gdk_screen_is_composited(changed));
        }),
            m_overlay);

        // An empty input shape lets every click and hover through to the window below.
        gtk_widget_realize(m_overlay);
        cairo_region_t* nothing = cairo_region_create();
        gtk_widget_input_shape_combine_region(m_overlay, nothing);
        cairo_region_destroy(nothing);
        fit_overlay(m_overlay, gdk_screen_is_composited(screen));
        return {};
    }

    void load_pages() override
    {
        // The first load starts the web process and sets up the graphics display, which holds
        // the main thread for a few hundred milliseconds; by now the chord and the tray are in
        // place, so that wait no longer delays them. The pill's view is made only now: a view
        // made to share the console's process starts that process as soon as it is made.
        if (m_main_view)
            m_main_view->load("/app/");
        if (m_overlay && !m_overlay_view)
            add_overlay_view();
        if (m_overlay_view)
            m_overlay_view->load("/overlay/");
    }

    void place_overlay() override
    {
        if (!m_overlay)
            return;
        GdkDisplay* display = gtk_widget_get_display(m_overlay);
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        std::optional<Rect> screen;
        int scale = 1;
        if (monitor) {
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
            screen = Rect{std::int64_t{area.x} * scale, std::int64_t{area.y} * scale, std::int64_t{area.width} * scale,
                std::int64_t{area.height} * scale};
        }
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(m_overlay), &width, &height);
        std::optional<Rect> size;
        if (width > 0 && height > 0)
            size = Rect{0, 0, std::int64_t{width} * scale, std::int64_t{height} * scale};
        if (auto point = overlay_position(screen, size)) {
            gtk_window_move(GTK_WINDOW(m_overlay), point->x / scale, point->y / scale);
            observe_host(
                m_settings.observer, {{"kind", "host"}, {"event", "overlay-placed"}, {"x", point->x}, {"y", point->y}});
        }
    }

    void show_overlay() override
    {
        if (!m_overlay)
            return;
        if (m_shell_pill) {
            m_shell_pill_shown = true;
            wayland::shell_pill(m_shell_pill_state, 0);
            return;
        }
        gtk_window_set_keep_above(GTK_WINDOW(m_overlay), TRUE);
        gtk_widget_show(m_overlay);
        if (GdkWindow* window = gtk_widget_get_window(m_overlay))
            gdk_window_raise(window);
    }

    void hide_overlay() override
    {
        if (m_shell_pill) {
            m_shell_pill_shown = false;
            m_shell_pill_state = "message";
            wayland::shell_pill("hidden", 0);
        } else if (m_overlay) {
            gtk_widget_hide(m_overlay);
        }
    }

    // Where the shell draws the pill, the pill's window is never shown (a window of ours would
    // take the focus): the round's state and the microphone's level go to the shell instead.
    void follow_pill_for_shell()
    {
        m_shell_pill = true;
        auto follow = [this](std::string_view event, const char* state) {
            subscribe(std::string(event), [this, state](const nlohmann::json&) {
                m_shell_pill_state = state;
                if (m_shell_pill_shown)
                    wayland::shell_pill(state, 0);
            });
        };
        // A hold records until its release, then the round works on the take; the pages say so
        // for a round that comes later (one queued behind another).
        follow(k_event_ptt_press, "recording");
        follow(k_event_ptt_release, "working");
        follow(k_event_overlay_listening, "recording");
        follow(k_event_overlay_processing, "working");
        subscribe(std::string(k_event_mic_spectrum), [this](const nlohmann::json& bands) {
            if (!m_shell_pill_shown || m_shell_pill_state != "recording" || !bands.is_array())
                return;
            double loudest = 0;
            for (const auto& band : bands)
                if (band.is_number())
                    loudest = std::max(loudest, band.get<double>());
            wayland::shell_pill("recording", std::min(1.0, loudest));
        });
        // The pill's page still follows the round and says what it would show in words; the
        // shell draws them (and keeps them while hidden, so a message is there when it shows).
        subscribe(std::string(k_event_pill_says), [](const nlohmann::json& said) {
            if (!said.is_object() || !said.value("text", nlohmann::json()).is_string()
                || !said.value("tone", nlohmann::json()).is_string())
                return;
            const std::string text = said["text"].get<std::string>();
            const std::string tone = said["tone"].get<std::string>();
            static constexpr std::string_view k_tones[] = {"ok", "warn", "words", ""};
            if (std::ranges::find(k_tones, tone) == std::end(k_tones))
                return;
            wayland::shell_pill_text(text, tone);
        });
    }

    void show_main() override
    {
        if (!m_main || !m_main_view)
            return;
        move_main_view_to(m_main);
        gtk_widget_show_all(m_main);
    }

    void focus_main() override
    {
        if (!m_main)
            return;
        // A request that is not tied to an input event carries no time, and window managers
        // with focus-stealing prevention then refuse it; the server's current time is newer
        // than any earlier user action, so the request is honoured.
        GdkWindow* window = gtk_widget_get_window(m_main);
        if (window && GDK_IS_X11_WINDOW(window))
            gtk_window_present_with_time(GTK_WINDOW(m_main), gdk_x11_get_server_time(window));
        else
            gtk_window_present(GTK_WINDOW(m_main));
    }

    void hide_main() override
    {
        if (!m_main || !m_main_view)
            return;
        if (gtk_widget_get_visible(m_main))
            remember_geometry(GTK_WINDOW(m_main));
        gtk_widget_hide(m_main);
        move_main_view_to(m_parking);
    }

    bool confirm_quit(const std::string& title, const std::string& detail) override
    {
        GtkWindow* parent = m_main && gtk_widget_get_visible(m_main) ? GTK_WINDOW(m_main) : nullptr;
        GtkWidget* dialog = gtk_message_dialog_new(
            parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, "Quit", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        int response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return response == GTK_RESPONSE_ACCEPT;
    }

    std::optional<WindowGeometry> main_geometry() const override { return m_geometry; }

    // --- events --------------------------------------------------------------------------

    void deliver(std::optional<std::string> target, const std::string& event, const nlohmann::json& payload) override
    {
        std::string script = "window.__voxlet_deliver&&window.__voxlet_deliver(" + nlohmann::json(event).dump() + ","
            + payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")";
        for (auto& view : m_views) {
            if (target && *target != view->label())
                continue;
            view->run_script(script);
        }
        if (target)
            return;
        auto [first, last] = m_subscribers.equal_range(event);
        for (auto it = first; it != last; ++it)
            it->second(payload);
    }

    void subscribe(std::string event, std::function<void(const nlohmann::json&)> handler) override
    {
        m_subscribers.emplace(std::move(event), std::move(handler));
    }

private:
    BridgeRouter::Hooks router_hooks()
    {
        BridgeRouter::Hooks hooks{
            [this](std::string_view, std::optional<std::string> target, std::string event, nlohmann::json payload) {
                deliver(std::move(target), event, payload);
            },
            [this](std::string_view window, std::string_view op) { return window_op(window, op); },
            [this] { return m_settings.start_link; },
            nullptr,
        };
        if (Observer* observer = m_settings.observer)
            hooks.observe = [observer](std::string_view window, const nlohmann::json& message) {
                nlohmann::json record = message;
                record["window"] = window;
                observer->record(record);
            };
        return hooks;
    }

    void add_overlay_view()
    {
        PageView& view = add_view("overlay");
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view.web_view(), &clear);
        draw_pill_ink_opaque(view.web_view());
        gtk_widget_set_size_request(GTK_WIDGET(view.web_view()), k_overlay_width, k_overlay_height);
        gtk_container_add(GTK_CONTAINER(m_overlay), GTK_WIDGET(view.web_view()));
        gtk_widget_show(GTK_WIDGET(view.web_view()));
        fit_overlay(m_overlay, gdk_screen_is_composited(gtk_widget_get_screen(m_overlay)));
        m_overlay_view = &view;
    }

    PageView& add_view(const std::string& label)
    {
        PageViewSettings settings{
            label, m_settings.observer != nullptr, m_settings.extra_script, m_settings.mock_capture};
        // Every further page lives in the console's web process: a second process would hold
        // another copy of the engine's own memory (tens of megabytes) for a page this small.
        if (m_main_view)
            settings.share_process_with = m_main_view->web_view();
        m_views.push_back(std::make_unique<PageView>(m_context.get(), std::move(settings),
            [this](std::string_view window, std::string_view message) { return m_router.handle(window, message); }));
        return *m_views.back();
    }

    CommandResult window_op(std::string_view window, std::string_view op)
    {
        GtkWidget* widget = window == "overlay" ? m_overlay : m_main;
        if (is_window_query(op))
            return widget ? window_query(widget, op) : CommandResult(std::unexpected("the window is gone"));
        // Failures of the actions are ignored, as a window that is gone cannot act anyway.
        if (window == "overlay") {
            if (op == "show")
                show_overlay();
            else if (op == "hide")
                hide_overlay();
            return nullptr;  // the overlay never takes the focus and has no frame to drag
        }
        if (!m_main)
            return nullptr;
        if (op == "show")
            show_main();
        else if (op == "hide")
            hide_main();
        else if (op == "close")
            close_main();
        else if (op == "setFocus")
            focus_main();
        else
            frame_action(m_main, op);
        return nullptr;
    }

    void close_main()
    {
        if (!m_settings.on_close_request) {
            hide_main();
            if (m_settings.on_main_closed)
                m_settings.on_main_closed();
            return;
        }
        // The request may come from inside a page's message or a window event; what it runs
        // (a question with a loop of its own) waits until that has returned.
        if (m_close_pending)
            return;
        m_close_pending = g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<WindowHostGtk*>(data);
                self->m_close_pending = 0;
                self->m_settings.on_close_request();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // The console's view moves between `main` and the parking window without being reloaded.
    void move_main_view_to(GtkWidget* window)
    {
        GtkWidget* widget = GTK_WIDGET(m_main_view->web_view());
        GtkWidget* parent = gtk_widget_get_parent(widget);
        if (parent == window)
            return;
        g_object_ref(widget);
        gtk_container_remove(GTK_CONTAINER(parent), widget);
        gtk_container_add(GTK_CONTAINER(window), widget);
        g_object_unref(widget);
    }

    // Only a window that is mapped has a place on screen worth keeping; a maximised one keeps
    // the size it had before, so it comes back there when it is restored.
    void remember_geometry(GtkWindow* window)
    {
        if (!gtk_widget_get_mapped(GTK_WIDGET(window)) || gtk_window_is_maximized(window))
            return;
        WindowGeometry geometry;
        gtk_window_get_position(window, &geometry.x, &geometry.y);
        gtk_window_get_size(window, &geometry.width, &geometry.height);
        m_geometry = geometry;
    }

    Settings m_settings;
    BridgeRouter m_router;
    GObjectHandle<WebKitWebsiteDataManager> m_data;
    GObjectHandle<WebKitWebContext> m_context;
    std::vector<std::unique_ptr<PageView>> m_views;
    std::multimap<std::string, std::function<void(const nlohmann::json&)>> m_subscribers;
    PageView* m_main_view = nullptr;
    PageView* m_overlay_view = nullptr;
    GtkWidget* m_main = nullptr;
    GtkWidget* m_parking = nullptr;
    GtkWidget* m_overlay = nullptr;
    bool m_shell_pill = false;  // the shell draws the pill (see follow_pill_for_shell)
    bool m_shell_pill_shown = false;
    std::string m_shell_pill_state = "message";
    std::optional<WindowGeometry> m_geometry;
    guint m_close_pending = 0;  // a close request waiting for the main loop
};

}  // namespace

std::expected<std::unique_ptr<WindowHost>, std::string> WindowHost::create(
    const CommandRegistry& registry, Settings settings)
{
    auto host = std::make_unique<WindowHostGtk>(registry, std::move(settings));
    host->init();
    return host;
}

}  // namespace voxlet
