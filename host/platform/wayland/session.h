#pragma once

// The Wayland connection the layer keeps on the main thread, with the globals it found.

#include <string>

#include <wayland-client.h>

#include "platform/wayland/protocols.h"

namespace voxlet::wayland {

struct Globals {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    DataControlManager* data_control = nullptr;
    ToplevelManager* toplevels = nullptr;
    bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1 is offered
    bool layer_shell = false;
    bool sway_ipc = false;  // $SWAYSOCK answers
    bool gnome_shell = false;  // Voxlet's GNOME Shell extension answers on the session bus
};

// The main thread's connection; null before start() and where it failed.
Globals* globals();

// Sends what the main thread queued on its connection.
void flush();

// Path of sway's IPC socket, or "" outside sway.
std::string sway_socket();

// Defined in foreground_toplevel.cpp: starts following the compositor's window list.
void watch_toplevels(Globals& globals);
// Defined in clipboard_data_control.cpp: binds the seat's data-control device.
void watch_clipboard(Globals& globals);

}  // namespace voxlet::wayland
