/*
 * Checks the filter with one mixed list, where a bare scheme, a space, a longer scheme and a path
 * must all drop out, and with an empty list.
 */
#include "core/deep_link.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(DeepLinks, KeepsOnlyLinksOfTheVoxletScheme)
{
    std::vector<std::string> arguments{"--verbose", "voxlet://auth?code=abc", "https://x.test", "VOXLET://auth?code=B",
        "voxlet:", "voxlet://a b", "voxletx://y", "/home/u/voxlet://z"};
    EXPECT_EQ(deep_links(arguments), (std::vector<std::string>{"voxlet://auth?code=abc", "VOXLET://auth?code=B"}));
    EXPECT_TRUE(deep_links({}).empty());
}

}  // namespace
}  // namespace voxlet
