#pragma once

// A chord as the X server sees it, and its grab on the root window: shared by the hotkey and
// the launcher, which grabs the chord before the rest of the program is loaded.

#include <expected>
#include <string>

#include <X11/Xlib.h>

#include "core/chord.h"
#include "platform/hotkey.h"

namespace voxlet {

struct X11Chord {
    KeyCode key = 0;
    unsigned modifiers = 0;
    std::string text;
};

// The key code and modifier mask of CHORD on DISPLAY's keyboard.
[[nodiscard]] std::expected<X11Chord, HotkeyError> resolve_chord(Display* display, const Chord& chord);

// Grabs every lock variant of CHORD on the root window, or none of them: a chord half held
// would fire with Num Lock on and not with it off. Returns 0 or the X error (BadAccess: another
// program holds it). Main thread only: it sets the process's X error handler for the call.
[[nodiscard]] int grab_chord(Display* display, const X11Chord& chord);

// Lets go of every lock variant of CHORD; variants another program holds are left alone (the
// server refuses to release another client's grab and the error is dropped).
void ungrab_chord(Display* display, const X11Chord& chord);

}  // namespace voxlet
