// What kind of application a clean-up is for, read from the request's context: the
// focused application's name as the desktop host reports it.
#pragma once

#include <string_view>

namespace voxlet::service {

enum class AppKind { Default, Terminal, Editor, Chat };

// The kind for an application name, matched case-insensitively on the whole name;
// Default for any name the table does not list, and for an empty one.
[[nodiscard]] AppKind app_kind(std::string_view context);

}  // namespace voxlet::service
