// How an engine's failure is told over HTTP: the status that best says whose
// fault it was, and the engine's message in the one error shape.
#pragma once

#include "engines/engine_error.h"
#include "http/message.h"

namespace voxlet::service::http {

[[nodiscard]] int status_for(EngineFailure kind);
// With Retry-After when the engine said when a retry should work.
[[nodiscard]] Response engine_error_response(const EngineError& error);

}  // namespace voxlet::service::http
