#pragma once

#include "core/context_name.h"

namespace voxlet {

// Reads the foreground window's title, executable and desktop-entry name. Main thread only;
// never throws and never blocks on anything but the display connection.
[[nodiscard]] ForegroundInfo read_foreground();

// Builds the desktop-entry index on a worker thread so the first press does not pay for it.
void prepare_foreground_reader();

}  // namespace voxlet
