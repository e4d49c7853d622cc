/*
 * Maps an engine failure's kind to an HTTP status and wraps the engine's message in a JSON error
 * answer under that status.
 */
#include "http/engine_status.h"

namespace voxlet::service::http {

int status_for(EngineFailure kind)
{
    switch (kind) {
    case EngineFailure::BadRequest:
        return 400;
    case EngineFailure::TooLarge:
        return 413;
    case EngineFailure::Upstream:
        return 502;
    case EngineFailure::Timeout:
        return 504;
    case EngineFailure::Unavailable:
        return 503;
    }
    return 500;
}

Response engine_error_response(const EngineError& error)
{
    auto r = error_response(status_for(error.kind), error.message);
    // Zero or less adds no header, so a client is not told to retry after 0 seconds.
    if (error.retry_after_seconds > 0)
        r.set_header("Retry-After", std::to_string(error.retry_after_seconds));
    return r;
}

}  // namespace voxlet::service::http
