#pragma once

#include <cstdint>
#include <optional>

namespace voxlet {

struct Rect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The overlay's inner size in logical pixels, and its distance from the monitor's bottom edge in
// physical pixels.
inline constexpr int k_overlay_width = 220;
inline constexpr int k_overlay_height = 104;
inline constexpr int k_overlay_bottom_gap = 64;

// Where the overlay's top-left corner goes, in physical pixels: centred horizontally (truncating
// division) on the primary monitor's full rectangle, 64 px above its bottom edge. Without a
// monitor or a readable overlay size there is no answer and the overlay stays where it is.
[[nodiscard]] std::optional<Point> overlay_position(std::optional<Rect> monitor, std::optional<Rect> overlay_size);

}  // namespace voxlet
