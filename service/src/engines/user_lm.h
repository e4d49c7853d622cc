// A small language model of one user's own words (the word list and, with
// the user's consent, recent final texts), for the offline recogniser to
// interpolate with its general model, and the cache that keeps one per user.
#pragma once

#include "engines/speech_to_text.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace voxlet::service {

// The lower-case words of a text the recogniser can hear: letters and inner
// apostrophes only; anything else (digits, accents, symbols) splits or drops.
[[nodiscard]] std::vector<std::string> speakable_words(const std::string& text);

// A bigram model in ARPA text of the word-list entries and texts given (each
// one sentence), with Witten-Bell discounting; empty when they hold no words.
[[nodiscard]] std::string build_arpa(const std::vector<std::string>& entries, const std::vector<std::string>& texts);

// One user's model as a file, with a pronunciation for each of its words.
// The file goes when the last take using it lets go.
struct UserModel {
    std::filesystem::path arpa;
    std::vector<std::pair<std::string, std::string>> pronunciations;  // word, phones
    ~UserModel();
};

class UserModels {
public:
    // The files live in a folder of their own, made here and removed with the cache.
    [[nodiscard]] static std::expected<std::unique_ptr<UserModels>, std::string> create();
    ~UserModels();
    UserModels(const UserModels&) = delete;
    UserModels& operator=(const UserModels&) = delete;

    // The model for these hints; none when they hold no words. It is built
    // again when the word list changed since the user's last take, or when
    // the user's texts, read again once they are k_texts_refresh old, changed;
    // otherwise the last one is kept, so a take does not pay for a model nor a
    // decoder made ready for it. The texts are left out from the take at which
    // the consent to them is withdrawn.
    [[nodiscard]] std::shared_ptr<const UserModel> model(const SpeechHints& hints);

    // Drops what is kept of the user's texts; the next take reads them again.
    void forget(const std::string& user);

    // How long the texts a model was built from are used before they are read
    // again. Every take the user keeps adds a text, so reading them at every
    // take made a new model at every take: about 0.4 s for the decoder to take
    // it in, on the take's way.
    static constexpr std::chrono::seconds k_texts_refresh{300};

private:
    explicit UserModels(std::filesystem::path dir) : m_dir(std::move(dir)) { }

    // A model of these entries and texts, with the pronunciations `previous` has reused.
    [[nodiscard]] std::shared_ptr<const UserModel> build(const std::vector<std::string>& entries,
        const std::vector<std::string>& texts, const std::shared_ptr<const UserModel>& previous,
        std::uint64_t file) const;

    // Users kept at once; beyond it the least recently used model is dropped
    // (and built again at that user's next take).
    static constexpr std::size_t k_max_users = 256;

    struct Entry {
        std::vector<std::string> words;
        std::vector<std::string> texts;
        std::optional<std::chrono::steady_clock::time_point> texts_read;  // when `texts` were read, if they were
        std::shared_ptr<const UserModel> model;
        std::uint64_t used = 0;
    };

    std::filesystem::path m_dir;
    std::mutex m_mutex;
    std::map<std::string, Entry, std::less<>> m_users;
    std::uint64_t m_clock = 0;
    std::uint64_t m_files = 0;
};

}  // namespace voxlet::service
