// The system's English word list (Debian's wamerican, one word a line), read once at start and
// asked whether a word is an ordinary one. The console's learning keeps only the words it does
// not know, so "said" or "disposed" never land in a user's own word list.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>

namespace voxlet::service::text {

class KnownWords {
public:
    // An empty list: it knows nothing, and says it is not there.
    KnownWords() = default;
    // Reads the list at `path`; an error names the file and why it could not be read.
    [[nodiscard]] static std::expected<KnownWords, std::string> load(const std::string& path);

    [[nodiscard]] bool available() const { return m_available; }
    // Whether the list holds the word in any case ("Said" and "said" alike).
    [[nodiscard]] bool knows(std::string_view word) const;
    [[nodiscard]] std::size_t size() const { return m_words.size(); }

private:
    bool m_available = false;
    std::unordered_set<std::string> m_words;
};

}  // namespace voxlet::service::text
