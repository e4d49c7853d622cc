/*
 * Checks overlay placement with coordinates worked out by hand, absent inputs and extreme values.
 */
#include "core/placement.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

struct PlacementCase {
    Rect monitor;
    double scale;
    int x;
    int y;
};

TEST(OverlayPlacement, BottomCentreOfThePrimaryMonitorInPhysicalPixels)
{
    // At scale 1.5 the overlay is 330 by 156, so x is (1920 - 330) / 2 = 795 and y is 1080 - 156 -
    // 64 = 860.
    const PlacementCase cases[] = {
        {{0, 0, 1920, 1080}, 1.0, 850, 912}, {{0, 0, 1920, 1080}, 1.5, 795, 860}, {{0, 0, 1280, 800}, 1.0, 530, 632},
        {{-1280, 200, 1281, 800}, 1.0, -1280 + 530, 200 + 632},  // odd width truncates
    };
    for (const auto& c : cases) {
        Rect overlay{0, 0, static_cast<std::int64_t>(k_overlay_width * c.scale),
            static_cast<std::int64_t>(k_overlay_height * c.scale)};
        auto point = overlay_position(c.monitor, overlay);
        ASSERT_TRUE(point);
        EXPECT_EQ(point->x, c.x);
        EXPECT_EQ(point->y, c.y);
    }
}

TEST(OverlayPlacement, NoMonitorOrNoSizeLeavesTheWindowAlone)
{
    EXPECT_FALSE(overlay_position(std::nullopt, Rect{0, 0, 220, 104}));
    EXPECT_FALSE(overlay_position(Rect{0, 0, 1920, 1080}, std::nullopt));
}

TEST(OverlayPlacement, ClampsToThe32BitRange)
{
    // Keeping just the low 32 bits would give -60 and -68, which look like real positions, so the
    // test asks for the limits.
    auto point = overlay_position(Rect{1LL << 40, -(1LL << 40), 100, 100}, Rect{0, 0, 220, 104});
    ASSERT_TRUE(point);
    EXPECT_EQ(point->x, INT32_MAX);
    EXPECT_EQ(point->y, INT32_MIN);
}

}  // namespace
}  // namespace voxlet
