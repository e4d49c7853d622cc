#include "platform/linux/window_host_gtk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "core/page_table.h"
#include "platform/linux/bridge_script.h"

namespace voxlet {

// The embedded console (generated from console/dist at build time).
std::span<const PageEntry> embedded_pages();

namespace {

constexpr const char* k_scheme = "voxlet-app";
constexpr const char* k_origin = "voxlet-app://localhost";
constexpr int k_main_width = 980, k_main_height = 700;
constexpr int k_main_min_width = 1280, k_main_min_height = 720;
// Far outside any monitor: the parked console keeps rendering (so it counts as visible to the
// page) while nobody can see it.
constexpr int k_parking_x = -30000, k_parking_y = -30000;

template <typename T> struct GObjectDeleter {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

bool is_own_page(const char* uri)
{
    if (!uri)
        return false;
    std::string_view text(uri);
    std::string prefix = std::string(k_origin) + "/";
    return text.starts_with(prefix);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

double now_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Writes the test observation lines; shared by the views and the host.
class ObservationLog {
public:
    explicit ObservationLog(const std::string& path)
    {
        if (!path.empty())
            m_file = std::fopen(path.c_str(), "a");
    }
    ~ObservationLog()
    {
        if (m_file)
            std::fclose(m_file);
    }
    bool enabled() const { return m_file != nullptr; }
    void write(const nlohmann::json& record)
    {
        if (!m_file)
            return;
        std::lock_guard lock(m_mutex);
        std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::fprintf(m_file, "%s\n", line.c_str());
        std::fflush(m_file);
    }

private:
    std::FILE* m_file = nullptr;
    std::mutex m_mutex;
};

class WindowHostGtk;

// One web view and the window label its page reports in the bridge.
struct View {
    WindowHostGtk* shell = nullptr;
    std::string label;
    WebKitWebView* web_view = nullptr;  // owned by its container (plus our reference)
    WebKitUserContentManager* content = nullptr;
};

class WindowHostGtk final : public WindowHost {
public:
    WindowHostGtk(const CommandRegistry& registry, Settings settings)
        : m_settings(std::move(settings)),
          m_log(m_settings.test.observe_file),
          m_router(registry, router_hooks())
    { }

    ~WindowHostGtk() override
    {
        for (auto& view : m_views)
            if (view->web_view)
                g_object_unref(view->web_view);
        if (m_main)
            gtk_widget_destroy(m_main);
        if (m_parking)
            gtk_widget_destroy(m_parking);
        if (m_overlay)
            gtk_widget_destroy(m_overlay);
    }

    std::expected<void, std::string> init()
    {
        // A persistent data manager keeps the console's local storage across runs.
        m_data.reset(webkit_website_data_manager_new("base-data-directory", m_settings.data_folder.c_str(),
            "base-cache-directory", m_settings.cache_folder.c_str(), nullptr));
        m_context.reset(webkit_web_context_new_with_website_data_manager(m_data.get()));
        webkit_web_context_register_uri_scheme(m_context.get(), k_scheme, &WindowHostGtk::serve, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);
        return {};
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
        m_geometry = {
            0, 0, std::max(k_main_width, k_main_min_width), std::max(k_main_height, k_main_min_height), false};
        if (m_settings.main_geometry) {
            const WindowGeometry& g = *m_settings.main_geometry;
            m_geometry = g;
            gtk_window_set_default_size(GTK_WINDOW(m_main), g.width, g.height);
            gtk_window_move(GTK_WINDOW(m_main), g.x, g.y);
            if (g.maximized)
                gtk_window_maximize(GTK_WINDOW(m_main));
        }
        g_signal_connect(m_main, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            // Closing only hides: the program lives in the tray.
            static_cast<WindowHostGtk*>(data)->hide_main();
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
                static_cast<WindowHostGtk*>(data)->m_geometry.maximized =
                    (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                return FALSE;
            }),
            this);

        // While `main` is hidden its view lives here, mapped but off-screen, so the console keeps
        // its microphone, timers and animation frames at full rate.
        m_parking = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_set_title(GTK_WINDOW(m_parking), "Voxlet");
        gtk_window_set_default_size(GTK_WINDOW(m_parking), m_geometry.width, m_geometry.height);
        gtk_window_move(GTK_WINDOW(m_parking), k_parking_x, k_parking_y);
        gtk_window_set_accept_focus(GTK_WINDOW(m_parking), FALSE);
        // The X server reports a window outside the screen as fully obscured, and the web view
        // would take that as hidden and throttle the page. Connected before the view joins, so
        // this handler runs first and stops the report from reaching it.
        gtk_widget_add_events(m_parking, GDK_VISIBILITY_NOTIFY_MASK);
        g_signal_connect(m_parking, "visibility-notify-event",
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }), nullptr);

        View& view = add_view("main", false);
        gtk_container_add(GTK_CONTAINER(m_parking), GTK_WIDGET(view.web_view));
        gtk_widget_show_all(m_parking);
        m_main_view = &view;
    }

    std::expected<void, std::string> create_overlay() override
    {
        m_overlay = gtk_window_new(GTK_WINDOW_POPUP);
        if (!m_overlay)
            return std::unexpected("overlay: the window could not be created");
        gtk_window_set_title(GTK_WINDOW(m_overlay), "Voxlet");
        gtk_window_set_decorated(GTK_WINDOW(m_overlay), FALSE);
        gtk_window_set_resizable(GTK_WINDOW(m_overlay), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(m_overlay), k_overlay_width, k_overlay_height);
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

        View& view = add_view("overlay", true);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view.web_view, &clear);
        gtk_widget_set_size_request(GTK_WIDGET(view.web_view), k_overlay_width, k_overlay_height);
        gtk_container_add(GTK_CONTAINER(m_overlay), GTK_WIDGET(view.web_view));
        gtk_widget_show(GTK_WIDGET(view.web_view));

        // An empty input shape lets every click and hover through to the window below.
        gtk_widget_realize(m_overlay);
        cairo_region_t* nothing = cairo_region_create();
        gtk_widget_input_shape_combine_region(m_overlay, nothing);
        cairo_region_destroy(nothing);
        m_overlay_view = &view;
        return {};
    }

    void load_pages() override
    {
        // The first load starts the web processes and sets up the graphics display, which holds
        // the main thread for about a hundred milliseconds; by now the chord and the tray are in
        // place, so that wait no longer delays them.
        if (m_main_view)
            webkit_web_view_load_uri(m_main_view->web_view, (std::string(k_origin) + "/app/").c_str());
        if (m_overlay_view)
            webkit_web_view_load_uri(m_overlay_view->web_view, (std::string(k_origin) + "/overlay/").c_str());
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
            screen = Rect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
        }
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(m_overlay), &width, &height);
        std::optional<Rect> size;
        if (width > 0 && height > 0)
            size = Rect{0, 0, width * scale, height * scale};
        if (auto point = overlay_position(screen, size)) {
            gtk_window_move(GTK_WINDOW(m_overlay), point->x / scale, point->y / scale);
            observe_host({{"kind", "host"}, {"event", "overlay-placed"}, {"x", point->x}, {"y", point->y}});
        }
    }

    void show_overlay() override
    {
        if (!m_overlay)
            return;
        gtk_window_set_keep_above(GTK_WINDOW(m_overlay), TRUE);
        gtk_widget_show(m_overlay);
        if (GdkWindow* window = gtk_widget_get_window(m_overlay))
            gdk_window_raise(window);
    }

    void hide_overlay() override
    {
        if (m_overlay)
            gtk_widget_hide(m_overlay);
    }

    void show_main() override
    {
        if (!m_main || !m_main_view)
            return;
        GtkWidget* widget = GTK_WIDGET(m_main_view->web_view);
        if (gtk_widget_get_parent(widget) != m_main) {
            g_object_ref(widget);
            gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget);
            gtk_container_add(GTK_CONTAINER(m_main), widget);
            g_object_unref(widget);
        }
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
        GtkWidget* widget = GTK_WIDGET(m_main_view->web_view);
        if (gtk_widget_get_parent(widget) != m_parking) {
            g_object_ref(widget);
            gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget);
            gtk_container_add(GTK_CONTAINER(m_parking), widget);
            g_object_unref(widget);
        }
    }

    WindowGeometry main_geometry() const override { return m_geometry; }

    // --- events --------------------------------------------------------------------------

    void deliver(std::optional<std::string> target, const std::string& event, const nlohmann::json& payload) override
    {
        std::string script = "window.__voxlet_deliver&&window.__voxlet_deliver(" + nlohmann::json(event).dump() + ","
            + payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")";
        for (auto& view : m_views) {
            if (target && *target != view->label)
                continue;
            webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()),
                nullptr, nullptr, nullptr, nullptr, nullptr);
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

    void observe_host(const nlohmann::json& record) override
    {
        if (!m_log.enabled())
            return;
        nlohmann::json line = record;
        line["at"] = now_ms();
        m_log.write(line);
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
        if (m_log.enabled())
            hooks.observe = [this](std::string_view window, const nlohmann::json& message) {
                nlohmann::json record = message;
                record["window"] = window;
                m_log.write(record);
            };
        return hooks;
    }

    View& add_view(const std::string& label, bool transparent)
    {
        auto view = std::make_unique<View>();
        view->shell = this;
        view->label = label;
        view->content = webkit_user_content_manager_new();

        nlohmann::json config = {{"label", label}, {"observe", m_log.enabled()}};
        std::string source = "window.__VOXLET_BRIDGE_CONFIG__ = " + config.dump() + ";\n"
            + "if (location.protocol === 'voxlet-app:') {\n" + std::string(k_bridge_script) + "\n}\n";
        add_script(view->content, source);
        if (!m_settings.test.extra_script.empty())
            add_script(view->content,
                "if (location.protocol === 'voxlet-app:') {\n" + read_file(m_settings.test.extra_script) + "\n}\n");
        webkit_user_content_manager_register_script_message_handler_with_reply(view->content, "voxlet", nullptr);
        g_signal_connect(view->content, "script-message-with-reply-received::voxlet",
            G_CALLBACK(&WindowHostGtk::on_message), view.get());

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_webaudio(settings, TRUE);
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        if (m_settings.test.mock_capture)
            webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
        // Hidden pages would otherwise get one timer tick a second and no animation frames, and
        // the console page does its audio work on both.
        WebKitFeatureList* features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(features, i);
            std::string_view id = webkit_feature_get_identifier(feature);
            if (id == "HiddenPageDOMTimerThrottling" || id == "DOMTimersThrottling"
                || id == "PageVisibilityBasedProcessSuppression" || id == "HiddenPageCSSAnimationSuspension")
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
        webkit_feature_list_unref(features);

        view->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
            "user-content-manager", view->content, "settings", settings, nullptr));
        g_object_ref_sink(view->web_view);
        g_object_unref(settings);
        g_object_unref(view->content);
        (void)transparent;

        g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(&WindowHostGtk::on_decide_policy), view.get());
        g_signal_connect(view->web_view, "permission-request", G_CALLBACK(&WindowHostGtk::on_permission), view.get());
        g_signal_connect(
            view->web_view, "query-permission-state", G_CALLBACK(&WindowHostGtk::on_permission_query), view.get());
        g_signal_connect(view->web_view, "create",
            G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                return nullptr;  // no pop-up windows; links go to the browser through open_url
            }),
            nullptr);
        m_views.push_back(std::move(view));
        return *m_views.back();
    }

    static void add_script(WebKitUserContentManager* content, const std::string& source)
    {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    static gboolean on_message(
        WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
    {
        auto* view = static_cast<View*>(data);
        std::string answer;
        // Only our own pages get the bridge; anything else that reached the handler is refused.
        if (!is_own_page(webkit_web_view_get_uri(view->web_view))) {
            answer = R"({"ok":false,"error":"the bridge is only available to the program's own pages"})";
        } else if (!jsc_value_is_string(value)) {
            answer = R"({"ok":false,"error":"malformed bridge message"})";
        } else {
            char* text = jsc_value_to_string(value);
            answer = view->shell->m_router.handle(view->label, text ? std::string_view(text) : std::string_view());
            g_free(text);
        }
        JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        return TRUE;
    }

    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
    {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
            && (is_own_page(uri) || (uri && std::string_view(uri) == "about:blank")))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean on_permission(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer)
    {
        // The microphone is for our own pages only; every other permission is refused.
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && is_own_page(webkit_web_view_get_uri(web_view)))
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }

    static gboolean on_permission_query(WebKitWebView* web_view, WebKitPermissionStateQuery* query, gpointer)
    {
        // Our pages always get the microphone (see on_permission), so they are told so up front;
        // otherwise the console would take "prompt" for a missing grant and show its window at every start.
        std::string_view name = webkit_permission_state_query_get_name(query);
        if (name != "microphone" || !is_own_page(webkit_web_view_get_uri(web_view)))
            return FALSE;
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
        return TRUE;
    }

    // Read-only queries about a window, in physical pixels like the overlay placement.
    static CommandResult window_query(GtkWidget* widget, std::string_view op)
    {
        GtkWindow* window = GTK_WINDOW(widget);
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        int scale = gtk_widget_get_scale_factor(widget);
        GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
        if (op == "innerSize") {
            int width = 0, height = 0;
            gtk_window_get_size(window, &width, &height);
            return nlohmann::json{{"width", width * scale}, {"height", height * scale}};
        }
        if (op == "outerPosition") {
            int x = 0, y = 0;
            gtk_window_get_position(window, &x, &y);
            return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
        }
        if (op == "scaleFactor")
            return scale;
        if (op == "isVisible")
            return static_cast<bool>(gtk_widget_get_visible(widget));
        if (op == "isMaximized")
            return static_cast<bool>(gtk_window_is_maximized(window));
        if (op == "isMinimized")
            return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        if (op == "isFocused")
            return static_cast<bool>(gtk_window_is_active(window));
        if (op == "title")
            return std::string(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
        return nullptr;
    }

    CommandResult window_op(std::string_view window, std::string_view op)
    {
        GtkWidget* widget = window == "overlay" ? m_overlay : m_main;
        static constexpr std::string_view queries[] = {"innerSize", "outerPosition", "scaleFactor", "isVisible",
            "isMaximized", "isMinimized", "isFocused", "title"};
        if (std::find(std::begin(queries), std::end(queries), op) != std::end(queries))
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
        else if (op == "hide" || op == "close")
            hide_main();
        else if (op == "setFocus")
            focus_main();
        else if (op == "minimize")
            gtk_window_iconify(GTK_WINDOW(m_main));
        else if (op == "toggleMaximize") {
            if (gtk_window_is_maximized(GTK_WINDOW(m_main)))
                gtk_window_unmaximize(GTK_WINDOW(m_main));
            else
                gtk_window_maximize(GTK_WINDOW(m_main));
        } else if (op == "startDragging" && gtk_widget_get_visible(m_main)) {
            GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_main));
            int x = 0, y = 0;
            if (seat && gdk_seat_get_pointer(seat))
                gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
            gtk_window_begin_move_drag(GTK_WINDOW(m_main), 1, x, y, GDK_CURRENT_TIME);
        }
        return nullptr;
    }

    void remember_geometry(GtkWindow* window)
    {
        if (!gtk_widget_get_visible(GTK_WIDGET(window)) || gtk_window_is_maximized(window))
            return;
        gtk_window_get_position(window, &m_geometry.x, &m_geometry.y);
        gtk_window_get_size(window, &m_geometry.width, &m_geometry.height);
    }

    static void serve(WebKitURISchemeRequest* request, gpointer data)
    {
        static_cast<WindowHostGtk*>(data)->serve_request(request);
    }

    void serve_request(WebKitURISchemeRequest* request)
    {
        std::string path =
            webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
        std::string body, type;
        int status = 200;
        if (path == "/config.js") {
            body = config_script();
            type = "text/javascript; charset=utf-8";
        } else if (const PageEntry* entry = find_page(embedded_pages(), path)) {
            auto bytes = decompress_page(*entry);
            if (bytes) {
                body = std::move(*bytes);
                type = entry->content_type;
            } else {
                status = 500;
                body = bytes.error();
                type = "text/plain; charset=utf-8";
            }
        } else {
            status = 404;
            body = "not found";
            type = "text/plain; charset=utf-8";
        }
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        // fetch() only sees the header, and WebAssembly.compileStreaming needs it.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", k_origin);
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static std::string config_script()
    {
        nlohmann::json config = nlohmann::json::object();
        const std::pair<const char*, const char*> keys[] = {{"VOXLET_SERVICE_URL", "serviceBaseUrl"},
            {"VOXLET_SUPABASE_URL", "supabaseUrl"}, {"VOXLET_SUPABASE_ANON_KEY", "supabaseAnonKey"}};
        for (const auto& [variable, key] : keys)
            if (const char* value = std::getenv(variable); value && *value)
                config[key] = value;
        return "window.__VOXLET_CONFIG__ = " + config.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)
            + ";\n";
    }

    Settings m_settings;
    ObservationLog m_log;
    BridgeRouter m_router;
    GObjectPtr<WebKitWebsiteDataManager> m_data;
    GObjectPtr<WebKitWebContext> m_context;
    std::vector<std::unique_ptr<View>> m_views;
    std::multimap<std::string, std::function<void(const nlohmann::json&)>> m_subscribers;
    View* m_main_view = nullptr;
    View* m_overlay_view = nullptr;
    GtkWidget* m_main = nullptr;
    GtkWidget* m_parking = nullptr;
    GtkWidget* m_overlay = nullptr;
    WindowGeometry m_geometry;
};

}  // namespace

TestHooks TestHooks::from_environment()
{
    TestHooks hooks;
    if (const char* file = std::getenv("VOXLET_TEST_OBSERVE"))
        hooks.observe_file = file;
    if (const char* script = std::getenv("VOXLET_TEST_SCRIPT"))
        hooks.extra_script = script;
    if (const char* mock = std::getenv("VOXLET_TEST_MOCK_CAPTURE"))
        hooks.mock_capture = std::string_view(mock) == "1";
    return hooks;
}

std::expected<std::unique_ptr<WindowHost>, std::string> WindowHost::create(
    const CommandRegistry& registry, Settings settings)
{
    auto shell = std::make_unique<WindowHostGtk>(registry, std::move(settings));
    if (auto ready = shell->init(); !ready)
        return std::unexpected(ready.error());
    return shell;
}

}  // namespace voxlet
