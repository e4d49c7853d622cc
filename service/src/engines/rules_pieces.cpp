// Cutting the rules engine's text into the pieces a clean-up stream sends.
#include "engines/rules.h"

#include <algorithm>

namespace voxlet::service::rules {

// Pieces end after a sentence, a line break or every few words, so a client
// sees the text grow. The whole text is ready at once here, and every piece
// costs the server a hand-off and a write, so a long text goes out in at most
// about k_max_pieces pieces: each then holds at least its share of the words.
std::vector<std::string> split_pieces(const std::string& s)
{
    constexpr std::size_t k_words_per_piece = 6;
    constexpr std::size_t k_max_pieces = 32;
    const auto total_words = static_cast<std::size_t>(std::count(s.begin(), s.end(), ' ')) + 1;
    const std::size_t share = (total_words + k_max_pieces - 1) / k_max_pieces;
    const std::size_t max_words = std::max(k_words_per_piece, share);
    // Short texts break at every sentence; long ones only once a piece holds its share.
    const std::size_t min_words = share > k_words_per_piece ? share : 0;
    std::vector<std::string> pieces;
    std::string cur;
    std::size_t words = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        cur += c;
        bool boundary = false;
        if (c == ' ') {
            ++words;
            boundary = words >= max_words || (words >= min_words && i > 0 && ends_sentence(s[i - 1]));
        } else if (c == '\n') {
            boundary = words >= min_words && (i + 1 >= s.size() || s[i + 1] != '\n');
        }
        if (boundary) {
            pieces.push_back(std::move(cur));
            cur.clear();
            words = 0;
        }
    }
    if (!cur.empty())
        pieces.push_back(std::move(cur));
    return pieces;
}

}  // namespace voxlet::service::rules
