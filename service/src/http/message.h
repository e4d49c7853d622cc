// What the routes see of HTTP: a request read whole, and the answer to it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlet::service::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    // HTTP/1.0 is 10, HTTP/1.1 is 11.
    unsigned version = 11;
    std::string method;
    std::string path;  // the target up to '?'
    std::string query;  // after '?', without it; empty when there is none
    Headers headers;
    std::string body;

    // The first value of a header (names compare without case), or "".
    [[nodiscard]] std::string header(std::string_view name) const;
    [[nodiscard]] bool has_header(std::string_view name) const;
    // How many times a header occurs.
    [[nodiscard]] std::size_t header_count(std::string_view name) const;
};

// Answers the next piece of a streamed body, nullopt at its end, or an error that
// breaks the connection (the client sees the stream end early). Runs on a worker.
struct StreamBroken { };
using PieceSource = std::function<std::expected<std::optional<std::string>, StreamBroken>()>;

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // Set: `body` goes out first, then every piece as it comes, chunked.
    PieceSource stream;
    // Not empty: a chunked body whose pieces are all known, `body` first and
    // then these, written at once.
    std::vector<std::string> pieces;
    // The connection ends after this answer (a body may follow that was not read).
    bool close = false;
    // Set: the answer's last piece is not known yet (such as whether its round
    // was stored). The worker that made the answer calls this once, with the
    // function to call with that piece (none: nothing more) from any thread;
    // no worker waits for it meanwhile.
    std::function<void(std::function<void(std::optional<std::string>)>)> last_piece;

    void set_header(std::string name, std::string value);
};

[[nodiscard]] Response json_response(const nlohmann::json& body, int status = 200);
// The one error shape: {"error": "..."}.
[[nodiscard]] Response error_response(int status, std::string_view message);
[[nodiscard]] Response text_response(int status, std::string body, std::string content_type);
// The generic wording for a status, for errors found below the routes.
[[nodiscard]] const char* reason_for(int status);

}  // namespace voxlet::service::http
