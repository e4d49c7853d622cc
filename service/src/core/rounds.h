// The rules for what the service keeps about a user's rounds: recording them,
// their audio, corrections, and erasing them again. Routes turn HTTP into these
// calls; the store below does the keeping.
#pragma once

#include "audio/wav.h"
#include "storage/store.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::service {

struct ApiError {
    int status = 500;
    std::string message;
};

template <class T> using ApiResult = std::expected<T, ApiError>;

// A kept recording is at most what the console sends for its longest take:
// 16 kHz, 16-bit mono, the duration limit, and room for the header.
inline constexpr std::size_t k_max_clip_bytes = std::size_t{k_max_recording_seconds} * 16000 * 2 + 4096;

struct RoundAudioUpload {
    std::string wav;
    std::string raw;
    std::string final_text;
    std::string language;
    std::int64_t total_ms = 0;
    std::string stt_path;
};

// Signs short-lived audio links so they can be fetched without credentials and
// cannot be guessed or altered.
class LinkSigner {
public:
    LinkSigner(std::string secret, std::chrono::seconds ttl) : m_secret(std::move(secret)), m_ttl(ttl) { }
    [[nodiscard]] std::string sign(const std::string& clip_id, const std::string& user_id) const;
    // The clip id when the token is genuine and not expired; the caller then
    // checks the clip still belongs to `user_of(clip_id)` with `verify`.
    [[nodiscard]] std::optional<std::string> clip_of(const std::string& token) const;
    [[nodiscard]] bool verify(const std::string& token, const std::string& user_id) const;

private:
    [[nodiscard]] std::string mac(const std::string& message) const;
    std::string m_secret;
    std::chrono::seconds m_ttl;
};

class Rounds {
public:
    // `quota_bytes` bounds the audio each user may keep; 0 means no bound.
    Rounds(Store& store, const LinkSigner& links, std::int64_t quota_bytes = 0);
    // Records every clean-up still waiting before it returns.
    ~Rounds();
    Rounds(const Rounds&) = delete;
    Rounds& operator=(const Rounds&) = delete;

    // Called when a clean-up finished; records content only with the user's consent.
    // Returns at once: the answer to a clean-up never depended on keeping it, so
    // a writer of its own keeps it, and every other call here first waits for
    // the clean-ups recorded before it.
    void record_clean(const std::string& user, const std::string& raw, const std::string& final_text,
        std::optional<std::int64_t> speech_ms);
    // Keeps the recording when the user's consents allow it, a round claims it
    // (with content storage on) and it fits the user's quota; answers whether it was kept.
    [[nodiscard]] ApiResult<bool> save_round_audio(const std::string& user, RoundAudioUpload upload);
    [[nodiscard]] ApiResult<void> delete_round(const std::string& user, std::int64_t at, const std::string& final_text);
    // A path (beginning with "/audio/") that serves the round's recording for a short while.
    [[nodiscard]] ApiResult<std::string> extract_audio(
        const std::string& user, std::int64_t at, const std::string& final_text);
    [[nodiscard]] ApiResult<bool> correct_round(
        const std::string& user, std::int64_t at, const std::string& final_text, const std::string& corrected);
    [[nodiscard]] ApiResult<DeletionCounts> delete_my_data(const std::string& user);
    [[nodiscard]] ApiResult<std::string> audio_for_link(const std::string& token);

private:
    struct Effective {
        bool storage = true;
        bool audio_eval = false;
    };
    [[nodiscard]] ApiResult<Effective> consents_of(const std::string& user);
    // True when the deletion of `old_round` finishes a retry and was turned into an update.
    [[nodiscard]] ApiResult<bool> merge_retry(
        const std::string& user, const RoundRecord& old_round, std::optional<ClipRecord> clip);

    struct PendingClean {
        std::string user;
        std::string raw;
        std::string final_text;
        std::optional<std::int64_t> speech_ms;
        std::int64_t at_ms = 0;
    };
    static constexpr std::size_t k_max_pending_clean_ups = 4096;
    void keep_clean(const PendingClean& clean);
    void write_clean_ups();
    // Waits until every clean-up recorded so far is in the store.
    void settle_clean_ups();

    Store& m_store;
    const LinkSigner& m_links;
    std::int64_t m_quota_bytes = 0;

    std::mutex m_pending_mutex;
    std::condition_variable m_pending_changed;
    std::vector<PendingClean> m_pending;
    // Clean-ups recorded and kept so far: a caller waits only for those before it.
    std::uint64_t m_recorded = 0;
    std::uint64_t m_kept = 0;
    bool m_stopping = false;
    // Last, so everything it uses exists before it starts.
    std::thread m_writer;
};

[[nodiscard]] std::int64_t now_ms();

}  // namespace voxlet::service
