#pragma once

#include <functional>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace voxlet {

// The program's own pages live under this origin, served from the copy inside the executable.
inline constexpr const char* k_page_scheme = "voxlet-app";
inline constexpr const char* k_page_origin = "voxlet-app://localhost";

// True for a URI under k_page_origin; the bridge, the microphone and navigation are for these only.
[[nodiscard]] bool is_own_page(const char* uri);

// Serves the embedded console under k_page_origin to every web view of context, plus
// /config.js with the deployment settings from the environment and, as window.__VOXLET_HOST__,
// what host_status answers when the page loads (null: nothing). host_status outlives context.
void register_page_scheme(WebKitWebContext* context, const std::function<nlohmann::json()>* host_status);

}  // namespace voxlet
