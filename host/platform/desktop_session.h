#pragma once

#include <string>

namespace voxlet {

// What the desktop session gives the program, for the Settings page: one line naming the way
// each part of a dictation goes ("Shortcut: sway bindings · Paste: virtual keyboard · …"),
// empty where the platform has only one way (X11); and whether the chord is a shortcut of the
// desktop's own that the user bound to `voxlet --toggle`; and what the user is to be told at
// start about this desktop ("" when nothing). Main thread, after start-up.
struct DesktopSession {
    std::string backends;
    bool toggle = false;
    std::string notice;
};

[[nodiscard]] DesktopSession desktop_session();

}  // namespace voxlet
