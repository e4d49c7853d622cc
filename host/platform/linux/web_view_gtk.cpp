#include "platform/linux/web_view_gtk.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/window_ops.h"
#include "platform/linux/bridge_script.h"
#include "platform/linux/page_server_gtk.h"

namespace voxlet {

namespace {

// A page whose web process ended (a crash, the system's memory limit) is loaded again, so the
// console and the pill come back by themselves; one that keeps ending its process is left after
// this many loads within the window, rather than started again and again.
constexpr int k_reload_limit = 3;
constexpr auto k_reload_window = std::chrono::minutes(1);

// Scripts run only in the program's own pages, whatever else a view might come to show.
std::string for_own_pages(std::string_view source)
{
    return "if (location.protocol === '" + std::string(k_page_scheme) + ":') {\n" + std::string(source) + "\n}\n";
}

void add_script(WebKitUserContentManager* content, const std::string& source)
{
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// What the bridge script reads from window.__VOXLET_BRIDGE_CONFIG__: its window, whether it
// reports deliveries, and the window operations it offers.
std::string bridge_config(const PageViewSettings& settings)
{
    nlohmann::json actions = nlohmann::json::array(), queries = nlohmann::json::array();
    for (std::string_view op : k_window_actions)
        actions.push_back(op);
    for (std::string_view op : k_window_queries)
        queries.push_back(op);
    nlohmann::json config = {{"label", settings.label}, {"observe", settings.observe},
        {"windowActions", std::move(actions)}, {"windowQueries", std::move(queries)}};
    return "window.__VOXLET_BRIDGE_CONFIG__ = " + config.dump() + ";\n";
}

WebKitSettings* page_settings(bool mock_capture)
{
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // A page left for another (the console for sign-in) is not kept alive behind it.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (mock_capture)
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
    return settings;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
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

gboolean on_permission(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer)
{
    // The microphone is for our own pages only; every other permission is refused.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && is_own_page(webkit_web_view_get_uri(web_view)))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_permission_query(WebKitWebView* web_view, WebKitPermissionStateQuery* query, gpointer)
{
    // Our pages always get the microphone (see on_permission), so they are told so up front;
    // otherwise the console would take "prompt" for a missing grant and show its window at every start.
    std::string_view name = webkit_permission_state_query_get_name(query);
    if (name != "microphone" || !is_own_page(webkit_web_view_get_uri(web_view)))
        return FALSE;
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;  // no pop-up windows; links go to the browser through open_url
}

}  // namespace

PageView::PageView(WebKitWebContext* context, PageViewSettings settings, BridgeHandler handler)
    : m_settings(std::move(settings)),
      m_handler(std::move(handler))
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_script(content, bridge_config(m_settings) + for_own_pages(k_bridge_script));
    if (!m_settings.extra_script.empty())
        add_script(content, for_own_pages(m_settings.extra_script));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "voxlet", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::voxlet", G_CALLBACK(&PageView::on_message), this);

    WebKitSettings* web_settings = page_settings(m_settings.mock_capture);
    // A related view takes its context from the view whose web process it shares.
    if (m_settings.share_process_with)
        m_web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", m_settings.share_process_with,
            "user-content-manager", content, "settings", web_settings, nullptr));
    else
        m_web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
            content, "settings", web_settings, nullptr));
    g_object_ref_sink(m_web_view);
    g_object_unref(web_settings);
    g_object_unref(content);

    g_signal_connect(m_web_view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
    g_signal_connect(m_web_view, "permission-request", G_CALLBACK(&on_permission), nullptr);
    g_signal_connect(m_web_view, "query-permission-state", G_CALLBACK(&on_permission_query), nullptr);
    g_signal_connect(m_web_view, "create", G_CALLBACK(&on_create), nullptr);
    g_signal_connect(m_web_view, "web-process-terminated", G_CALLBACK(&PageView::on_web_process_terminated), this);
    g_signal_connect(m_web_view, "draw", G_CALLBACK(&PageView::on_draw), this);
    g_signal_connect(m_web_view, "load-changed", G_CALLBACK(&PageView::on_load_changed), this);
}

PageView::~PageView()
{
    // The content manager outlives this object inside the web process's bookkeeping; its
    // handler must not call back into a destroyed view.
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(m_web_view), this);
    g_object_unref(m_web_view);
}

void PageView::load(std::string_view path)
{
    webkit_web_view_load_uri(m_web_view, (std::string(k_page_origin) + std::string(path)).c_str());
}

void PageView::run_script(const std::string& script)
{
    webkit_web_view_evaluate_javascript(
        m_web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    // Ended by the program itself: it is closing the view.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    auto* view = static_cast<PageView*>(data);
    const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
    auto now = std::chrono::steady_clock::now();
    std::erase_if(view->m_reloads, [now](auto at) { return now - at > k_reload_window; });
    if (static_cast<int>(view->m_reloads.size()) >= k_reload_limit) {
        std::fprintf(stderr,
            "voxlet: the %s page's web process %s; not loading the page again, it was loaded %d times in a minute\n",
            view->label().c_str(), what, k_reload_limit);
        return;
    }
    view->m_reloads.push_back(now);
    std::fprintf(stderr, "voxlet: the %s page's web process %s; loading the page again\n", view->label().c_str(), what);
    // Not drawn until the page is in again, as at its first load (see on_draw).
    view->m_drawing_held = true;
    webkit_web_view_reload(view->m_web_view);
}

// A web view that is drawn before its page has anything to show waits, holding the main thread,
// until the web process has painted the page or half a second has passed. While the first load
// is under way that paint waits in turn for the page's document, style sheets and scripts, which
// the main thread serves (page_server_gtk.cpp): each such draw held the load for the full half
// second. The console's window is mapped, and so drawn, as that load begins, and in about half
// the starts the page's navigation or its DOMContentLoaded was delayed so. Until the first load
// has finished the view is therefore not drawn at all (its window's background shows instead);
// the same holds while a page whose web process crashed loads again.
gboolean PageView::on_draw(GtkWidget*, cairo_t*, gpointer data)
{
    return static_cast<PageView*>(data)->m_drawing_held ? TRUE : FALSE;
}

void PageView::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data)
{
    auto* view = static_cast<PageView*>(data);
    if (!view->m_drawing_held || event != WEBKIT_LOAD_FINISHED)
        return;
    view->m_drawing_held = false;
    gtk_widget_queue_draw(GTK_WIDGET(web_view));
}

gboolean PageView::on_message(
    WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* view = static_cast<PageView*>(data);
    std::string answer;
    // Only our own pages get the bridge; anything else that reached the handler is refused.
    if (!is_own_page(webkit_web_view_get_uri(view->m_web_view))) {
        answer = R"({"ok":false,"error":"the bridge is only available to the program's own pages"})";
    } else if (!jsc_value_is_string(value)) {
        answer = R"({"ok":false,"error":"malformed bridge message"})";
    } else {
        char* text = jsc_value_to_string(value);
        answer = view->m_handler(view->label(), text ? std::string_view(text) : std::string_view());
        g_free(text);
    }
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
}

}  // namespace voxlet
