// Synthetic keys through the desktop portal's remote desktop (KDE Plasma, which offers no
// virtual-keyboard protocol): one keyboard-only session, started once and kept for the
// program's life (outside Flatpak Plasma asks nothing, it only notifies). Keys go by their
// kernel key code, found in the seat keyboard's own keymap, so they mean what they mean on the
// user's keyboard whatever its layout: the V of Ctrl+V is the key that carries V.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/keymap_keyboard.h"
#include "platform/wayland/portal.h"
#include "platform/wayland/session.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

namespace {

constexpr guint32 k_pressed = 1, k_released = 0;
constexpr int k_answer_limit_ms = 10000;
// Started inside Flatpak, Plasma asks the user first.
constexpr int k_start_limit_ms = 60000;
constexpr int k_key_limit_ms = 2000;

std::string g_session;  // set once on the main thread at start, read by the workers after

// The seat keyboard's keymap as the compositor last sent it, for the workers.
std::mutex g_keymap_mutex;
std::string g_keymap;

void on_keymap(void*, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size)
{
    auto text = read_keymap(format, fd, size);
    std::lock_guard lock(g_keymap_mutex);
    g_keymap = std::move(text);
}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) { }
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) { }
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { }
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { }
void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) { }
const wl_keyboard_listener k_keyboard_listener{on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};

GVariantBuilder* empty_options(GVariantBuilder& builder)
{
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    return &builder;
}

std::expected<std::string, std::string> start_session()
{
    auto types = portal::property(portal::k_remote_desktop, "AvailableDeviceTypes");
    if (!types)
        return std::unexpected(types.error());
    // Listed is not yet usable (portal 1.16 offers the interface through any backend it has).
    if (!g_variant_is_of_type(types->get(), G_VARIANT_TYPE_UINT32)
        || (g_variant_get_uint32(types->get()) & portal::k_device_keyboard) == 0)
        return std::unexpected("its remote desktop offers no keyboard");
    GVariantBuilder options;
    empty_options(options);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("voxlet_keys"));
    auto created = portal::request(portal::k_remote_desktop, "CreateSession", {}, &options, k_answer_limit_ms);
    if (!created)
        return std::unexpected(created.error());
    std::string session = portal::session_handle(created->get());
    if (session.empty() || !g_variant_is_object_path(session.c_str()))
        return std::unexpected("the remote desktop session has no handle");
    empty_options(options);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(portal::k_device_keyboard));
    if (auto selected = portal::request(portal::k_remote_desktop, "SelectDevices",
            {g_variant_new_object_path(session.c_str())}, &options, k_answer_limit_ms);
        !selected) {
        portal::close_session(session);
        return std::unexpected(selected.error());
    }
    auto started = portal::request(portal::k_remote_desktop, "Start",
        {g_variant_new_object_path(session.c_str()), g_variant_new_string("")}, empty_options(options),
        k_start_limit_ms);
    guint32 devices = 0;
    if (started)
        g_variant_lookup(started->get(), "devices", "u", &devices);
    if (!started || (devices & portal::k_device_keyboard) == 0) {
        portal::close_session(session);
        return std::unexpected(started ? std::string("the session was granted no keyboard") : started.error());
    }
    return session;
}

class PortalKeyboard final : public KeymapKeyboard {
public:
    using KeymapKeyboard::KeymapKeyboard;
    ~PortalKeyboard() override { release_held(); }

    // The portal's keys and the user's share the seat's modifiers, and nothing tells a program
    // without the focus which are down. The paste comes after the chord's release and the
    // transcription, by when the user has let go of it.
    bool wait_for_modifiers_released(std::chrono::milliseconds) override { return true; }

private:
    std::expected<void, std::string> send_key(std::uint32_t code, bool pressed) override
    {
        GVariantBuilder options;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(portal::bus(), portal::k_name, portal::k_path,
            portal::k_remote_desktop, "NotifyKeyboardKeycode",
            g_variant_new("(o@a{sv}iu)", g_session.c_str(), g_variant_builder_end(empty_options(options)),
                static_cast<gint32>(code), pressed ? k_pressed : k_released),
            nullptr, G_DBUS_CALL_FLAGS_NONE, k_key_limit_ms, nullptr, &error);
        if (!reply) {
            std::string why = error ? error->message : "no answer";
            if (error)
                g_error_free(error);
            return std::unexpected("the desktop portal refused the key: " + why);
        }
        g_variant_unref(reply);
        return {};
    }
};

}  // namespace

void watch_keymap(Globals& globals)
{
    if (!globals.seat)
        return;
    wl_keyboard_add_listener(wl_seat_get_keyboard(globals.seat), &k_keyboard_listener, nullptr);
}

bool start_remote_desktop()
{
    auto session = start_session();
    if (!session) {
        std::fprintf(
            stderr, "voxlet: the desktop portal's remote desktop does not work here: %s\n", session.error().c_str());
        return false;
    }
    g_session = std::move(*session);
    return true;
}

std::expected<std::unique_ptr<Keyboard>, std::string> create_portal_keyboard()
{
    if (g_session.empty())
        return std::unexpected("the desktop portal gave no remote desktop session");
    std::string keymap_text;
    {
        std::lock_guard lock(g_keymap_mutex);
        keymap_text = g_keymap;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return std::unexpected("no keyboard description could be made");
    xkb_keymap* keymap = compile_keymap(context, keymap_text);
    if (!keymap) {
        xkb_context_unref(context);
        return std::unexpected("the keyboard's keymap could not be read");
    }
    return std::make_unique<PortalKeyboard>(context, keymap);
}

}  // namespace voxlet::wayland
