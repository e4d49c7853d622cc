#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

namespace voxlet {

struct PageViewSettings {
    std::string label;  // the window the page reports in the bridge: "main" or "overlay"
    bool observe = false;  // the bridge reports every delivered event back (tests only)
    std::string extra_script;  // injected after the bridge (tests only)
    bool mock_capture = false;  // the mock microphone instead of real devices (tests only)
    // A view whose web process this one shares, instead of starting a process of its own.
    WebKitWebView* share_process_with = nullptr;
};

// Answers one bridge message from the page in the window `label` with the JSON reply text.
using BridgeHandler = std::function<std::string(std::string_view label, std::string_view message)>;

// One web view for one of the program's own pages: the bridge injected at document start and
// its messages handed to the handler; navigation, pop-ups and permissions limited to the
// program's own pages; no throttling while the page is hidden. Not copyable or movable: the
// web view's signals hold its address.
class PageView {
public:
    PageView(WebKitWebContext* context, PageViewSettings settings, BridgeHandler handler);
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;
    ~PageView();

    [[nodiscard]] WebKitWebView* web_view() const { return m_web_view; }
    [[nodiscard]] const std::string& label() const { return m_settings.label; }

    // Loads the page at path ("/app/") from the program's own origin.
    void load(std::string_view path);
    // Runs script in the page without waiting for its result.
    void run_script(const std::string& script);

private:
    static gboolean on_message(
        WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
    static gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer data);
    static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data);

    PageViewSettings m_settings;
    BridgeHandler m_handler;
    WebKitWebView* m_web_view = nullptr;  // owned by its container, plus our reference
    std::vector<std::chrono::steady_clock::time_point> m_reloads;  // after the web process ended, lately
    // The view is not drawn until its first load (or a reload after a crash) has finished (see on_draw).
    bool m_drawing_held = true;
};

}  // namespace voxlet
