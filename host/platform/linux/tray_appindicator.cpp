/*
 * Puts a status icon with a menu on the desktop panel through the app-indicator library, and asks
 * the session bus whether a panel is there to show it. The menu entries call the callbacks kept in
 * the tray's settings, and the Handsfree check mark can also be set from the program without
 * calling back. The factory hands out a tray only once its menu and indicator are fully built.
 */
#include "platform/tray.h"

#include <filesystem>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace voxlet {

namespace {

// The menu signals hold the addresses of callbacks inside m_settings, so the object must stay
// where it was made and those members must outlive the menu.
class TrayAppIndicator final : public Tray {
public:
    explicit TrayAppIndicator(TraySettings settings) : m_settings(std::move(settings)) { }

    // Also runs after a build that stopped early, hence the null checks. The indicator is released
    // before the menu it shows.
    ~TrayAppIndicator() override
    {
        if (m_indicator) {
            app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(m_indicator);
        }
        if (m_menu)
            gtk_widget_destroy(m_menu);
    }

    std::expected<void, std::string> build()
    {
        // With folder "/opt/icons" and name "voxlet" this checks "/opt/icons/voxlet.png"; the
        // indicator below is given the folder and the bare name separately. Checked first, so a
        // missing icon fails before any widget exists.
        std::filesystem::path icon = std::filesystem::path(m_settings.icon_folder) / (m_settings.icon_name + ".png");
        if (!std::filesystem::exists(icon))
            return std::unexpected("tray: the application icon is missing (" + icon.string() + ")");

        m_menu = gtk_menu_new();
        g_object_ref_sink(m_menu);
        add_item("Open Voxlet", m_settings.on_open);
        m_handsfree = gtk_check_menu_item_new_with_label("Handsfree");
        // The handler id is kept so that set_handsfree can block just this handler.
        m_handsfree_handler =
            g_signal_connect(m_handsfree, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* item, gpointer data) {
                auto* callback = static_cast<std::function<void(bool)>*>(data);
                // An empty callback is skipped, as calling an empty std::function throws. The item
                // has already changed when "toggled" arrives, so the callback gets the new state.
                if (*callback)
                    (*callback)(gtk_check_menu_item_get_active(item));
            }),
                &m_settings.on_handsfree);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), m_handsfree);
        add_item("Settings…", m_settings.on_settings);
        add_item("Quit", m_settings.on_quit);
        gtk_widget_show_all(m_menu);

        m_indicator = app_indicator_new_with_path("com.northpier.voxlet", m_settings.icon_name.c_str(),
            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, m_settings.icon_folder.c_str());
        if (!m_indicator)
            return std::unexpected("tray: the indicator could not be created");
        // The status-notifier protocol has no separate tooltip field in this library; hosts show
        // the title on hover.
        app_indicator_set_title(m_indicator, m_settings.tooltip.c_str());
        app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

    void set_tooltip(const std::string& tooltip) override
    {
        m_settings.tooltip = tooltip;
        if (m_indicator)
            app_indicator_set_title(m_indicator, m_settings.tooltip.c_str());
    }

    void set_handsfree(bool on) override
    {
        if (!m_handsfree || gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(m_handsfree)) == on)
            return;
        // The console's own change, not the user's click: no request goes back to it.
        g_signal_handler_block(m_handsfree, m_handsfree_handler);
        // Setting a different state emits "toggled", which would reach on_handsfree were the
        // handler not blocked.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(m_handsfree), on);
        g_signal_handler_unblock(m_handsfree, m_handsfree_handler);
    }

private:
    // The action is taken by reference and its address stored in the signal: pass only a member of
    // m_settings, never a temporary.
    GtkWidget* add_item(const char* label, const std::function<void()>& action)
    {
        GtkWidget* item = gtk_menu_item_new_with_label(label);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* callback = static_cast<std::function<void()>*>(data);
            if (*callback)
                (*callback)();
        }),
            const_cast<std::function<void()>*>(&action));
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
        return item;
    }

    TraySettings m_settings;
    GtkWidget* m_menu = nullptr;
    GtkWidget* m_handsfree = nullptr;  // owned by the menu
    gulong m_handsfree_handler = 0;
    AppIndicator* m_indicator = nullptr;
};

// A panel that does not answer within this is as good as none.
constexpr int k_watcher_timeout_ms = 2000;

}  // namespace

// Blocks the caller while the bus answers. A watcher can run with no panel registered, so its
// property is read rather than its mere presence taken as a yes.
bool tray_host_available()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, k_watcher_timeout_ms, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply)
        return false;  // no watcher on the bus
    // The reply is a tuple around a variant; unpacking gives a reference of its own, released
    // separately from the reply. A value that is not a boolean counts as no host.
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value)
        g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TraySettings settings)
{
    auto tray = std::make_unique<TrayAppIndicator>(std::move(settings));
    // On failure the half-built tray is destroyed here and the caller gets only the message.
    if (auto built = tray->build(); !built)
        return std::unexpected(built.error());
    return tray;
}

}  // namespace voxlet
