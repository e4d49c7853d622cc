// The checks every request passes before it is routed and before its body is
// read: cross-origin rules, the loopback host, the token and the declared size.
// A plain function over the request's head, so it is tested without a socket.
#pragma once

#include "core/auth.h"
#include "core/config.h"
#include "http/message.h"

#include <cstddef>
#include <optional>
#include <string>

namespace voxlet::service::http {

struct GuardContext {
    const Config& config;
    const Authenticator& auth;
    // Serving one local user: only loopback host names are answered.
    bool loopback_only = false;
    // The port the service listens on, for its own loopback origins.
    int port = 0;
};

struct GuardVerdict {
    // Set: answer this and route nothing.
    std::optional<Response> refusal;
    // Headers every answer to this request carries (CORS).
    Headers headers;
    // The token's user, for /api requests that passed.
    std::string user;
};

// A head whose framing the service will not guess at, answered 400 and closed:
// a Transfer-Encoding other than exactly "chunked" (a proxy in front may read
// the body differently, and the bytes would be taken for the next request), and
// on HTTP/1.1 a Host header missing or given twice.
[[nodiscard]] std::optional<Response> framing_refusal(const Request& head);

// Where the token comes from: the Authorization header, or later from the
// request itself (a WebSocket, whose browser client cannot set headers).
enum class TokenCheck { Header, Deferred };

// `head` is the request without its body; `body_limit` is what its route accepts.
[[nodiscard]] GuardVerdict guard_request(
    const GuardContext& context, const Request& head, std::size_t body_limit, TokenCheck token = TokenCheck::Header);

}  // namespace voxlet::service::http
