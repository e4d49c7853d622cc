// The focused window where the compositor names no windows to ordinary programs (KWin): the
// accessibility tree's active window, its application's name and process. Toolkits name their
// application in the tree as they name it to the compositor (GTK: the program's name), which
// is what desktop entries are matched by.

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <unistd.h>

#include "platform/wayland/portal.h"
#include "platform/wayland/session.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

namespace {

constexpr const char* k_accessible = "org.a11y.atspi.Accessible";
constexpr unsigned k_state_active = 1;  // AtspiStateType's ACTIVE, a bit of the first word
// An application that hangs costs its own read, never the program: each call gives up soon.
constexpr gint k_call_limit_ms = 300;
// More applications than anyone runs: the walk ends there whatever the tree says.
constexpr std::size_t k_application_limit = 200;

struct Object {
    std::string bus_name, path;
};

portal::Variant call(GDBusConnection* connection, const Object& object, const char* interface, const char* method,
    GVariant* parameters, const char* reply_type)
{
    return portal::Variant(g_dbus_connection_call_sync(connection, object.bus_name.c_str(), object.path.c_str(),
        interface, method, parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, k_call_limit_ms,
        nullptr, nullptr));
}

std::vector<Object> children(GDBusConnection* connection, const Object& object)
{
    std::vector<Object> found;
    auto reply = call(connection, object, k_accessible, "GetChildren", nullptr, "(a(so))");
    if (!reply.get())
        return found;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &name, &path))
        if (*name && std::string_view(path) != "/org/a11y/atspi/null")
            found.push_back({name, path});
    g_variant_iter_free(iter);
    return found;
}

bool active(GDBusConnection* connection, const Object& object)
{
    auto reply = call(connection, object, k_accessible, "GetState", nullptr, "(au)");
    if (!reply.get())
        return false;
    portal::Variant words(g_variant_get_child_value(reply.get(), 0));
    if (g_variant_n_children(words.get()) == 0)
        return false;
    guint32 word = 0;
    g_variant_get_child(words.get(), 0, "u", &word);
    return (word >> k_state_active) & 1u;
}

std::string name_of(GDBusConnection* connection, const Object& object)
{
    auto reply = call(connection, object, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", k_accessible, "Name"), "(v)");
    if (!reply.get())
        return "";
    portal::Variant value;
    {
        GVariant* inner = nullptr;
        g_variant_get(reply.get(), "(v)", &inner);
        value = portal::Variant(inner);
    }
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(value.get(), nullptr) : "";
}

guint32 process_of(GDBusConnection* connection, const std::string& bus_name)
{
    auto reply = call(connection, {"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    guint32 pid = 0;
    if (reply.get())
        g_variant_get(reply.get(), "(u)", &pid);
    return pid;
}

// The accessibility bus, opened once and kept; null where there is none.
GDBusConnection* accessibility_bus()
{
    static GDBusConnection* const connection = []() -> GDBusConnection* {
        std::string address;
        if (const char* set = std::getenv("AT_SPI_BUS_ADDRESS"); set && *set) {
            address = set;
        } else if (GDBusConnection* session = portal::bus()) {
            auto reply = call(session, {"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress", nullptr, "(s)");
            if (!reply.get())
                return nullptr;
            const gchar* found = nullptr;
            g_variant_get(reply.get(), "(&s)", &found);
            address = found;
        }
        if (address.empty())
            return nullptr;
        return g_dbus_connection_new_for_address_sync(address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }();
    return connection;
}

}  // namespace

ForegroundInfo accessible_foreground()
{
    ForegroundInfo info;
    GDBusConnection* connection = accessibility_bus();
    if (!connection)
        return info;
    auto applications = children(connection, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
    if (applications.size() > k_application_limit)
        applications.resize(k_application_limit);
    const auto self = static_cast<guint32>(getpid());
    for (const auto& application : applications) {
        const guint32 pid = process_of(connection, application.bus_name);
        if (pid == self)
            continue;
        for (const auto& window : children(connection, application)) {
            if (!active(connection, window))
                continue;
            info.has_window = true;
            info.title = cap_title(name_of(connection, window));
            info.wm_instance = info.wm_class = name_of(connection, application);
            std::error_code error;
            if (pid != 0)
                info.executable =
                    std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
            return info;
        }
    }
    return info;
}

}  // namespace voxlet::wayland
