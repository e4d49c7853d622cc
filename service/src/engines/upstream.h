// HTTP calls to OpenAI-compatible upstreams through libcurl.
#pragma once

#include "engines/engine_error.h"

#include <atomic>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace voxlet::service::upstream {

struct FilePart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string data;
};

struct Request {
    std::string url;
    std::string api_key;  // sent as a bearer token; never logged or put into messages
    std::string json_body;  // JSON request when set
    std::vector<std::pair<std::string, std::string>> fields;  // multipart request otherwise
    std::vector<FilePart> files;
    long timeout_ms = 30000;
    const char* what = "upstream service";  // named in error messages
    // Gets the body as it arrives, only for a 2xx answer; returning false stops
    // the transfer. When unset the body is collected and returned.
    std::function<bool(std::string_view)> on_data;
    const std::atomic<bool>* cancelled = nullptr;
};

// Performs the request; answers the collected body (empty when on_data took it).
[[nodiscard]] std::expected<std::string, EngineError> perform(const Request& request);

// Removes the key from text that may be shown (an upstream may echo it back).
[[nodiscard]] std::string scrub(std::string text, const std::string& secret);

}  // namespace voxlet::service::upstream
