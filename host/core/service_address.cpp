/*
 * Accepts an http URL only when its host is a loopback name or address, and returns the address in
 * literal form with the port. The authority is cut out first and split into host and port, and
 * only then are the two checked; a failure at any step gives no result.
 */
#include "core/service_address.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace voxlet {

std::optional<LocalAddress> local_service_address(std::string_view url)
{
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme))
        return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Text before '@' is user information and the host follows it, so such a URL is refused
    // outright.
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return std::nullopt;

    std::string_view host, port_text;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return std::nullopt;
        port_text = after.empty() ? after : after.substr(1);
    } else {
        // An unbracketed "::1" splits at its last colon into host ":" and port 1, and so matches
        // no host below.
        auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        port_text = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    }

    // "host:" names no port at all, which is a typo rather than the default.
    if (authority.back() == ':')
        return std::nullopt;
    int port = 80;
    if (!port_text.empty()) {
        auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // The end check refuses trailing characters, as in "80x".
        if (error != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535)
            return std::nullopt;
    }
    std::string lower(host);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The name is replaced by the address, so the caller has nothing to resolve.
    if (lower == "localhost" || lower == "127.0.0.1")
        return LocalAddress{"127.0.0.1", port};
    if (lower == "::1")
        return LocalAddress{"::1", port};
    return std::nullopt;
}

}  // namespace voxlet
