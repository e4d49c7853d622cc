/*
 * Computes the overlay's place in 64 bits and narrows it to 32-bit coordinates at the end.
 */
#include "core/placement.h"

#include <algorithm>
#include <limits>

namespace voxlet {

namespace {

// Values out of range stop at the nearest limit instead of wrapping.
std::int32_t clamp32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<Point> overlay_position(std::optional<Rect> monitor, std::optional<Rect> overlay_size)
{
    if (!monitor || !overlay_size)
        return std::nullopt;
    // A 220 wide overlay on a 1920 wide monitor at x 0 gets 1700 / 2 = 850.
    std::int64_t x = monitor->x + (monitor->width - overlay_size->width) / 2;
    std::int64_t y = monitor->y + monitor->height - overlay_size->height - k_overlay_bottom_gap;
    return Point{clamp32(x), clamp32(y)};
}

}  // namespace voxlet
