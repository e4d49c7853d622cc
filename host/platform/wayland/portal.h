#pragma once

// The desktop portal (xdg-desktop-portal) over GDBus, as far as the Wayland layer uses it: a
// request whose answer comes later as a Response signal, waited for on the calling thread.

#include <expected>
#include <initializer_list>
#include <string>

#include <gio/gio.h>

namespace voxlet::wayland::portal {

inline constexpr const char* k_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* k_path = "/org/freedesktop/portal/desktop";
inline constexpr const char* k_shortcuts = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* k_remote_desktop = "org.freedesktop.portal.RemoteDesktop";
// RemoteDesktop's device types: the keyboard's bit.
inline constexpr guint32 k_device_keyboard = 1;

// An owned GVariant reference.
class Variant {
public:
    Variant() = default;
    explicit Variant(GVariant* value) : m_value(value) { }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    Variant(Variant&& other) noexcept : m_value(other.m_value) { other.m_value = nullptr; }
    Variant& operator=(Variant&& other) noexcept
    {
        std::swap(m_value, other.m_value);
        return *this;
    }
    ~Variant()
    {
        if (m_value)
            g_variant_unref(m_value);
    }
    [[nodiscard]] GVariant* get() const { return m_value; }

private:
    GVariant* m_value = nullptr;
};

// The session bus GIO shares within the process (every thread gets the same connection, so a
// portal session made on one thread may be used from another); null without one.
[[nodiscard]] GDBusConnection* bus();

// A property of the portal's interface, or an error naming why there is none (the portal is
// not installed, or offers no such interface here).
[[nodiscard]] std::expected<Variant, std::string> property(const char* interface, const char* name);

// Calls METHOD, whose last argument is an options dictionary: LEADING are the arguments before
// it (floating references, taken), OPTIONS the dictionary's entries without the handle token,
// which this adds. Waits at most timeout_ms for the request's Response and answers its results
// (a{sv}); an error for a refused call, a Response other than success, or no answer in time.
[[nodiscard]] std::expected<Variant, std::string> request(const char* interface, const char* method,
    std::initializer_list<GVariant*> leading, GVariantBuilder* options, int timeout_ms);

// A session's object path from a CreateSession's results ("session_handle"), or "".
[[nodiscard]] std::string session_handle(GVariant* results);

// Closes a portal session; what it held goes with it.
void close_session(const std::string& handle);

}  // namespace voxlet::wayland::portal
