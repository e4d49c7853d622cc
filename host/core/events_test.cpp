/*
 * Checks event names against the permitted character set, including the empty name, a dot, a
 * trailing newline and a non-ASCII letter, which must all fail.
 */
#include "core/events.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(EventName, AcceptsTheCatalogueAndRejectsOtherCharacters)
{
    for (const char* good : {"ptt-press", "deep-link://new-url", "mic_spectrum", "A1:b/c"})
        EXPECT_TRUE(is_valid_event_name(good)) << good;
    for (const char* bad : {"", "ptt press", "flow.idle", "a\"b", "é", "x\n", "<script>"})
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace voxlet
