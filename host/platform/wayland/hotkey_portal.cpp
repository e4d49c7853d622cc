// The chord through the desktop portal's global shortcuts (KDE Plasma): the desktop owns the
// key and tells us of its press (Activated) and its release (Deactivated). Plasma 5.27 binds
// only the shortcuts that CreateSession's options carry, and keeps them under the session's
// token: one fixed token keeps the user's own choice of key, made in System Settings, from one
// run to the next (the preferred trigger is only a first suggestion). BindShortcuts opens
// System Settings there, so it is sent only when the user asks for another chord. What the key
// is, the desktop says: ListShortcuts once the session is up, and ShortcutsChanged whenever the
// user changes it.

#include <cstdio>
#include <optional>

#include "platform/wayland/portal.h"
#include "platform/wayland/session.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

namespace {

constexpr const char* k_shortcut_id = "push-to-talk";
constexpr const char* k_session_token = "voxlet";
constexpr const char* k_trial_token = "voxlet_trial";
// A portal answers in milliseconds; its backend may first have to start.
constexpr int k_answer_limit_ms = 10000;

// The chord as the portal's triggers are written: modifier names, then the key's keysym name.
std::string trigger_of(const Chord& chord) { return spell_chord(chord, {"CTRL+", "ALT+", "SHIFT+", "LOGO+"}); }

// The one shortcut, as a(sa{sv}) (a floating reference).
GVariant* shortcuts_of(const Chord& chord)
{
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string("Voxlet push-to-talk"));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger_of(chord).c_str()));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(s@a{sv})", k_shortcut_id, g_variant_builder_end(&properties));
    return g_variant_builder_end(&list);
}

// Our shortcut's trigger as the desktop describes it in a list of shortcuts (a(sa{sv})), in its
// own words ("Ctrl+Alt+K"), "" when it gives none; nullopt when the list does not have it.
std::optional<std::string> trigger_in(GVariant* shortcuts)
{
    if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})")))
        return std::nullopt;
    std::optional<std::string> trigger;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        const gchar* text = nullptr;
        if (g_strcmp0(id, k_shortcut_id) == 0)
            trigger = g_variant_lookup(properties, "trigger_description", "&s", &text) ? text : "";
        g_variant_unref(properties);
    }
    return trigger;
}

// What the desktop says the session's shortcut is; "" when it does not (a portal without
// ListShortcuts, or a shortcut with no key).
std::string listed_trigger(const std::string& session)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    auto listed = portal::request(portal::k_shortcuts, "ListShortcuts", {g_variant_new_object_path(session.c_str())},
        &options, k_answer_limit_ms);
    if (!listed) {
        std::fprintf(stderr, "voxlet: the desktop portal does not say which key it gave the shortcut: %s\n",
            listed.error().c_str());
        return "";
    }
    GVariant* shortcuts = g_variant_lookup_value(listed->get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    std::string trigger = trigger_in(shortcuts).value_or("");
    if (shortcuts)
        g_variant_unref(shortcuts);
    return trigger;
}

std::expected<std::string, std::string> create_session(const char* token, const Chord* chord)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token));
    if (chord)
        g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts_of(*chord));
    auto results = portal::request(portal::k_shortcuts, "CreateSession", {}, &options, k_answer_limit_ms);
    if (!results)
        return std::unexpected(results.error());
    std::string handle = portal::session_handle(results->get());
    if (handle.empty() || !g_variant_is_object_path(handle.c_str()))
        return std::unexpected("the portal's shortcut session has no handle");
    return handle;
}

class PortalHotkey final : public Hotkey {
public:
    PortalHotkey(std::string session, Chord chord, Callbacks callbacks)
        : m_session(std::move(session)),
          m_chord(std::move(chord)),
          m_callbacks(std::move(callbacks))
    {
        GDBusConnection* connection = portal::bus();
        for (const char* signal : {"Activated", "Deactivated"})
            m_subscriptions.push_back(
                g_dbus_connection_signal_subscribe(connection, portal::k_name, portal::k_shortcuts, signal,
                    portal::k_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
        m_subscriptions.push_back(g_dbus_connection_signal_subscribe(connection, portal::k_name, portal::k_shortcuts,
            "ShortcutsChanged", portal::k_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_changed, this, nullptr));
        m_trigger = listed_trigger(m_session);
    }

    ~PortalHotkey() override
    {
        for (guint subscription : m_subscriptions)
            g_dbus_connection_signal_unsubscribe(portal::bus(), subscription);
        // The desktop keeps the shortcut (and the user's key for it) for the next run.
        portal::close_session(m_session);
    }

    std::expected<void, HotkeyError> set_chord(const Chord& chord) override
    {
        if (chord == m_chord)
            return {};
        // Plasma takes no trigger from BindShortcuts: it opens System Settings at the shortcut
        // for the user to change there. The chord the program holds stays what it was, and the
        // answer says where it is changed.
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        auto bound = portal::request(portal::k_shortcuts, "BindShortcuts",
            {g_variant_new_object_path(m_session.c_str()), shortcuts_of(chord), g_variant_new_string("")}, &options,
            k_answer_limit_ms);
        if (!bound)
            std::fprintf(stderr, "voxlet: the desktop portal did not take the shortcut: %s\n", bound.error().c_str());
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed,
            "this desktop keeps Voxlet's shortcut in its own settings: change \"Voxlet push-to-talk\" in System "
            "Settings, Shortcuts"});
    }

    std::chrono::system_clock::time_point held_since() const override { return m_held_since; }

    std::optional<std::string> desktop_keys() const override { return m_trigger; }

    // The desktop sends nothing to the focused window while the chord is held, so nothing of
    // ours can overtake a press: there is nothing to catch up on.
    void catch_up() override { }

private:
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
        GVariant* parameters, gpointer data)
    {
        auto& self = *static_cast<PortalHotkey*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
            return;
        // The session is an object path, which a bus match on the first argument cannot compare.
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get_child(parameters, 0, "&o", &session);
        g_variant_get_child(parameters, 1, "&s", &id);
        if (self.m_session != session || g_strcmp0(id, k_shortcut_id) != 0)
            return;
        // A held key repeats Activated (every ~650 ms on Plasma): only the first starts a round.
        if (g_strcmp0(signal, "Activated") == 0 && !self.m_held) {
            self.m_held = true;
            if (self.m_callbacks.on_press)
                self.m_callbacks.on_press();
        } else if (g_strcmp0(signal, "Deactivated") == 0 && self.m_held) {
            self.m_held = false;
            if (self.m_callbacks.on_release)
                self.m_callbacks.on_release();
        }
    }

    // The user changed the key in the desktop's settings.
    static void on_changed(
        GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data)
    {
        auto& self = *static_cast<PortalHotkey*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))")))
            return;
        const gchar* session = nullptr;
        g_variant_get_child(parameters, 0, "&o", &session);
        if (self.m_session != session)
            return;
        GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
        std::optional<std::string> trigger = trigger_in(shortcuts);
        g_variant_unref(shortcuts);
        if (!trigger || *trigger == self.m_trigger)
            return;
        self.m_trigger = std::move(*trigger);
        if (self.m_trigger.empty())
            std::fprintf(stderr, "voxlet: the desktop gives the shortcut no key it names now\n");
        else
            std::fprintf(stderr, "voxlet: the desktop's key for the shortcut is now %s\n", self.m_trigger.c_str());
        if (self.m_callbacks.on_keys_changed)
            self.m_callbacks.on_keys_changed();
    }

    std::string m_session;
    std::string m_trigger;
    Chord m_chord;
    Callbacks m_callbacks;
    std::vector<guint> m_subscriptions;
    bool m_held = false;
    std::chrono::system_clock::time_point m_held_since = std::chrono::system_clock::now();
};

}  // namespace

bool shortcuts_portal_works()
{
    // An interface listed is not yet one that works (portal 1.16 falls back to any installed
    // backend): a session of its own must be granted.
    if (!portal::property(portal::k_shortcuts, "version"))
        return false;
    auto trial = create_session(k_trial_token, nullptr);
    if (!trial) {
        std::fprintf(
            stderr, "voxlet: the desktop portal's global shortcuts do not work here: %s\n", trial.error().c_str());
        return false;
    }
    portal::close_session(*trial);
    return true;
}

std::expected<std::unique_ptr<Hotkey>, HotkeyError> create_portal_hotkey(
    const Chord& chord, Hotkey::Callbacks callbacks)
{
    auto session = create_session(k_session_token, &chord);
    if (!session)
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, session.error()});
    return std::make_unique<PortalHotkey>(std::move(*session), chord, std::move(callbacks));
}

}  // namespace voxlet::wayland
