#pragma once

#include <string>
#include <vector>

namespace voxlet {

// The arguments of a second launch that are links of the scheme `voxlet` (scheme matched without
// regard to case, as URL schemes are), in their original order and spelling. Strings with
// whitespace or control characters are not URLs and are skipped.
[[nodiscard]] std::vector<std::string> deep_links(const std::vector<std::string>& arguments);

}  // namespace voxlet
