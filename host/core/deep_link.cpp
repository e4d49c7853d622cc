/*
 * Filters a list of arguments down to the voxlet: links, copying each match unchanged.
 */
#include "core/deep_link.h"

#include <cctype>

namespace voxlet {

namespace {

bool is_voxlet_url(const std::string& text)
{
    constexpr std::string_view scheme = "voxlet:";
    // Something must follow the colon, so a bare "voxlet:" is refused; the check also keeps
    // text[i] below within bounds.
    if (text.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i])
            return false;
    // Bytes from 0x80 up pass, so non-ASCII text does not disqualify a link.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

}  // namespace

std::vector<std::string> deep_links(const std::vector<std::string>& arguments)
{
    std::vector<std::string> links;
    for (const auto& argument : arguments)
        if (is_voxlet_url(argument))
            links.push_back(argument);
    return links;
}

}  // namespace voxlet
