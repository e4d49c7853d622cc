// A small language model of one user's own words (the word list and, with
// the user's consent, recent final texts), for the offline recogniser to
// interpolate with its general model, and the cache that keeps one per user.
#pragma once

#include "engines/speech_to_text.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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

    // The model for these hints, built when the user's words changed since
    // the last take and kept otherwise; none when they hold no words.
    [[nodiscard]] std::shared_ptr<const UserModel> model(const SpeechHints& hints);

private:
    explicit UserModels(std::filesystem::path dir) : m_dir(std::move(dir)) { }

    // Users kept at once; beyond it the least recently used model is dropped
    // (and built again at that user's next take).
    static constexpr std::size_t k_max_users = 256;

    struct Entry {
        std::string inputs;  // the words and texts the model was built from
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
