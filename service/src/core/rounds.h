// The rules for what the service keeps about a user's rounds: recording them,
// their audio, corrections, and erasing them again. Routes turn HTTP into these
// calls; the store below does the keeping.
#pragma once

#include "audio/wav.h"
#include "storage/store.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::service {

struct ApiError {
    int status = 500;
    std::string message;
    // Sent as Retry-After when set: the request may succeed later as it is.
    int retry_after_seconds = 0;
};

template <class T> using ApiResult = std::expected<T, ApiError>;

// A kept recording is at most what the console sends for its longest take:
// 16 kHz, 16-bit mono, the duration limit, and room for the header.
inline constexpr std::size_t k_max_clip_bytes = std::size_t{k_max_recording_seconds} * 16000 * 2 + 4096;

// A caller without a round id names a round by its time and final text; only a
// round this close to that time answers to it. The console's time of a round is
// the time its clean-up was stored under, so a few seconds cover any clock step
// between the two, and two rounds with one text rarely fall this close.
inline constexpr std::int64_t k_round_match_window_ms = 5000;
// How many rounds a history load may ask for.
inline constexpr int k_history_default = 50;
inline constexpr int k_history_max = 200;

struct RoundAudioUpload {
    std::string wav;
    std::string raw;
    std::string final_text;
    std::string language;
    std::int64_t total_ms = 0;
    std::string stt_path;
    std::optional<std::string> round_id;
    std::optional<std::int64_t> at;
};

// How a request names a round: by its id, or by its time and final text.
struct RoundName {
    std::optional<std::string> id;
    std::int64_t at = 0;
    std::string final_text;
};

// One round as a clean-up (or a resend of one) writes it.
struct CleanedRound {
    std::string id;
    std::int64_t at_ms = 0;
    std::string raw;
    std::string final_text;
    std::optional<std::int64_t> speech_ms;
    std::string app;  // the application dictated into; empty when unknown
};

// Whether a clean-up's round is in the store, and if not, why, in plain words.
struct StoredVerdict {
    bool stored = false;
    std::string reason;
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
    // `quota_bytes` bounds the text and audio each user may keep; 0 means no bound.
    Rounds(Store& store, const LinkSigner& links, std::int64_t quota_bytes = 0);
    // Writes every round still waiting before it returns.
    ~Rounds();
    Rounds(const Rounds&) = delete;
    Rounds& operator=(const Rounds&) = delete;

    // Records a finished clean-up (its words only with the user's consent) and
    // returns once it is committed or the store refused it. Writes wait for each
    // other in groups: one transaction commits every round that came in while
    // the one before it was committing.
    [[nodiscard]] StoredVerdict record_clean(const std::string& user, CleanedRound round);
    // As record_clean, without waiting: `done` gets the verdict on the writer's
    // thread once the round is committed or refused, so it must be quick. May
    // wait for room while the store is behind.
    void record_clean_then(const std::string& user, CleanedRound round, std::function<void(StoredVerdict)> done);
    // A round the console kept because its clean-up was not stored; a round
    // already stored under its id is left as it is.
    [[nodiscard]] ApiResult<void> store_round(const std::string& user, CleanedRound round);
    // Keeps the recording when the user's consents allow it, a round claims it
    // (with content storage on) and it fits the user's quota; answers whether it was kept.
    [[nodiscard]] ApiResult<bool> save_round_audio(const std::string& user, RoundAudioUpload upload);
    [[nodiscard]] ApiResult<void> delete_round(const std::string& user, const RoundName& name);
    // A path (beginning with "/audio/") that serves the round's recording for a short while.
    [[nodiscard]] ApiResult<std::string> extract_audio(const std::string& user, const RoundName& name);
    [[nodiscard]] ApiResult<bool> correct_round(
        const std::string& user, const RoundName& name, const std::string& corrected);
    // The newest rounds with content, each with its latest correction.
    [[nodiscard]] ApiResult<std::vector<RoundRecord>> history(const std::string& user, int limit);
    [[nodiscard]] ApiResult<DeletionCounts> delete_my_data(const std::string& user);
    [[nodiscard]] ApiResult<std::string> audio_for_link(const std::string& token);

private:
    struct Effective {
        bool storage = true;
        bool audio_eval = false;
    };
    [[nodiscard]] ApiResult<Effective> consents_of(const std::string& user);
    // The round a request names: by id (unknown or malformed: 404), or by time
    // and final text within the window (two or more: 409); none without an id
    // when nothing matches.
    [[nodiscard]] ApiResult<std::optional<RoundRecord>> find(const std::string& user, const RoundName& name);

    // Storage failures become "try again shortly"; the state change is logged
    // once, not for every request that meets it.
    [[nodiscard]] ApiError storage_error(const StoreError& e);
    void storage_ok();

    struct Outcome {
        std::optional<RoundWriteOutcome> written;
        std::optional<StoreError> error;
    };
    struct PendingWrite {
        RoundWrite write;
        std::function<void(Outcome)> done;
    };
    [[nodiscard]] Outcome write(RoundWrite write);
    void enqueue(RoundWrite write, std::function<void(Outcome)> done);
    [[nodiscard]] StoredVerdict verdict_of(const Outcome& outcome);
    void write_batches();
    void write_batch(std::vector<PendingWrite>& batch);

    // A store slower than the clean-ups slows them down rather than let the queue
    // grow without bound; one transaction takes at most a batch.
    static constexpr std::size_t k_max_pending_writes = 4096;
    static constexpr std::size_t k_max_batch = 512;

    Store& m_store;
    const LinkSigner& m_links;
    std::int64_t m_quota_bytes = 0;
    std::atomic<bool> m_store_down = false;

    std::mutex m_pending_mutex;
    std::condition_variable m_pending_changed;
    std::deque<PendingWrite> m_pending;
    bool m_stopping = false;
    // Last, so everything it uses exists before it starts.
    std::thread m_writer;
};

[[nodiscard]] std::int64_t now_ms();

}  // namespace voxlet::service
