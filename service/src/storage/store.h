// Storage for everything the service keeps about its users: SQLite embedded
// (sqlite_store.h), PostgreSQL for deployments (postgres_store.h). The shared
// cases in service/tests/store_test.cpp run against both.
//
// Every method may be called from many request threads at once, so implementations
// must be thread-safe. Times are milliseconds since the Unix epoch (UTC). User ids
// are the Supabase `sub` (a uuid as text) or "local" when the service runs for one
// local user without Supabase.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::service {

struct StoreError {
    std::string message;
};

template <class T> using StoreResult = std::expected<T, StoreError>;

// One dictation round as the console's history shows it. Mirrors a
// `dictation_events` row: id, user_id, created_at, raw_transcript, final_text.
// Rounds recorded without the content-storage consent have neither text; they
// still count towards the statistics.
struct RoundRecord {
    std::string id;
    std::string user_id;
    std::int64_t created_at_ms = 0;
    std::optional<std::string> raw_transcript;
    std::optional<std::string> final_text;
    std::int64_t word_count = 0;
    std::optional<std::int64_t> speech_ms;
};

struct NewRound {
    std::string user_id;
    std::int64_t created_at_ms = 0;
    std::optional<std::string> raw_transcript;
    std::optional<std::string> final_text;
    std::int64_t word_count = 0;
    std::optional<std::int64_t> speech_ms;
};

// A round's recording. It carries its own final text and time so the console can
// find it by (at, final) even when the round itself was stored without content.
struct ClipRecord {
    std::string id;
    std::string user_id;
    std::optional<std::string> round_id;
    std::int64_t created_at_ms = 0;
    std::optional<std::string> raw_transcript;
    std::string final_text;
    std::string language;
    std::int64_t total_ms = 0;
    std::string stt_path;
    std::int64_t size_bytes = 0;
};

struct NewClip {
    std::string user_id;
    std::optional<std::string> round_id;
    std::int64_t created_at_ms = 0;
    std::optional<std::string> raw_transcript;
    std::string final_text;
    std::string language;
    std::int64_t total_ms = 0;
    std::string stt_path;
    std::string wav;  // the whole WAV file, bytes
};

struct ClipAudio {
    std::string user_id;
    std::string wav;
};

struct NewCorrection {
    std::string user_id;
    std::optional<std::string> round_id;
    std::int64_t created_at_ms = 0;
    std::int64_t round_at_ms = 0;
    std::string final_text;
    std::string corrected_text;
};

// The user's privacy choices; an unset value means the user never chose.
// The service reads unset storage as on and unset audio contribution as off.
struct Consents {
    std::optional<bool> training;
    std::optional<bool> storage;
    std::optional<bool> audio_eval;
};

struct DeletionCounts {
    std::int64_t events_deleted = 0;
    std::int64_t clips_deleted = 0;
};

class Store {
public:
    virtual ~Store() = default;

    // Rounds.
    [[nodiscard]] virtual StoreResult<std::string> add_round(const NewRound& round) = 0;
    // The user's round whose final text equals `final_text` exactly, nearest in time to
    // `at_ms`; none when the user has no such round.
    [[nodiscard]] virtual StoreResult<std::optional<RoundRecord>> find_round(
        const std::string& user_id, const std::string& final_text, std::int64_t at_ms) = 0;
    // The user's round with this raw transcript nearest to `at_ms`, at most
    // `max_distance_ms` away; used to attach an uploaded recording to its round.
    [[nodiscard]] virtual StoreResult<std::optional<RoundRecord>> find_round_by_raw(const std::string& user_id,
        const std::string& raw_transcript, std::int64_t at_ms, std::int64_t max_distance_ms) = 0;
    // Replaces a round's final text (the console's snippet expansion can change it
    // after clean-up). False when the round is not the user's or does not exist.
    [[nodiscard]] virtual StoreResult<bool> set_round_final(
        const std::string& user_id, const std::string& round_id, const std::string& final_text) = 0;
    [[nodiscard]] virtual StoreResult<bool> delete_round(const std::string& user_id, const std::string& round_id) = 0;
    // Newest first.
    [[nodiscard]] virtual StoreResult<std::vector<RoundRecord>> list_rounds(const std::string& user_id, int limit) = 0;

    // Round recordings.
    [[nodiscard]] virtual StoreResult<std::string> add_clip(const NewClip& clip) = 0;
    // The user's clip with this final text nearest to `at_ms`.
    [[nodiscard]] virtual StoreResult<std::optional<ClipRecord>> find_clip(
        const std::string& user_id, const std::string& final_text, std::int64_t at_ms) = 0;
    // The recording behind a clip id, whoever owns it (the caller checks access).
    [[nodiscard]] virtual StoreResult<std::optional<ClipAudio>> clip_audio(const std::string& clip_id) = 0;
    [[nodiscard]] virtual StoreResult<bool> delete_clip(const std::string& user_id, const std::string& clip_id) = 0;
    // The bytes of audio the user's recordings take, for the storage quota.
    [[nodiscard]] virtual StoreResult<std::int64_t> clip_bytes(const std::string& user_id) = 0;

    // Corrections the user made to a round's text.
    [[nodiscard]] virtual StoreResult<std::string> add_correction(const NewCorrection& correction) = 0;
    [[nodiscard]] virtual StoreResult<std::int64_t> count_corrections(const std::string& user_id) = 0;

    // Consents. On PostgreSQL these are the `profiles` columns consent_training,
    // consent_storage and consent_audio_eval; an absent row reads as all unset.
    [[nodiscard]] virtual StoreResult<Consents> consents(const std::string& user_id) = 0;
    [[nodiscard]] virtual StoreResult<void> set_consents(const std::string& user_id, const Consents& consents) = 0;

    // Erases the user's rounds, recordings and corrections; counts rounds and recordings.
    [[nodiscard]] virtual StoreResult<DeletionCounts> delete_user_data(const std::string& user_id) = 0;
};

struct StoreConfig {
    // Empty: SQLite in `data_dir`. postgres:// or postgresql://: PostgreSQL.
    std::string database_url;
    std::filesystem::path data_dir;
};

// Picks the storage from the configuration; an unknown URL scheme is an error.
[[nodiscard]] StoreResult<std::unique_ptr<Store>> open_store(const StoreConfig& config);

}  // namespace voxlet::service
