// How an engine reports a failure: what kind of failure it was and a message
// for the user. The HTTP layer turns the kind into a status (http/engine_status.h).
#pragma once

#include <cstddef>
#include <string>

namespace voxlet::service {

enum class EngineFailure {
    BadRequest,  // the request asks for something the engine cannot do
    TooLarge,  // the answer would break the size rule for answers (cleanup.h)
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

}  // namespace voxlet::service
