// The console's files, /config.js and the not-found page.
#pragma once

#include "core/config.h"
#include "http/message.h"

namespace voxlet::service::http {

// A GET for a console file: the file, a redirect for a folder (query kept), or
// the not-found page. Reads the disk: run it on a worker.
[[nodiscard]] Response static_file(const Config& config, const Request& request);

// The pages' settings: where the service and Supabase are.
[[nodiscard]] Response config_js(const Config& config);

}  // namespace voxlet::service::http
