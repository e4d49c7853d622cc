// The desktop portal's requests: a method call answers with a request object at once, and the
// answer itself comes later as that object's Response signal. The object's path is known in
// advance (our bus name and a token of ours), so the signal is listened for before the call.

#include "platform/wayland/portal.h"

#include <atomic>
#include <vector>

namespace voxlet::wayland::portal {

namespace {

struct Answer {
    bool arrived = false;
    guint32 code = 2;
    GVariant* results = nullptr;
};

void on_response(
    GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data)
{
    auto& answer = *static_cast<Answer*>(data);
    if (answer.arrived || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
        return;
    answer.arrived = true;
    g_variant_get(parameters, "(u@a{sv})", &answer.code, &answer.results);
}

std::string error_text(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// Our unique bus name as the portal writes it in request paths: ":1.42" becomes "1_42".
std::string sender_part(GDBusConnection* connection)
{
    std::string name = g_dbus_connection_get_unique_name(connection);
    if (!name.empty() && name[0] == ':')
        name.erase(0, 1);
    for (char& c : name)
        if (c == '.')
            c = '_';
    return name;
}

}  // namespace

GDBusConnection* bus()
{
    static GDBusConnection* const connection = [] {
        GError* error = nullptr;
        GDBusConnection* made = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (error)
            g_error_free(error);
        return made;
    }();
    return connection;
}

std::expected<Variant, std::string> property(const char* interface, const char* name)
{
    GDBusConnection* connection = bus();
    if (!connection)
        return std::unexpected("no session bus");
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, k_name, k_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply)
        return std::unexpected(error_text(error));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return Variant(value);
}

std::expected<Variant, std::string> request(const char* interface, const char* method,
    std::initializer_list<GVariant*> leading, GVariantBuilder* options, int timeout_ms)
{
    GDBusConnection* connection = bus();
    std::vector<GVariant*> arguments(leading);
    if (!connection) {
        for (GVariant* argument : arguments)
            g_variant_unref(g_variant_ref_sink(argument));
        g_variant_builder_clear(options);
        return std::unexpected("no session bus");
    }
    static std::atomic<unsigned> s_counter{0};
    const std::string token = "voxlet" + std::to_string(++s_counter);
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender_part(connection) + "/" + token;
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    arguments.push_back(g_variant_builder_end(options));

    // The Response is delivered to a context of this call's own, so that waiting for it runs
    // nothing else of the thread's (on the main thread: no other event of the program).
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Answer answer;
    const guint subscription = g_dbus_connection_signal_subscribe(connection, k_name, "org.freedesktop.portal.Request",
        "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, k_name, k_path, interface, method,
        g_variant_new_tuple(arguments.data(), arguments.size()), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        timeout_ms, nullptr, &error);
    std::string failure;
    if (!reply) {
        failure = std::string(method) + ": " + error_text(error);
    } else {
        g_variant_unref(reply);
        bool timed_out = false;
        GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms));
        g_source_set_callback(
            timer,
            +[](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &timed_out, nullptr);
        g_source_attach(timer, context);
        while (!answer.arrived && !timed_out)
            g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        if (!answer.arrived)
            failure = std::string(method) + ": the portal did not answer in time";
        else if (answer.code != 0)
            failure = std::string(method) + (answer.code == 1 ? ": refused" : ": failed");
    }
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    g_main_context_pop_thread_default(context);
    // What the subscription still had queued for this context goes with it.
    while (g_main_context_iteration(context, FALSE)) { }
    g_main_context_unref(context);
    if (!failure.empty()) {
        if (answer.results)
            g_variant_unref(answer.results);
        return std::unexpected(failure);
    }
    return Variant(answer.results);
}

std::string session_handle(GVariant* results)
{
    if (!results)
        return "";
    GVariant* value = g_variant_lookup_value(results, "session_handle", nullptr);
    if (!value)
        return "";
    // The documentation says a string; some backends send an object path.
    std::string handle =
        g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
        ? g_variant_get_string(value, nullptr)
        : "";
    g_variant_unref(value);
    return handle;
}

void close_session(const std::string& handle)
{
    GDBusConnection* connection = bus();
    if (!connection || handle.empty() || !g_variant_is_object_path(handle.c_str()))
        return;
    // Waited for, briefly: at exit no main loop would send a call left for later.
    GVariant* reply = g_dbus_connection_call_sync(connection, k_name, handle.c_str(), "org.freedesktop.portal.Session",
        "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

}  // namespace voxlet::wayland::portal
