// What this deployment does with the user's data, for the console's privacy
// texts: where rounds are kept, who may call, and which engines see audio or
// text. Only kinds and host names: never a key, a password or a whole URL.
#pragma once

#include "core/config.h"

#include <nlohmann/json.hpp>

#include <string>

namespace voxlet::service::http {

// The host (and port, when the URL names one) of an upstream URL, without any
// user name or password it may carry; "" when there is none.
[[nodiscard]] std::string url_host(const std::string& url);

// Whether a PostgreSQL connection string (URI or key=value form) names a
// database on this machine: a loopback address, or a local socket.
[[nodiscard]] bool database_is_local(const std::string& database_url);

// The answer of GET /api/deployment. `loopbackOnly` says whether the service
// listens on a loopback address only, so that no other computer can reach it;
// `speech.languages` lists the language codes the recogniser hears (or is
// "any") and `speech.autoDetect` whether it finds the language by itself.
[[nodiscard]] nlohmann::json deployment_description(const Config& config, bool accounts);

}  // namespace voxlet::service::http
