// Storage for everything the service keeps about its users: SQLite embedded
// (sqlite_store.h), PostgreSQL for deployments (postgres_store.h). The shared
// cases in service/tests/store_test.cpp run against both.
//
// Every method may be called from many request threads at once, so implementations
// must be thread-safe. Times are milliseconds since the Unix epoch (UTC). User ids
// are the Supabase `sub` (a uuid as text) or "local" when the service runs for one
// local user without Supabase.
#pragma once

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::service {

// What kind of failure a store met: the callers tell a user "try again" for the
// first two, and log the last as a fault.
enum class StoreFailure {
    Unreachable,  // the database cannot be reached (PostgreSQL down, the file cannot be opened)
    Full,  // the disk or the database refused to grow
    Other,
};

struct StoreError {
    std::string message;
    StoreFailure failure = StoreFailure::Other;
};

template <class T> using StoreResult = std::expected<T, StoreError>;

// A round id: a UUID as 36 lower-case characters ("8-4-4-4-12" hex). On
// PostgreSQL it is the `dictation_events.id` the console reads; on SQLite a
// column of the same meaning.
[[nodiscard]] inline bool is_round_id(std::string_view s)
{
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A new random (version 4) round id from the kernel's random source.
[[nodiscard]] inline std::string mint_round_id()
{
    std::array<unsigned char, 16> b{};
    std::size_t got = 0;
    while (got < b.size()) {
        const auto n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0f];
    }
    return out;
}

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
    // The application dictated into, as the host named it; none when unknown.
    std::optional<std::string> app;
    // The user's latest correction of the round (filled by `history` only).
    std::optional<std::string> corrected;
};

struct NewRound {
    std::string user_id;
    std::int64_t created_at_ms = 0;
    std::optional<std::string> raw_transcript;
    std::optional<std::string> final_text;
    std::int64_t word_count = 0;
    std::optional<std::int64_t> speech_ms;
    // Empty: `add_round` mints one.
    std::string id;
    std::optional<std::string> app = std::nullopt;
};

// How a write meets a round that already has its id: a clean-up of the same
// round again (a retry) replaces its texts; a resend of a round the service may
// already hold changes nothing.
enum class RoundWriteMode { Replace, KeepExisting };

// A round without its words, as it is kept without the content-storage consent.
inline void drop_words(NewRound& round)
{
    round.raw_transcript.reset();
    round.final_text.reset();
    round.app.reset();
}

struct RoundWrite {
    NewRound round;
    RoundWriteMode mode = RoundWriteMode::Replace;
};

enum class RoundWriteOutcome {
    Stored,
    Taken,  // the id belongs to another user's round: nothing was written
    OverQuota,  // the user's stored text and audio would pass the quota: nothing was written
};

// Which text of a round a lookup compares.
enum class RoundText { Final, Raw };

// A round's recording. It carries its own final text and time so it can be
// found even when the round itself was stored without content.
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

// The clip's id, or none when keeping it would pass the user's quota.
using ClipOutcome = std::optional<std::string>;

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
    // What the deletion could not do although the rows are gone (such as
    // giving the space back on a full disk); empty when everything was done.
    std::string unfinished;
};

class Store {
public:
    virtual ~Store() = default;

    // Rounds.
    // Writes every round in one transaction, in order, and answers each one's
    // outcome; a failure writes none of them. `quota_bytes` (0: no bound) bounds
    // each user's stored text and audio together, checked under a per-user lock
    // so concurrent writers cannot pass it together.
    [[nodiscard]] virtual StoreResult<std::vector<RoundWriteOutcome>> write_rounds(
        const std::vector<RoundWrite>& writes, std::int64_t quota_bytes) = 0;
    // As write_rounds, keeping a round's words (its texts and application) only
    // when its user's content-storage consent allows it (unset allows it); the
    // round itself is kept either way, for the statistics. A store that can read
    // the consents in the writing transaction does.
    [[nodiscard]] virtual StoreResult<std::vector<RoundWriteOutcome>> write_rounds_by_consent(
        std::vector<RoundWrite> writes, std::int64_t quota_bytes)
    {
        std::vector<std::string> users;
        users.reserve(writes.size());
        for (const auto& w : writes)
            users.push_back(w.round.user_id);
        auto consents = consents_of(users);
        if (!consents)
            return std::unexpected(consents.error());
        for (auto& w : writes)
            if (!(*consents)[w.round.user_id].storage.value_or(true))
                drop_words(w.round);
        return write_rounds(writes, quota_bytes);
    }
    // The user's round with this id; none for another user's or an unknown id.
    [[nodiscard]] virtual StoreResult<std::optional<RoundRecord>> round_by_id(
        const std::string& user_id, const std::string& round_id) = 0;
    // The user's rounds whose text equals `text` exactly and whose time is at most
    // `max_distance_ms` from `at_ms`, nearest first, at most `limit` of them.
    [[nodiscard]] virtual StoreResult<std::vector<RoundRecord>> rounds_near(const std::string& user_id, RoundText field,
        const std::string& text, std::int64_t at_ms, std::int64_t max_distance_ms, int limit) = 0;
    // Replaces a round's final text (the console's snippet expansion can change it
    // after clean-up). False when the round is not the user's or does not exist.
    [[nodiscard]] virtual StoreResult<bool> set_round_final(
        const std::string& user_id, const std::string& round_id, const std::string& final_text) = 0;
    // Erases the round with its recordings and corrections, in one transaction.
    // False when the round is not the user's or does not exist.
    [[nodiscard]] virtual StoreResult<bool> delete_round(const std::string& user_id, const std::string& round_id) = 0;
    // Every round, newest first, with or without content.
    [[nodiscard]] virtual StoreResult<std::vector<RoundRecord>> list_rounds(const std::string& user_id, int limit) = 0;
    // The rounds the history shows, newest first: those with content, each with
    // its latest correction.
    [[nodiscard]] virtual StoreResult<std::vector<RoundRecord>> history(const std::string& user_id, int limit) = 0;

    // Round recordings.
    // Keeps the clip unless it would pass `quota_bytes` (0: no bound), checked
    // and inserted in one transaction under a per-user lock.
    [[nodiscard]] virtual StoreResult<ClipOutcome> add_clip(const NewClip& clip, std::int64_t quota_bytes) = 0;
    // The newest recording of the user's round.
    [[nodiscard]] virtual StoreResult<std::optional<ClipRecord>> clip_of_round(
        const std::string& user_id, const std::string& round_id) = 0;
    // The user's clips with this final text at most `max_distance_ms` from `at_ms`,
    // nearest first, at most `limit` of them.
    [[nodiscard]] virtual StoreResult<std::vector<ClipRecord>> clips_near(const std::string& user_id,
        const std::string& final_text, std::int64_t at_ms, std::int64_t max_distance_ms, int limit) = 0;
    // The recording behind a clip id, whoever owns it (the caller checks access).
    [[nodiscard]] virtual StoreResult<std::optional<ClipAudio>> clip_audio(const std::string& clip_id) = 0;
    [[nodiscard]] virtual StoreResult<bool> delete_clip(const std::string& user_id, const std::string& clip_id) = 0;
    // The bytes of audio the user's recordings take.
    [[nodiscard]] virtual StoreResult<std::int64_t> clip_bytes(const std::string& user_id) = 0;
    // The bytes the user's stored text and audio take together, for the quota.
    [[nodiscard]] virtual StoreResult<std::int64_t> usage_bytes(const std::string& user_id) = 0;

    // Corrections the user made to a round's text.
    [[nodiscard]] virtual StoreResult<std::string> add_correction(const NewCorrection& correction) = 0;
    [[nodiscard]] virtual StoreResult<std::int64_t> count_corrections(const std::string& user_id) = 0;

    // Consents. On PostgreSQL these are the `profiles` columns consent_training,
    // consent_storage and consent_audio_eval; an absent row reads as all unset.
    [[nodiscard]] virtual StoreResult<Consents> consents(const std::string& user_id) = 0;
    [[nodiscard]] virtual StoreResult<void> set_consents(const std::string& user_id, const Consents& consents) = 0;
    // The consents of several users at once, each user once; a store that can
    // read them in one query does (a batch of rounds needs every writer's).
    [[nodiscard]] virtual StoreResult<std::map<std::string, Consents>> consents_of(
        const std::vector<std::string>& user_ids)
    {
        std::map<std::string, Consents> out;
        for (const auto& user : user_ids) {
            if (out.contains(user))
                continue;
            auto c = consents(user);
            if (!c)
                return std::unexpected(c.error());
            out.emplace(user, *c);
        }
        return out;
    }

    // Erases the user's rounds, recordings and corrections; counts rounds and recordings.
    [[nodiscard]] virtual StoreResult<DeletionCounts> delete_user_data(const std::string& user_id) = 0;

    // One round, written as a clean-up writes it; answers its id.
    [[nodiscard]] StoreResult<std::string> add_round(NewRound round)
    {
        if (round.id.empty())
            round.id = mint_round_id();
        auto id = round.id;
        auto outcome = write_rounds({RoundWrite{std::move(round), RoundWriteMode::Replace}}, 0);
        if (!outcome)
            return std::unexpected(outcome.error());
        if (outcome->front() != RoundWriteOutcome::Stored)
            return std::unexpected(StoreError{"the round id " + id + " is another user's"});
        return id;
    }
    // A clip with no quota to check; answers its id.
    [[nodiscard]] StoreResult<std::string> add_clip(const NewClip& clip)
    {
        auto id = add_clip(clip, 0);
        if (!id)
            return std::unexpected(id.error());
        return id->value_or("");
    }
};

struct StoreConfig {
    // Empty: SQLite in `data_dir`. postgres:// or postgresql://: PostgreSQL.
    std::string database_url;
    std::filesystem::path data_dir;
};

// Picks the storage from the configuration; an unknown URL scheme is an error.
[[nodiscard]] StoreResult<std::unique_ptr<Store>> open_store(const StoreConfig& config);

}  // namespace voxlet::service
