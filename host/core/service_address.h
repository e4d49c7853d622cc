#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// The service address the pages use unless the deployment names another (VOXLET_SERVICE_URL).
inline constexpr const char* k_default_service_url = "http://127.0.0.1:8787";

// Where a service on this machine listens: a numeric loopback address and a port.
struct LocalAddress {
    std::string host;  // "127.0.0.1" or "::1"; "localhost" reads as 127.0.0.1
    int port = 0;

    bool operator==(const LocalAddress&) const = default;
};

// The loopback address of a plain-HTTP service URL ("http://127.0.0.1:8787", "http://localhost/");
// nullopt for anything the host could not start itself: another machine, HTTPS, a malformed URL.
[[nodiscard]] std::optional<LocalAddress> local_service_address(std::string_view url);

}  // namespace voxlet
