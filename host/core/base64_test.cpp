/*
 * Checks the decoder with fixed texts and their bytes, with texts it must refuse, and with the
 * output of the encoder. The first two tests never call the encoder, so a mistake shared by both
 * directions would still show there.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, DecodesCanonicalText)
{
    // The last row gives its length because its first byte is zero: a view made from the literal
    // alone would be empty.
    const struct {
        std::string_view encoded;
        std::string_view decoded;
    } cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAEC", std::string_view("\x00\x01\x02", 3)},
    };
    for (const auto& c : cases) {
        auto decoded = decode_base64(c.encoded);
        // The message is built only when the assertion fails, so error() is not called on a
        // decoded value.
        ASSERT_TRUE(decoded) << c.encoded << ": " << decoded.error();
        EXPECT_EQ(as_text(*decoded), c.decoded) << c.encoded;
    }
}

TEST(Base64, RefusesAnythingButCanonicalPaddedText)
{
    const struct {
        std::string_view encoded;
        std::string_view message_part;
    } cases[] = {
        {"Zg", "not a multiple of 4"},  // padding missing
        {"Zm8", "not a multiple of 4"},  // padding missing
        {"Zm9vY", "not a multiple of 4"},  // cut short
        {"Zm9v\n", "not a multiple of 4"},  // trailing line break
        {"Zm 9", "byte 0x20 at offset 2"},  // white space inside
        {"Zm-_", "'-'"},  // URL-safe alphabet
        {"Z===", "padding '=' at offset 1"},  // too much padding
        {"Zg==Zm9v", "padding '=' at offset 2"},
        {"Zh==", "not canonical"},  // leftover bits set
        {"Zm9=", "not canonical"},
        {"Zm9v\x80xyz", "byte 0x80"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_base64(c.encoded);
        // Must stop the test here, since error() may be read only when there is no value.
        ASSERT_FALSE(decoded) << c.encoded;
        EXPECT_NE(decoded.error().find(c.message_part), std::string::npos) << c.encoded << " -> " << decoded.error();
        EXPECT_TRUE(decoded.error().starts_with("Invalid Base64")) << decoded.error();
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryRemainder)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    // The lengths leave remainders 1, 2, 0 and 1 when divided by three, so both padded endings and
    // the unpadded one occur. Only the 256-byte slice includes the byte 0xff.
    for (std::size_t length : {253u, 254u, 255u, 256u}) {
        const std::string slice = bytes.substr(0, length);
        auto decoded = decode_base64(encode_base64(slice));
        ASSERT_TRUE(decoded) << length;
        EXPECT_EQ(as_text(*decoded), slice);
    }
}

}  // namespace
}  // namespace voxlet
