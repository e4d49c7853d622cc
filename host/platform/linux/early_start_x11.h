#pragma once

#include <chrono>

#include <X11/Xlib.h>

#include "platform/early_start.h"

namespace voxlet {

// The chord as the launcher grabbed it, on a display connection of its own that the hotkey
// then keeps: a grab belongs to the connection that made it, so handing the connection over
// keeps the chord held without a gap, and presses made meanwhile wait in its queue.
struct EarlyStart {
    Display* display = nullptr;  // owned by whoever holds the EarlyStart; null when none was opened
    // The grabbed key and modifiers; key 0 when nothing is held (the host then grabs the chord
    // itself and reports why it cannot).
    KeyCode key = 0;
    unsigned modifiers = 0;
    std::chrono::system_clock::time_point held_at;  // when the grab was in place
};

}  // namespace voxlet
