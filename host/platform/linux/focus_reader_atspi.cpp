// The focused element on Linux, read over AT-SPI's D-Bus protocol.
//
// The reader speaks to the accessibility bus through its own GDBus connection rather than
// through libatspi: libatspi shares one connection with the GTK accessibility bridge loaded
// into this very process and dispatches that connection's messages on whichever thread calls
// it, which would run the bridge's handlers off the main thread. GDBus calls are thread-safe,
// carry their own time-outs, and keep the worker's reads apart from everything else.

#include "platform/focus_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ranges>
#include <vector>

#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <gio/gio.h>

#include "core/utf8.h"
#include "platform/linux/handles.h"

namespace voxlet {

namespace {

constexpr const char* k_accessible = "org.a11y.atspi.Accessible";
constexpr const char* k_collection = "org.a11y.atspi.Collection";
constexpr const char* k_text = "org.a11y.atspi.Text";
constexpr const char* k_value = "org.a11y.atspi.Value";
constexpr const char* k_properties = "org.freedesktop.DBus.Properties";

// AT-SPI state numbers (AtspiStateType): bit positions in the two-word state set.
constexpr unsigned k_state_active = 1;
constexpr unsigned k_state_focused = 12;
// AtspiCollectionMatchType ALL, AtspiCollectionSortOrder CANONICAL.
constexpr gint32 k_match_all = 1;
constexpr guint32 k_sort_canonical = 1;

// Each call to another application gives up after this long: an application that hangs must
// cost its read, never the host.
constexpr gint k_call_timeout_ms = 1000;
// A walk of the active window's tree (for toolkits without the Collection interface) stops
// after this many elements.
constexpr int k_walk_limit = 4000;

using ConnectionHandle = GObjectHandle<GDBusConnection>;

struct ObjectRef {
    std::string bus_name;
    std::string path;
};

std::expected<VariantHandle, std::string> call(GDBusConnection* connection, const ObjectRef& object,
    const char* interface, const char* method, GVariant* parameters, const GVariantType* reply_type)
{
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, object.bus_name.c_str(), object.path.c_str(), interface,
        method, parameters, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, k_call_timeout_ms, nullptr, &raw);
    if (!reply) {
        ErrorHandle error(raw);
        return std::unexpected(std::string("accessibility: ") + (error ? error->message : "call failed"));
    }
    return VariantHandle(reply);
}

std::vector<ObjectRef> object_list(GVariant* array)
{
    std::vector<ObjectRef> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "(&s&o)", &name, &path)) {
        // A null reference ("" or the null path) stands for "no object".
        if (*name && std::string_view(path) != "/org/a11y/atspi/null")
            out.push_back({name, path});
    }
    return out;
}

std::expected<std::vector<ObjectRef>, std::string> children(GDBusConnection* connection, const ObjectRef& object)
{
    auto reply = call(connection, object, k_accessible, "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"));
    if (!reply)
        return std::unexpected(reply.error());
    VariantHandle list(g_variant_get_child_value(reply->get(), 0));
    return object_list(list.get());
}

bool has_state(GDBusConnection* connection, const ObjectRef& object, unsigned state)
{
    auto reply = call(connection, object, k_accessible, "GetState", nullptr, G_VARIANT_TYPE("(au)"));
    if (!reply)
        return false;
    VariantHandle words(g_variant_get_child_value(reply->get(), 0));
    const std::size_t index = state / 32;
    if (index >= g_variant_n_children(words.get()))
        return false;
    guint32 word = 0;
    g_variant_get_child(words.get(), index, "u", &word);
    return (word >> (state % 32)) & 1u;
}

// One Collection call asks the window's application for its focused descendant.
std::optional<ObjectRef> focused_by_collection(GDBusConnection* connection, const ObjectRef& window)
{
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&states, "i", static_cast<gint32>(1u << k_state_focused));
    g_variant_builder_add(&states, "i", 0);
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, k_match_all, &attributes, k_match_all, &roles,
        k_match_all, &interfaces, k_match_all, FALSE);
    GVariant* parameters = g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, k_sort_canonical, 1, TRUE);

    auto reply = call(connection, window, k_collection, "GetMatches", parameters, G_VARIANT_TYPE("(a(so))"));
    if (!reply)
        return std::nullopt;
    VariantHandle list(g_variant_get_child_value(reply->get(), 0));
    auto matches = object_list(list.get());
    if (matches.empty())
        return std::nullopt;
    return matches.front();
}

std::optional<ObjectRef> focused_by_walk(GDBusConnection* connection, const ObjectRef& window)
{
    std::vector<ObjectRef> pending{window};
    int visited = 0;
    while (!pending.empty() && visited++ < k_walk_limit) {
        ObjectRef object = std::move(pending.back());
        pending.pop_back();
        if (has_state(connection, object, k_state_focused))
            return object;
        if (auto kids = children(connection, object)) {
            for (ObjectRef& kid : std::views::reverse(*kids))
                pending.push_back(std::move(kid));
        }
    }
    return std::nullopt;
}

std::expected<ObjectRef, std::string> find_focused(GDBusConnection* connection)
{
    const ObjectRef desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    auto applications = children(connection, desktop);
    if (!applications)
        return std::unexpected(applications.error());
    for (const ObjectRef& application : *applications) {
        auto windows = children(connection, application);
        if (!windows)
            continue;  // an application that vanished or hangs does not hide the others
        for (const ObjectRef& window : *windows) {
            if (!has_state(connection, window, k_state_active))
                continue;
            if (auto found = focused_by_collection(connection, window))
                return *found;
            if (auto found = focused_by_walk(connection, window))
                return *found;
        }
    }
    return std::unexpected("accessibility: no element has the keyboard focus");
}

// True while a key other than a modifier is down. Held modifiers alone never keep a grab
// active (the chord's grab belongs to its Space key), and the user may well still hold them.
bool non_modifier_key_down(Display* display)
{
    char keys[32] = {};
    XQueryKeymap(display, keys);
    if (XModifierKeymap* modifiers = XGetModifierMapping(display)) {
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            const KeyCode code = modifiers->modifiermap[i];
            if (code)
                keys[code / 8] = static_cast<char>(keys[code / 8] & ~(1 << (code % 8)));
        }
        XFreeModifiermap(modifiers);
    }
    return std::ranges::any_of(keys, [](char bits) { return bits != 0; });
}

// On X11 the push-to-talk chord is a key grab: while the chord is held, the application that
// had the focus is told it lost it, and its toolkit reports no focused element. The keyboard
// goes back to it when the keys come up (nothing can be typed into it meanwhile, so its text
// is still what it was at the press), so a read that finds no focus while keys are held waits
// for them, then looks again.
std::expected<ObjectRef, std::string> find_focused_after_keys(GDBusConnection* connection)
{
    auto found = find_focused(connection);
    if (found)
        return found;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display || !non_modifier_key_down(display.get()))
        return found;

    // Bounded by the longest take the console records (120 s), with room to spare.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(130);
    while (non_modifier_key_down(display.get())) {
        if (std::chrono::steady_clock::now() >= give_up)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The application hears of the focus coming back a moment after the keys are up.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        found = find_focused(connection);
        if (found)
            return found;
    }
    return found;
}

std::expected<std::string, std::string> accessibility_bus_address()
{
    // The same override libatspi honours, then the bus launcher's answer on the session bus.
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address)
        return std::string(address);
    GError* raw = nullptr;
    ConnectionHandle session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!session) {
        ErrorHandle error(raw);
        return std::unexpected(std::string("accessibility: no session bus: ") + (error ? error->message : ""));
    }
    auto reply = call(
        session.get(), {"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"));
    if (!reply)
        return std::unexpected(reply.error());
    const gchar* address = nullptr;
    g_variant_get(reply->get(), "(&s)", &address);
    return std::string(address);
}

// Cuts UTF-8 text after at most limit UTF-16 code units, at a character boundary.
std::string cut_to_utf16_units(std::string text, std::size_t limit)
{
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // D-Bus strings are valid UTF-8; a malformed byte would count as one unit all the same.
        const std::size_t length = std::max<std::size_t>(decode_utf8(text, i).length, 1);
        const std::size_t needed = length == 4 ? 2 : 1;
        if (units + needed > limit)
            break;
        units += needed;
        i += length;
    }
    text.resize(std::min(i, text.size()));
    return text;
}

// The D-Bus interfaces an element implements. Asking for a property of an interface the
// element lacks makes some toolkits log criticals in the target application, so the reads
// check first.
std::vector<std::string> interfaces_of(GDBusConnection* connection, const ObjectRef& object)
{
    std::vector<std::string> names;
    auto reply = call(connection, object, k_accessible, "GetInterfaces", nullptr, G_VARIANT_TYPE("(as)"));
    if (!reply)
        return names;
    VariantHandle list(g_variant_get_child_value(reply->get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name))
        names.emplace_back(name);
    return names;
}

class AtspiFocusReader final : public FocusReader {
public:
    AtspiFocusReader(ConnectionHandle connection, ObjectRef focused)
        : m_connection(std::move(connection)),
          m_focused(std::move(focused)),
          m_interfaces(interfaces_of(m_connection.get(), m_focused))
    { }

    std::expected<std::string, std::string> document_text(std::size_t max_utf16_units) override
    {
        if (!implements(k_text))
            return std::unexpected("accessibility: the focused element has no text");
        auto count_reply = call(m_connection.get(), m_focused, k_properties, "Get",
            g_variant_new("(ss)", k_text, "CharacterCount"), G_VARIANT_TYPE("(v)"));
        if (!count_reply)
            return std::unexpected(count_reply.error());
        VariantHandle boxed(g_variant_get_child_value(count_reply->get(), 0));
        VariantHandle count_value(g_variant_get_variant(boxed.get()));
        if (!g_variant_is_of_type(count_value.get(), G_VARIANT_TYPE_INT32))
            return std::unexpected("accessibility: the text length has the wrong type");
        const gint32 count = g_variant_get_int32(count_value.get());
        if (count <= 0)
            return std::string();

        // Offsets count characters, each one or two UTF-16 units, so this many characters always
        // cover the limit; the exact cut happens below.
        const auto end = static_cast<gint32>(std::min<std::size_t>(static_cast<std::size_t>(count), max_utf16_units));
        auto text_reply = call(
            m_connection.get(), m_focused, k_text, "GetText", g_variant_new("(ii)", 0, end), G_VARIANT_TYPE("(s)"));
        if (!text_reply)
            return std::unexpected(text_reply.error());
        const gchar* text = nullptr;
        g_variant_get(text_reply->get(), "(&s)", &text);
        return cut_to_utf16_units(text, max_utf16_units);
    }

    std::expected<std::string, std::string> value_text() override
    {
        if (!implements(k_value))
            return std::unexpected("accessibility: the focused element has no value");
        auto reply = call(m_connection.get(), m_focused, k_properties, "Get", g_variant_new("(ss)", k_value, "Text"),
            G_VARIANT_TYPE("(v)"));
        if (!reply)
            return std::unexpected(reply.error());
        VariantHandle boxed(g_variant_get_child_value(reply->get(), 0));
        VariantHandle value(g_variant_get_variant(boxed.get()));
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
            return std::unexpected("accessibility: the value text has the wrong type");
        return std::string(g_variant_get_string(value.get(), nullptr));
    }

    std::expected<std::size_t, std::string> caret_offset() override
    {
        if (!implements(k_text))
            return std::unexpected("accessibility: the focused element has no text");
        auto reply = call(m_connection.get(), m_focused, k_properties, "Get",
            g_variant_new("(ss)", k_text, "CaretOffset"), G_VARIANT_TYPE("(v)"));
        if (!reply)
            return std::unexpected(reply.error());
        VariantHandle boxed(g_variant_get_child_value(reply->get(), 0));
        VariantHandle value(g_variant_get_variant(boxed.get()));
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32))
            return std::unexpected("accessibility: the caret offset has the wrong type");
        const gint32 offset = g_variant_get_int32(value.get());
        if (offset < 0)
            return std::unexpected("accessibility: the element shows no caret");
        return static_cast<std::size_t>(offset);
    }

    std::expected<std::string, std::string> text_range(std::size_t start, std::size_t end) override
    {
        if (!implements(k_text))
            return std::unexpected("accessibility: the focused element has no text");
        auto reply = call(m_connection.get(), m_focused, k_text, "GetText",
            g_variant_new("(ii)", static_cast<gint32>(start), static_cast<gint32>(end)), G_VARIANT_TYPE("(s)"));
        if (!reply)
            return std::unexpected(reply.error());
        const gchar* text = nullptr;
        g_variant_get(reply->get(), "(&s)", &text);
        return std::string(text);
    }

    bool select_range(std::size_t start, std::size_t end) override
    {
        if (!implements(k_text))
            return false;
        const auto from = static_cast<gint32>(start);
        const auto to = static_cast<gint32>(end);
        // An element with a selection already changes it; one without gets a new one.
        for (const char* method : {"SetSelection", "AddSelection"}) {
            GVariant* parameters = std::string_view(method) == "SetSelection" ? g_variant_new("(iii)", 0, from, to)
                                                                              : g_variant_new("(ii)", from, to);
            if (auto reply = call(m_connection.get(), m_focused, k_text, method, parameters, G_VARIANT_TYPE("(b)"))) {
                gboolean done = FALSE;
                g_variant_get(reply->get(), "(b)", &done);
                if (done)
                    return true;
            }
        }
        return false;
    }

private:
    bool implements(std::string_view interface) const
    {
        return std::ranges::find(m_interfaces, interface) != m_interfaces.end();
    }

    ConnectionHandle m_connection;
    ObjectRef m_focused;
    std::vector<std::string> m_interfaces;
};

}  // namespace

std::expected<std::unique_ptr<FocusReader>, std::string> FocusReader::create()
{
    auto address = accessibility_bus_address();
    if (!address)
        return std::unexpected(address.error());
    GError* raw = nullptr;
    ConnectionHandle connection(g_dbus_connection_new_for_address_sync(address->c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    if (!connection) {
        ErrorHandle error(raw);
        return std::unexpected(std::string("accessibility: cannot reach the bus: ") + (error ? error->message : ""));
    }
    auto focused = find_focused_after_keys(connection.get());
    if (!focused)
        return std::unexpected(focused.error());
    return std::make_unique<AtspiFocusReader>(std::move(connection), std::move(*focused));
}

}  // namespace voxlet
