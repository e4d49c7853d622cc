// The message tables of the wlroots protocols in protocols.h: each message's name, its argument
// signature (a version prefix, then one letter per argument, "?" before one that may be null)
// and the interface of each object or new-id argument.
#include "platform/wayland/protocols.h"

namespace voxlet::wayland {

namespace {

// Argument interfaces, one slot per argument of the messages that point into this table.
const wl_interface* k_types[] = {
    nullptr,  // 0: arguments without an interface
    nullptr,
    nullptr,
    nullptr,
    &wl_seat_interface,  // 4: create_virtual_keyboard(seat, id)
    &virtual_keyboard_interface,
    &data_control_source_interface,  // 6: create_data_source(id)
    &data_control_device_interface,  // 7: get_data_device(id, seat)
    &wl_seat_interface,
    &data_control_source_interface,  // 9: set_selection(source), set_primary_selection(source)
    &data_control_offer_interface,  // 10: data_offer(id), selection(id), primary_selection(id)
    &toplevel_handle_interface,  // 11: toplevel(handle), parent(handle)
    &wl_output_interface,  // 12: output_enter, output_leave, set_fullscreen
    &wl_seat_interface,  // 13: activate(seat)
    &wl_surface_interface,  // 14: set_rectangle(surface, x, y, w, h)
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The signature "on" takes a seat, then a new id, so its two arguments read slots 4 and 5 of
// k_types.
const wl_message k_virtual_keyboard_manager_requests[] = {
    {"create_virtual_keyboard", "on", k_types + 4},
};
// A message's place in its table is its opcode: the wrappers in protocols.h send keymap as 0 and
// destroy as 3. Reordering entries here would send a different request. The "h" in "uhu" is the
// file descriptor.
const wl_message k_virtual_keyboard_requests[] = {
    {"keymap", "uhu", k_types},
    {"key", "uuu", k_types},
    {"modifiers", "uuuu", k_types},
    {"destroy", "", k_types},
};

// In get_data_device the new id comes before the seat, the reverse of create_virtual_keyboard, so
// slot 7 is the device and slot 8 the seat.
const wl_message k_data_control_manager_requests[] = {
    {"create_data_source", "n", k_types + 6},
    {"get_data_device", "no", k_types + 7},
    {"destroy", "", k_types},
};
// The "2" marks a request that exists from version 2. It stands after destroy so that the older
// opcodes keep their numbers.
const wl_message k_data_control_device_requests[] = {
    {"set_selection", "?o", k_types + 9},
    {"destroy", "", k_types},
    {"set_primary_selection", "2?o", k_types + 9},
};
// libwayland creates the proxy for data_offer's new id from the interface in slot 10. The two
// selection events then refer to such an offer, or carry null.
const wl_message k_data_control_device_events[] = {
    {"data_offer", "n", k_types + 10},
    {"selection", "?o", k_types + 10},
    {"finished", "", k_types},
    {"primary_selection", "2?o", k_types + 10},
};
const wl_message k_data_control_source_requests[] = {
    {"offer", "s", k_types},
    {"destroy", "", k_types},
};
// "sh" is a MIME type and the descriptor the data is to be written to.
const wl_message k_data_control_source_events[] = {
    {"send", "sh", k_types},
    {"cancelled", "", k_types},
};
const wl_message k_data_control_offer_requests[] = {
    {"receive", "sh", k_types},
    {"destroy", "", k_types},
};
const wl_message k_data_control_offer_events[] = {
    {"offer", "s", k_types},
};

const wl_message k_toplevel_manager_requests[] = {
    {"stop", "", k_types},
};
// Slot 11 gives each announced window's proxy its type, and with it the event table used to decode
// that window's messages.
const wl_message k_toplevel_manager_events[] = {
    {"toplevel", "n", k_types + 11},
    {"finished", "", k_types},
};
// destroy stays at index 7 with the version 2 requests behind it. set_rectangle has five arguments
// and so covers slots 14 to 18, of which only the surface's names an interface.
const wl_message k_toplevel_handle_requests[] = {
    {"set_maximized", "", k_types},
    {"unset_maximized", "", k_types},
    {"set_minimized", "", k_types},
    {"unset_minimized", "", k_types},
    {"activate", "o", k_types + 13},
    {"close", "", k_types},
    {"set_rectangle", "oiiii", k_types + 14},
    {"destroy", "", k_types},
    {"set_fullscreen", "2?o", k_types + 12},
    {"unset_fullscreen", "2", k_types},
};
// The order must match ToplevelHandleListener, whose functions are called by event index: title is
// 0, parent is 7.
const wl_message k_toplevel_handle_events[] = {
    {"title", "s", k_types},
    {"app_id", "s", k_types},
    {"output_enter", "o", k_types + 12},
    {"output_leave", "o", k_types + 12},
    {"state", "a", k_types},
    {"done", "", k_types},
    {"closed", "", k_types},
    {"parent", "3?o", k_types + 11},
};

}  // namespace

// The fields are name, highest version, request count and table, event count and table. libwayland
// trusts the counts, so a table and its count must change together. The name is what on_global
// compares with the registry's announcements.
const wl_interface virtual_keyboard_manager_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, k_virtual_keyboard_manager_requests, 0, nullptr};
const wl_interface virtual_keyboard_interface = {
    "zwp_virtual_keyboard_v1", 1, 4, k_virtual_keyboard_requests, 0, nullptr};
// Version 2 is also the most that session.cpp binds; a higher one would need the newer messages in
// the tables first.
const wl_interface data_control_manager_interface = {
    "zwlr_data_control_manager_v1", 2, 3, k_data_control_manager_requests, 0, nullptr};
const wl_interface data_control_device_interface = {
    "zwlr_data_control_device_v1", 2, 3, k_data_control_device_requests, 4, k_data_control_device_events};
const wl_interface data_control_source_interface = {
    "zwlr_data_control_source_v1", 1, 2, k_data_control_source_requests, 2, k_data_control_source_events};
const wl_interface data_control_offer_interface = {
    "zwlr_data_control_offer_v1", 1, 2, k_data_control_offer_requests, 1, k_data_control_offer_events};
const wl_interface toplevel_manager_interface = {
    "zwlr_foreign_toplevel_manager_v1", 3, 1, k_toplevel_manager_requests, 2, k_toplevel_manager_events};
// Ten requests and eight events, the last of them from version 3.
const wl_interface toplevel_handle_interface = {
    "zwlr_foreign_toplevel_handle_v1", 3, 10, k_toplevel_handle_requests, 8, k_toplevel_handle_events};

}  // namespace voxlet::wayland
