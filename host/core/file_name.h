#pragma once

#include <string>
#include <string_view>

namespace voxlet {

// The name a saved recording gets when the console's name leaves nothing usable.
inline constexpr std::string_view k_default_audio_file_name = "voxlet-audio.wav";

// Keeps, in order, only ASCII letters, digits, "-", "." and "_" of the requested name, so no
// separator, drive letter or control character survives. A result that is empty, or only "."
// or ".." (which would name the folder itself or its parent), becomes the default name.
// No extension is added or checked.
[[nodiscard]] std::string clean_file_name(std::string_view requested);

}  // namespace voxlet
