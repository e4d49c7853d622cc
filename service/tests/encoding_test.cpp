// The service's one Base64url decoder (tokens) and one HMAC (audio links,
// derived keys), both through OpenSSL.
#include "core/auth.h"

#include <gtest/gtest.h>

namespace voxlet::service {
namespace {

TEST(Base64url, DecodesTheUrlAlphabetOnly)
{
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"QQ", "A"},
        {"QUI", "AB"},
        {"QUJD", "ABC"},
        {"-_8", "\xfb\xff"},
        {"+_8", std::nullopt},  // '+' is the other alphabet's: a token never mixes them
        {"-/8", std::nullopt},
        {"QQ==", std::nullopt},  // tokens carry no padding
        {"Q", std::nullopt},  // one symbol is never a whole byte
        {"QU I", std::nullopt},
        {"\xc3\xa9QQ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = base64url_decode(c.text);
        if (c.bytes) {
            ASSERT_TRUE(decoded) << c.text;
            EXPECT_EQ(*decoded, *c.bytes) << c.text;
            EXPECT_EQ(base64url_encode(*decoded), c.text);
        } else {
            EXPECT_FALSE(decoded) << c.text;
        }
    }
}

// RFC 4231 test case 2, written as base64url.
TEST(Hmac, Sha256AsBase64url)
{
    EXPECT_EQ(
        hmac_sha256_base64url("Jefe", "what do ya want for nothing?"), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM");
}

}  // namespace
}  // namespace voxlet::service
