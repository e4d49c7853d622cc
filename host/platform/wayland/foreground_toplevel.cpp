// The focused window on wlroots compositors: the foreign-toplevel list, which names every
// window's application id and title and marks the one that is activated. Followed on the main
// thread's connection for the program's life, so a press reads it without a round trip.

#include <map>
#include <string>

#include "platform/wayland/gnome_shell.h"
#include "platform/wayland/session.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

namespace {

struct Toplevel {
    std::string title, app_id;
    bool activated = false;
    // What arrived since the last "done", applied together as the protocol asks.
    std::string pending_title, pending_app_id;
    bool pending_activated = false;
};

std::map<ToplevelHandle*, Toplevel> g_toplevels;

void on_title(void*, ToplevelHandle* handle, const char* title) { g_toplevels[handle].pending_title = title; }
void on_app_id(void*, ToplevelHandle* handle, const char* app_id) { g_toplevels[handle].pending_app_id = app_id; }
void on_output(void*, ToplevelHandle*, wl_output*) { }
void on_state(void*, ToplevelHandle* handle, wl_array* state)
{
    bool activated = false;
    const auto* values = static_cast<const std::uint32_t*>(state->data);
    for (std::size_t i = 0; i < state->size / sizeof(std::uint32_t); ++i)
        activated = activated || values[i] == k_toplevel_state_activated;
    g_toplevels[handle].pending_activated = activated;
}
void on_done(void*, ToplevelHandle* handle)
{
    auto& toplevel = g_toplevels[handle];
    toplevel.title = toplevel.pending_title;
    toplevel.app_id = toplevel.pending_app_id;
    toplevel.activated = toplevel.pending_activated;
}
void on_closed(void*, ToplevelHandle* handle)
{
    g_toplevels.erase(handle);
    toplevel_handle_destroy(handle);
}
void on_parent(void*, ToplevelHandle*, ToplevelHandle*) { }

const ToplevelHandleListener k_handle_listener{
    on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

void on_toplevel(void*, ToplevelManager*, ToplevelHandle* handle)
{
    g_toplevels[handle];
    wl_proxy_add_listener(
        proxy(handle), reinterpret_cast<void (**)()>(const_cast<ToplevelHandleListener*>(&k_handle_listener)), nullptr);
}
void on_finished(void*, ToplevelManager*) { }

const ToplevelManagerListener k_manager_listener{on_toplevel, on_finished};

}  // namespace

void watch_toplevels(Globals& globals)
{
    if (globals.toplevels)
        wl_proxy_add_listener(proxy(globals.toplevels),
            reinterpret_cast<void (**)()>(const_cast<ToplevelManagerListener*>(&k_manager_listener)), nullptr);
}

ForegroundInfo foreground_window()
{
    if (globals() && globals()->gnome_shell)
        return gnome::foreground_window();
    if (const Globals* found = globals(); !found || !found->toplevels) {
        // KWin's own answer where its script runs, else the accessibility tree's.
        if (found && found->kwin_script)
            if (auto info = kwin_foreground(); info.has_window)
                return info;
        return accessible_foreground();
    }
    ForegroundInfo info;
    for (const auto& [handle, toplevel] : g_toplevels) {
        if (!toplevel.activated)
            continue;
        info.has_window = true;
        info.title = cap_title(toplevel.title);
        info.wm_instance = toplevel.app_id;
        info.wm_class = toplevel.app_id;
        break;
    }
    return info;
}

}  // namespace voxlet::wayland
