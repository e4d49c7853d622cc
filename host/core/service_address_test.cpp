/*
 * Table-driven check of local_service_address: each row pairs a URL with the address it should
 * give, or nullopt where the host must not start a service. The rows cover the accepted loopback
 * spellings, then addresses that are not the host's to start, then malformed URLs.
 */
#include "core/service_address.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(LocalServiceAddress, OnlyPlainHttpOnLoopbackIsOurs)
{
    struct Case {
        const char* url;
        // Compared through LocalAddress's own ==, so host and port must both match. A URL without
        // a port expects 80, the HTTP default.
        std::optional<LocalAddress> expected;
    } cases[] = {
        {"http://127.0.0.1:8787", LocalAddress{"127.0.0.1", 8787}},
        {"http://127.0.0.1:8787/", LocalAddress{"127.0.0.1", 8787}},
        {"http://LOCALHOST:9000/api", LocalAddress{"127.0.0.1", 9000}},
        {"http://localhost", LocalAddress{"127.0.0.1", 80}},
        {"http://[::1]:8787", LocalAddress{"::1", 8787}},
        // Somebody else's service, or one the host could not start as it is.
        {"https://127.0.0.1:8787", std::nullopt},
        {"http://api.example.com:8787", std::nullopt},
        {"http://192.168.1.5:8787", std::nullopt},
        {"http://127.0.0.1.example.com", std::nullopt},
        {"http://user@127.0.0.1:8787", std::nullopt},
        // Malformed.
        {"", std::nullopt},
        {"http://", std::nullopt},
        {"http://127.0.0.1:", std::nullopt},
        {"http://127.0.0.1:0", std::nullopt},
        {"http://127.0.0.1:70000", std::nullopt},
        {"http://127.0.0.1:87x", std::nullopt},
        {"http://[::1", std::nullopt},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the URL in the message tells which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(local_service_address(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace voxlet
