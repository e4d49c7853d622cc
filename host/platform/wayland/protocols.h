/*
 * Requests go out through wl_proxy_marshal_flags, with an opcode that is the request's index in
 * its table in protocols.cpp and arguments in the order of that table's signature. They are only
 * queued until the connection is flushed. Events come back through the listener structs, whose
 * members libwayland calls by position. Tables, opcodes and listener order therefore have to
 * change together; the variadic call lets the compiler check none of this.
 */
#pragma once

// The client side of the three wlroots protocols the Wayland layer speaks besides the core ones:
// virtual keyboard (zwp_virtual_keyboard_v1), data control (zwlr_data_control_v1) and foreign
// toplevels (zwlr_foreign_toplevel_management_v1). Their message tables are written out here
// (what wayland-scanner would generate from their XML, which no Debian package ships for
// building), with one inline function per request the layer sends.

#include <cstdint>

#include <wayland-client.h>

namespace voxlet::wayland {

// Declared extern because a namespace-scope const would otherwise be private to each source file.
extern const wl_interface virtual_keyboard_manager_interface;  // zwp_virtual_keyboard_manager_v1
extern const wl_interface virtual_keyboard_interface;  // zwp_virtual_keyboard_v1
extern const wl_interface data_control_manager_interface;  // zwlr_data_control_manager_v1
extern const wl_interface data_control_device_interface;
extern const wl_interface data_control_source_interface;
extern const wl_interface data_control_offer_interface;
extern const wl_interface toplevel_manager_interface;  // zwlr_foreign_toplevel_manager_v1
extern const wl_interface toplevel_handle_interface;

// Opaque proxies, one type per interface.
struct VirtualKeyboardManager;
struct VirtualKeyboard;
struct DataControlManager;
struct DataControlDevice;
struct DataControlSource;
struct DataControlOffer;
struct ToplevelManager;
struct ToplevelHandle;

// The cast holds because these pointers began as wl_proxy pointers, from a bind, a creating
// request or an event. T accepts any type, so the compiler will not stop an unrelated pointer.
template <typename T> wl_proxy* proxy(T* object) { return reinterpret_cast<wl_proxy*>(object); }

inline VirtualKeyboard* create_virtual_keyboard(VirtualKeyboardManager* manager, wl_seat* seat)
{
    // The new object takes the manager's version. The closing nullptr holds the place of the new
    // id, which libwayland fills in.
    return reinterpret_cast<VirtualKeyboard*>(wl_proxy_marshal_flags(
        proxy(manager), 0, &virtual_keyboard_interface, wl_proxy_get_version(proxy(manager)), 0, seat, nullptr));
}
inline void virtual_keyboard_keymap(VirtualKeyboard* keyboard, std::uint32_t format, int fd, std::uint32_t size)
{
    // libwayland duplicates the descriptor while queuing the request, so the caller still owns fd
    // and closes it.
    wl_proxy_marshal_flags(proxy(keyboard), 0, nullptr, wl_proxy_get_version(proxy(keyboard)), 0, format, fd, size);
}
// The protocol requires a keymap to have been sent before the first key. state is 1 for pressed
// and 0 for released.
inline void virtual_keyboard_key(VirtualKeyboard* keyboard, std::uint32_t time, std::uint32_t key, std::uint32_t state)
{
    wl_proxy_marshal_flags(proxy(keyboard), 1, nullptr, wl_proxy_get_version(proxy(keyboard)), 0, time, key, state);
}
// The first three are modifier bit masks as the sent keymap numbers them; group is the index of
// the active layout.
inline void virtual_keyboard_modifiers(VirtualKeyboard* keyboard, std::uint32_t depressed, std::uint32_t latched,
    std::uint32_t locked, std::uint32_t group)
{
    wl_proxy_marshal_flags(
        proxy(keyboard), 2, nullptr, wl_proxy_get_version(proxy(keyboard)), 0, depressed, latched, locked, group);
}
inline void virtual_keyboard_destroy(VirtualKeyboard* keyboard)
{
    // The flag frees the proxy along with sending the request, so the pointer must not be used
    // afterwards.
    wl_proxy_marshal_flags(proxy(keyboard), 3, nullptr, wl_proxy_get_version(proxy(keyboard)), WL_MARSHAL_FLAG_DESTROY);
}

inline DataControlSource* data_control_create_source(DataControlManager* manager)
{
    return reinterpret_cast<DataControlSource*>(wl_proxy_marshal_flags(
        proxy(manager), 0, &data_control_source_interface, wl_proxy_get_version(proxy(manager)), 0, nullptr));
}
inline DataControlDevice* data_control_get_device(DataControlManager* manager, wl_seat* seat)
{
    // The new id's placeholder goes before the seat here, as the signature "no" demands.
    return reinterpret_cast<DataControlDevice*>(wl_proxy_marshal_flags(
        proxy(manager), 1, &data_control_device_interface, wl_proxy_get_version(proxy(manager)), 0, nullptr, seat));
}
// A null source clears the selection. A source serves for one selection only, and its MIME types
// must be offered before it is set.
inline void data_control_set_selection(DataControlDevice* device, DataControlSource* source)
{
    wl_proxy_marshal_flags(proxy(device), 0, nullptr, wl_proxy_get_version(proxy(device)), 0, source);
}
inline void data_control_set_primary_selection(DataControlDevice* device, DataControlSource* source)
{
    // Opcode 2, since destroy holds 1. The request needs a device of version 2, which it gets from
    // the manager it was made with.
    wl_proxy_marshal_flags(proxy(device), 2, nullptr, wl_proxy_get_version(proxy(device)), 0, source);
}
inline void data_control_source_offer(DataControlSource* source, const char* mime_type)
{
    wl_proxy_marshal_flags(proxy(source), 0, nullptr, wl_proxy_get_version(proxy(source)), 0, mime_type);
}
inline void data_control_source_destroy(DataControlSource* source)
{
    wl_proxy_marshal_flags(proxy(source), 1, nullptr, wl_proxy_get_version(proxy(source)), WL_MARSHAL_FLAG_DESTROY);
}
inline void data_control_offer_receive(DataControlOffer* offer, const char* mime_type, int fd)
{
    // The caller's own copy of a pipe's write end stays open after this; until it is closed, the
    // reader sees no end of file.
    wl_proxy_marshal_flags(proxy(offer), 0, nullptr, wl_proxy_get_version(proxy(offer)), 0, mime_type, fd);
}
inline void data_control_offer_destroy(DataControlOffer* offer)
{
    wl_proxy_marshal_flags(proxy(offer), 1, nullptr, wl_proxy_get_version(proxy(offer)), WL_MARSHAL_FLAG_DESTROY);
}

inline void toplevel_handle_destroy(ToplevelHandle* handle)
{
    wl_proxy_marshal_flags(proxy(handle), 7, nullptr, wl_proxy_get_version(proxy(handle)), WL_MARSHAL_FLAG_DESTROY);
}

// Events, in the order the protocols number them.
struct DataControlDeviceListener {
    // The offer is a new proxy whose MIME types follow as events of its own. Its listener has to
    // be added inside this call, as libwayland drops events for a proxy without one.
    void (*data_offer)(void* data, DataControlDevice* device, DataControlOffer* offer);
    // offer is null when there is no selection.
    void (*selection)(void* data, DataControlDevice* device, DataControlOffer* offer);
    void (*finished)(void* data, DataControlDevice* device);
    void (*primary_selection)(void* data, DataControlDevice* device, DataControlOffer* offer);
};
struct DataControlSourceListener {
    // The callee owns fd and must close it, or the program that is pasting keeps waiting for more.
    void (*send)(void* data, DataControlSource* source, const char* mime_type, int fd);
    // The source is no longer in use, for instance because another selection replaced it, and can
    // be destroyed.
    void (*cancelled)(void* data, DataControlSource* source);
};
struct DataControlOfferListener {
    void (*offer)(void* data, DataControlOffer* offer, const char* mime_type);
};
struct ToplevelManagerListener {
    // As with data_offer, the handle's listener belongs inside this call, before its title and
    // state arrive.
    void (*toplevel)(void* data, ToplevelManager* manager, ToplevelHandle* handle);
    void (*finished)(void* data, ToplevelManager* manager);
};
struct ToplevelHandleListener {
    void (*title)(void* data, ToplevelHandle* handle, const char* title);
    void (*app_id)(void* data, ToplevelHandle* handle, const char* app_id);
    void (*output_enter)(void* data, ToplevelHandle* handle, wl_output* output);
    void (*output_leave)(void* data, ToplevelHandle* handle, wl_output* output);
    // The array holds 32-bit values but its size is in bytes: a size of 8 means two states. It is
    // valid only during the call.
    void (*state)(void* data, ToplevelHandle* handle, wl_array* state);
    // Ends a batch: the changes reported since the last done are meant to be applied together.
    void (*done)(void* data, ToplevelHandle* handle);
    void (*closed)(void* data, ToplevelHandle* handle);
    // parent is null for a window without one.
    void (*parent)(void* data, ToplevelHandle* handle, ToplevelHandle* parent);
};
// The toplevel state array's value for the window that has the focus.
inline constexpr std::uint32_t k_toplevel_state_activated = 2;

}  // namespace voxlet::wayland
