#include "core/file_name.h"

namespace voxlet {

namespace {

bool allowed(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_';
}

}  // namespace

std::string clean_file_name(std::string_view requested)
{
    std::string name;
    name.reserve(requested.size());
    for (char c : requested) {
        // Bytes of multi-byte UTF-8 sequences are all >= 0x80 and never allowed, so accented
        // letters vanish whole instead of leaving stray bytes behind.
        if (allowed(c))
            name += c;
    }
    if (name.empty() || name == "." || name == "..")
        return std::string(k_default_audio_file_name);
    return name;
}

}  // namespace voxlet
