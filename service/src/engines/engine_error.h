// How an engine reports a failure: a message for the user and the HTTP status
// that best describes whose fault it was.
#pragma once

#include <string>

namespace voxlet::service {

enum class EngineFailure {
    BadRequest,  // the request asks for something the engine cannot do
    Upstream,  // the upstream service answered with an error or garbage
    Timeout,  // the upstream service did not answer in time
    Unavailable,  // the engine could not be reached or started
};

struct EngineError {
    EngineFailure kind = EngineFailure::Upstream;
    std::string message;
    // When the engine is only busy: the seconds after which a retry should work.
    int retry_after_seconds = 0;
};

[[nodiscard]] inline int http_status(EngineFailure kind)
{
    switch (kind) {
    case EngineFailure::BadRequest:
        return 400;
    case EngineFailure::Upstream:
        return 502;
    case EngineFailure::Timeout:
        return 504;
    case EngineFailure::Unavailable:
        return 503;
    }
    return 500;
}

}  // namespace voxlet::service
