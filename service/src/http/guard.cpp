/*
 * Decides from a request's head alone whether it may go on, and gathers the cross-origin headers
 * its answer needs. The checks run in a fixed order: framing, preflight, path, loopback host,
 * origin, token, declared size. The first that fails fills the verdict's refusal; a verdict
 * without one lets the request through. The verdict is handed through the refusing helper by
 * value, so headers gathered early survive a later refusal.
 */
#include "http/guard.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace voxlet::service::http {

namespace {

bool origin_allowed(const Config& config, const std::string& origin)
{
    // The whole string is compared, so scheme, host and port must match a configured entry
    // exactly.
    return std::ranges::find(config.allowed_origins, origin) != config.allowed_origins.end();
}

bool same_origin(const GuardContext& context, const Request& head, const std::string& origin)
{
    if (!context.config.public_url.empty() && origin == context.config.public_url)
        return true;
    // For one local user the service's own pages come from its loopback
    // address; the Host header says nothing trustworthy about that.
    if (context.loopback_only) {
        const auto port = ":" + std::to_string(context.port);
        return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port
            || origin == "http://[::1]" + port;
    }
    // An Origin carries a scheme and a Host does not, so both schemes are tried; a port in Host
    // stays part of the comparison.
    auto host = head.header("Host");
    return !host.empty() && (origin == "http://" + host || origin == "https://" + host);
}

bool local_host(const Request& head)
{
    auto host = head.header("Host");
    if (host.empty())
        return true;
    // Cuts the port off: "localhost:8080" gives "localhost" and "[::1]:8080" gives "[::1]". The
    // brackets are handled first because an IPv6 address has colons of its own.
    auto name = host.starts_with('[') ? host.substr(0, host.find(']') + 1) : host.substr(0, host.rfind(':'));
    return is_loopback_host(name);
}

GuardVerdict refuse(GuardVerdict verdict, int status, std::string_view message, bool close = false)
{
    verdict.refusal = error_response(status, message);
    verdict.refusal->close = close;
    return verdict;
}

}  // namespace

std::optional<Response> framing_refusal(const Request& head)
{
    auto refused = [](std::string_view message) {
        auto r = error_response(400, message);
        r.close = true;
        return r;
    };
    // The count matters because header() answers only the first value, which would hide a second
    // coding. "Chunked" passes, "gzip, chunked" does not.
    if (const auto codings = head.header_count("Transfer-Encoding"); codings > 0) {
        const auto value = head.header("Transfer-Encoding");
        auto lower = std::string(value);
        for (auto& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (codings > 1 || lower != "chunked")
            return refused("Only Transfer-Encoding: chunked is accepted.");
    }
    const auto hosts = head.header_count("Host");
    // HTTP/1.0 may leave Host out, but two of them are refused in any version.
    if (hosts > 1 || (hosts == 0 && head.version >= 11))
        return refused("An HTTP/1.1 request needs exactly one Host header.");
    return std::nullopt;
}

GuardVerdict guard_request(const GuardContext& context, const Request& head, std::size_t body_limit, TokenCheck token)
{
    GuardVerdict verdict;
    if (auto refusal = framing_refusal(head)) {
        verdict.refusal = std::move(refusal);
        return verdict;
    }
    const auto origin = head.header("Origin");
    const bool allowed_origin = !origin.empty() && origin_allowed(context.config, origin);
    // Set before the later checks, so an allowed page can also read a 401 or 413 answered below.
    // Vary keeps a cache from giving one origin's answer to another.
    if (allowed_origin) {
        verdict.headers.emplace_back("Access-Control-Allow-Origin", origin);
        verdict.headers.emplace_back("Access-Control-Expose-Headers", "x-stt-ms, x-voxlet-round, retry-after");
        verdict.headers.emplace_back("Vary", "Origin");
    }
    // Browsers send a preflight without the token, so it is answered here, ahead of
    // authentication. The 204 travels as a refusal because nothing is left to route.
    if (head.method == "OPTIONS") {
        if (!allowed_origin)
            return refuse(std::move(verdict), 403, "Requests from this origin are not allowed.");
        Response preflight;
        preflight.status = 204;
        preflight.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        preflight.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
        preflight.set_header("Access-Control-Max-Age", "600");
        verdict.refusal = std::move(preflight);
        return verdict;
    }
    const bool api = head.path.starts_with("/api/");
    const bool audio = head.path.starts_with("/audio/");
    if (!api && !audio) {
        // Only pages are served outside /api: a request with a body there is
        // answered before the body is read, so nobody can make the service
        // take in an upload it will never use.
        if (head.method != "GET" && head.method != "HEAD")
            return refuse(std::move(verdict), 404, "Not found.", true);
        return verdict;
    }
    // Without tokens only the machine's own user may call: refuse other web
    // pages (cross-site requests) and other host names (DNS rebinding).
    if (context.loopback_only && !local_host(head))
        return refuse(std::move(verdict), 403, "This service only answers requests for 127.0.0.1 or localhost.");
    if (api && !origin.empty() && !allowed_origin && !same_origin(context, head, origin))
        return refuse(std::move(verdict), 403, "Requests from this origin are not allowed.");
    // Audio paths and deferred tokens leave here with an empty user and no size check.
    if (!api || token == TokenCheck::Deferred)
        return verdict;
    // Checked before the body is read, so strangers cannot make the service
    // receive large uploads.
    auto user = context.auth.authenticate(head.header("Authorization"));
    if (!user)
        return refuse(std::move(verdict), 401, user.error(), true);
    verdict.user = std::move(*user);
    // A chunked request declares no length and passes here; its limit has to be applied while the
    // body is read. A number too large for size_t sets ec and gets the same 413 as one above the
    // limit.
    if (head.has_header("Content-Length")) {
        auto declared = head.header("Content-Length");
        std::size_t n = 0;
        auto [p, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), n);
        if (ec != std::errc{} || n > body_limit)
            return refuse(std::move(verdict), 413,
                "The request body is too large (at most " + std::to_string(body_limit) + " bytes).", true);
    }
    return verdict;
}

}  // namespace voxlet::service::http
