#pragma once

#include <string_view>

// k_window_actions and k_window_queries, generated at configure time from core/window_ops.json,
// the one list of the window operations shared with the page bridge and the console.
#include "core/window_ops_list.h"

namespace voxlet {

// Actions (show, hide, minimize, ...) answer null; queries (innerSize, isVisible, ...) a value.
[[nodiscard]] bool is_window_action(std::string_view op);
[[nodiscard]] bool is_window_query(std::string_view op);

// A page may call only these on its own window; everything else is refused.
[[nodiscard]] inline bool is_permitted_window_op(std::string_view op)
{
    return is_window_action(op) || is_window_query(op);
}

}  // namespace voxlet
