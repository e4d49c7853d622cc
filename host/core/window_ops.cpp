/*
 * Membership tests on the two generated lists: a linear search for the exact name, case included,
 * so an unknown name answers false.
 */
#include "core/window_ops.h"

#include <algorithm>
#include <iterator>

namespace voxlet {

bool is_window_action(std::string_view op)
{
    return std::find(std::begin(k_window_actions), std::end(k_window_actions), op) != std::end(k_window_actions);
}

bool is_window_query(std::string_view op)
{
    return std::find(std::begin(k_window_queries), std::end(k_window_queries), op) != std::end(k_window_queries);
}

}  // namespace voxlet
