#include "core/utf8.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(Utf8, Validation)
{
    EXPECT_TRUE(is_valid_utf8("Grüße ✓ 😀"));
    EXPECT_TRUE(is_valid_utf8(""));
    for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(Utf8, DecodesOneCharacterAtATime)
{
    const struct {
        std::string_view text;
        std::size_t at;
        char32_t code;
        std::size_t length;
    } cases[] = {
        {"a", 0, U'a', 1},  // one byte
        {"xü", 1, U'ü', 2},  // two, not at the start
        {"€", 0, U'€', 3},  // three
        {"😀", 0, U'😀', 4},  // four
        {"\xe2\x82", 0, 0, 0},  // cut off
        {"\x80", 0, 0, 0},  // a continuation byte cannot start a character
        {"\xc1\xa0", 0, 0, 0},  // an overlong space
        {"\xed\xb0\x80", 0, 0, 0},  // a surrogate
        {"\xf8\x88\x80\x80\x80", 0, 0, 0},  // five-byte forms were never valid
    };
    for (const auto& c : cases) {
        const Utf8Character decoded = decode_utf8(c.text, c.at);
        EXPECT_EQ(decoded.code, c.code) << c.text;
        EXPECT_EQ(decoded.length, c.length) << c.text;
    }
}

}  // namespace
}  // namespace voxlet
