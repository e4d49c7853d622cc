#pragma once

#include <string_view>

#include <gtk/gtk.h>

#include "core/command_registry.h"

namespace voxlet {

// The read-only window queries (core/window_ops.json) on a GTK window, in physical pixels like
// the overlay placement; null for an operation that is no query.
[[nodiscard]] CommandResult window_query(GtkWidget* window, std::string_view op);

// The actions on a framed window that need no help from the window host: minimize,
// toggleMaximize and startDragging (only while the window shows). Anything else does nothing.
void frame_action(GtkWidget* window, std::string_view op);

}  // namespace voxlet
