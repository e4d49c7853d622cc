// The focused window on KWin: a small script loaded into KWin over D-Bus (which KWin allows any
// program of the session) calls us back with the active window's class, desktop entry, title
// and process at every change of the active window. The answers are kept on the main thread,
// so a press reads them without a round trip. Only KWin itself is listened to: a call from any
// other program on the bus is refused.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/wayland/portal.h"
#include "platform/wayland/session.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

namespace {

constexpr const char* k_object_path = "/com/northpier/voxlet/ActiveWindow";
constexpr const char* k_interface = "com.northpier.voxlet.ActiveWindow";
constexpr const char* k_script_name = "voxlet-active-window";
constexpr const char* k_introspection = "<node><interface name='com.northpier.voxlet.ActiveWindow'>"
                                        "<method name='Active'><arg type='s' direction='in'/><arg type='s' "
                                        "direction='in'/><arg type='s' direction='in'/><arg type='i' "
                                        "direction='in'/></method></interface></node>";
constexpr gint k_call_limit_ms = 5000;

struct Active {
    bool known = false;
    std::string resource_class, desktop_file, caption;
    gint32 pid = 0;
};

Active g_active;
std::string g_kwin;  // KWin's unique bus name, the only caller listened to

void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    if (g_kwin != sender || g_strcmp0(method, "Active") != 0
        || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sssi)"))) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.AccessDenied", "only KWin reports the active window");
        return;
    }
    const gchar* resource_class = nullptr;
    const gchar* desktop_file = nullptr;
    const gchar* caption = nullptr;
    g_variant_get(parameters, "(&s&s&si)", &resource_class, &desktop_file, &caption, &g_active.pid);
    g_active.known = true;
    g_active.resource_class = resource_class;
    g_active.desktop_file = desktop_file;
    g_active.caption = caption;
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable k_vtable{on_method_call, nullptr, nullptr, {}};

portal::Variant call_kwin(
    const char* path, const char* interface, const char* method, GVariant* parameters, const char* reply_type)
{
    return portal::Variant(g_dbus_connection_call_sync(portal::bus(), "org.kde.KWin", path, interface, method,
        parameters, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, k_call_limit_ms,
        nullptr, nullptr));
}

// The script, calling back the connection named caller.
std::string script_text(const std::string& caller)
{
    return "function report(w) {\n"
           "  callDBus(\""
        + caller + "\", \"" + k_object_path + "\", \"" + k_interface
        + "\", \"Active\", w ? String(w.resourceClass) : \"\",\n"
          "    w ? String(w.desktopFileName) : \"\", w ? String(w.caption) : \"\", w ? w.pid : 0);\n"
          "}\n"
          "report(workspace.activeClient);\n"
          "workspace.clientActivated.connect(report);\n";
}

}  // namespace

bool start_kwin_script()
{
    GDBusConnection* connection = portal::bus();
    if (!connection)
        return false;
    auto owner = portal::Variant(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus",
        "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", "org.kde.KWin"),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, k_call_limit_ms, nullptr, nullptr));
    if (!owner.get())
        return false;  // not KWin
    const gchar* kwin = nullptr;
    g_variant_get(owner.get(), "(&s)", &kwin);
    g_kwin = kwin;

    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    const std::string path = std::string(runtime) + "/voxlet-active-window.js";
    {
        std::ofstream file(path, std::ios::trunc);
        file << script_text(g_dbus_connection_get_unique_name(connection));
        if (!file)
            return false;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    if (!node)
        return false;
    const guint registration = g_dbus_connection_register_object(
        connection, k_object_path, node->interfaces[0], &k_vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (registration == 0)
        return false;

    // A copy an earlier run left loaded (it calls a connection gone since) goes first.
    (void)call_kwin("/Scripting", "org.kde.kwin.Scripting", "unloadScript", g_variant_new("(s)", k_script_name), "(b)");
    auto loaded = call_kwin("/Scripting", "org.kde.kwin.Scripting", "loadScript",
        g_variant_new("(ss)", path.c_str(), k_script_name), "(i)");
    gint32 id = -1;
    if (loaded.get())
        g_variant_get(loaded.get(), "(i)", &id);
    // KWin 5.27 puts a loaded script at /ID; later versions at /Scripting/ScriptID.
    const bool ran = id >= 0
        && (call_kwin(("/" + std::to_string(id)).c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr).get()
            || call_kwin(
                ("/Scripting/Script" + std::to_string(id)).c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr)
                   .get());
    if (!ran) {
        std::fprintf(stderr, "voxlet: KWin did not run the script that names the active window\n");
        g_dbus_connection_unregister_object(connection, registration);
        return false;
    }
    return true;
}

ForegroundInfo kwin_foreground()
{
    ForegroundInfo info;
    if (!g_active.known || (g_active.resource_class.empty() && g_active.caption.empty()))
        return info;
    info.has_window = true;
    info.title = cap_title(g_active.caption);
    info.wm_class = g_active.resource_class;
    info.wm_instance = g_active.desktop_file.empty() ? g_active.resource_class : g_active.desktop_file;
    if (g_active.pid > 0) {
        std::error_code error;
        info.executable =
            std::filesystem::read_symlink("/proc/" + std::to_string(g_active.pid) + "/exe", error).string();
    }
    return info;
}

}  // namespace voxlet::wayland
