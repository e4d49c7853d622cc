/*
 * Loads a word file into a lower-cased set and answers look-ups from it; both sides go through
 * lower(), so case does not matter.
 */
#include "text/known_words.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "text/text.h"

namespace voxlet::service::text {

std::expected<KnownWords, std::string> KnownWords::load(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::unexpected(path + ": " + std::strerror(errno));
    KnownWords list;
    std::string line;
    while (std::getline(in, line)) {
        // getline keeps the carriage return of a CRLF file, and "said\r" would never match "said".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || !is_storable_text(line))
            continue;
        list.m_words.insert(lower(line));
    }
    // End of file also ends the loop; bad() tells a read error from a finished list.
    if (in.bad())
        return std::unexpected(path + ": read failed");
    list.m_available = true;
    return list;
}

bool KnownWords::knows(std::string_view word) const
{
    if (word.empty() || !is_storable_text(word))
        return false;
    return m_words.contains(lower(word));
}

}  // namespace voxlet::service::text
