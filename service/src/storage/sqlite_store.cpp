/*
 * Keeps dictated rounds, their recordings, corrections and consents in one SQLite database behind
 * the Store interface. make_sqlite_store prepares the files, opens the connection and runs
 * migrate() before it hands the store out. Public methods take m_mutex, either themselves or
 * through insert, change and clips_where, then call methods ending in _locked, which expect the
 * mutex to be held. Statements with values go through query_locked, which borrows a compiled
 * statement from m_statements, binds, steps and gives it back. Triggers in the database maintain
 * storage_usage, the figure the quota checks in write_rounds and add_clip start from.
 */
#include "storage/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <variant>

namespace voxlet::service {
namespace {

// Closing with the v2 call also accepts a null handle, and it defers the real close if a statement
// is still unfinalised.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// Used for the statements owned by the cache, which are destroyed with the store. Queries hold a
// StmtLease instead, whose deleter leaves the statement compiled.
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;
// A cached statement lent to one query; handed back reset and without its
// bindings, ready for the next.
struct StmtReturn {
    void operator()(sqlite3_stmt* stmt) const
    {
        // An error code returned here repeats the one from the last step, which query_locked has
        // already turned into a StoreError, so it can be ignored.
        sqlite3_reset(stmt);
        // Text and blobs are mostly bound as pointers into the caller's strings, which may be gone
        // after the query. Clearing drops those pointers before the statement goes back to the
        // cache.
        sqlite3_clear_bindings(stmt);
    }
};
using StmtLease = std::unique_ptr<sqlite3_stmt, StmtReturn>;

// Numbered migrations: each runs once, in order, inside a transaction.
// Column names follow the PostgreSQL tables so both stores read the same way.
constexpr std::array<std::string_view, 4> k_migrations = {
    R"sql(
    CREATE TABLE dictation_events (
        id INTEGER PRIMARY KEY,
        user_id TEXT NOT NULL,
        created_at INTEGER NOT NULL,
        raw_transcript TEXT,
        final_text TEXT,
        word_count INTEGER NOT NULL DEFAULT 0,
        speech_ms INTEGER
    );
    CREATE INDEX dictation_events_user_time ON dictation_events (user_id, created_at);
    CREATE TABLE round_audio (
        id INTEGER PRIMARY KEY,
        user_id TEXT NOT NULL,
        event_id INTEGER REFERENCES dictation_events (id) ON DELETE SET NULL,
        created_at INTEGER NOT NULL,
        raw_transcript TEXT,
        final_text TEXT NOT NULL,
        language TEXT NOT NULL DEFAULT '',
        total_ms INTEGER NOT NULL DEFAULT 0,
        stt_path TEXT NOT NULL DEFAULT '',
        size_bytes INTEGER NOT NULL,
        audio BLOB NOT NULL
    );
    CREATE INDEX round_audio_user_time ON round_audio (user_id, created_at);
    CREATE TABLE corrections (
        id INTEGER PRIMARY KEY,
        user_id TEXT NOT NULL,
        event_id INTEGER REFERENCES dictation_events (id) ON DELETE SET NULL,
        created_at INTEGER NOT NULL,
        round_at INTEGER NOT NULL,
        final_text TEXT NOT NULL,
        corrected_text TEXT NOT NULL
    );
    CREATE INDEX corrections_user ON corrections (user_id);
    CREATE TABLE profiles (
        id TEXT PRIMARY KEY,
        consent_training INTEGER,
        consent_storage INTEGER,
        consent_audio_eval INTEGER
    );
    )sql",
    // Rounds get the id the console keeps for them (a UUID, as on PostgreSQL);
    // rounds kept before are given one. Recordings and corrections are looked
    // up by their round.
    R"sql(
    ALTER TABLE dictation_events ADD COLUMN round_id TEXT;
    UPDATE dictation_events SET round_id = lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4'
        || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random() % 4), 1)
        || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)));
    CREATE UNIQUE INDEX dictation_events_round_id ON dictation_events (round_id);
    CREATE INDEX round_audio_event ON round_audio (event_id);
    CREATE INDEX corrections_event ON corrections (event_id);
    )sql",
    // What each user keeps (round texts, recordings, corrections), kept up to
    // date by triggers so the quota check reads one row instead of every round.
    R"sql(
    CREATE TABLE storage_usage (user_id TEXT PRIMARY KEY, bytes INTEGER NOT NULL DEFAULT 0);
    INSERT INTO storage_usage (user_id, bytes) SELECT user_id, SUM(b) FROM (
        SELECT user_id, COALESCE(length(CAST(dictation_events.raw_transcript AS BLOB)), 0) + COALESCE(length(CAST(dictation_events.final_text AS BLOB)), 0) AS b FROM dictation_events
        UNION ALL SELECT user_id, size_bytes FROM round_audio
        UNION ALL SELECT user_id, COALESCE(length(CAST(corrections.corrected_text AS BLOB)), 0) FROM corrections)
        GROUP BY user_id;
    CREATE TRIGGER dictation_events_usage_insert AFTER INSERT ON dictation_events BEGIN
        INSERT OR IGNORE INTO storage_usage (user_id, bytes) VALUES (NEW.user_id, 0);
        UPDATE storage_usage SET bytes = bytes + (COALESCE(length(CAST(NEW.raw_transcript AS BLOB)), 0) + COALESCE(length(CAST(NEW.final_text AS BLOB)), 0)) WHERE user_id = NEW.user_id;
    END;
    CREATE TRIGGER dictation_events_usage_delete AFTER DELETE ON dictation_events BEGIN
        INSERT OR IGNORE INTO storage_usage (user_id, bytes) VALUES (OLD.user_id, 0);
        UPDATE storage_usage SET bytes = bytes + (-(COALESCE(length(CAST(OLD.raw_transcript AS BLOB)), 0) + COALESCE(length(CAST(OLD.final_text AS BLOB)), 0))) WHERE user_id = OLD.user_id;
    END;
    CREATE TRIGGER dictation_events_usage_update AFTER UPDATE OF raw_transcript, final_text ON dictation_events BEGIN
        UPDATE storage_usage SET bytes = bytes + (COALESCE(length(CAST(NEW.raw_transcript AS BLOB)), 0) + COALESCE(length(CAST(NEW.final_text AS BLOB)), 0)) - (COALESCE(length(CAST(OLD.raw_transcript AS BLOB)), 0) + COALESCE(length(CAST(OLD.final_text AS BLOB)), 0))
            WHERE user_id = NEW.user_id;
    END;
    CREATE TRIGGER round_audio_usage_insert AFTER INSERT ON round_audio BEGIN
        INSERT OR IGNORE INTO storage_usage (user_id, bytes) VALUES (NEW.user_id, 0);
        UPDATE storage_usage SET bytes = bytes + (NEW.size_bytes) WHERE user_id = NEW.user_id;
    END;
    CREATE TRIGGER round_audio_usage_delete AFTER DELETE ON round_audio BEGIN
        INSERT OR IGNORE INTO storage_usage (user_id, bytes) VALUES (OLD.user_id, 0);
        UPDATE storage_usage SET bytes = bytes + (-OLD.size_bytes) WHERE user_id = OLD.user_id;
    END;
    CREATE TRIGGER corrections_usage_insert AFTER INSERT ON corrections BEGIN
        INSERT OR IGNORE INTO storage_usage (user_id, bytes) VALUES (NEW.user_id, 0);
        UPDATE storage_usage SET bytes = bytes + (COALESCE(length(CAST(NEW.corrected_text AS BLOB)), 0)) WHERE user_id = NEW.user_id;
    END;
    CREATE TRIGGER corrections_usage_delete AFTER DELETE ON corrections BEGIN
        INSERT OR IGNORE INTO storage_usage (user_id, bytes) VALUES (OLD.user_id, 0);
        UPDATE storage_usage SET bytes = bytes + (-(COALESCE(length(CAST(OLD.corrected_text AS BLOB)), 0))) WHERE user_id = OLD.user_id;
    END;
    )sql",
    // The application each round was dictated into, for the statistics of where the user dictates.
    R"sql(
    ALTER TABLE dictation_events ADD COLUMN app TEXT;
    )sql",
};

// Deleting needs room too (the write-ahead log grows before the file shrinks).
// This much is kept aside in a file of its own and given up when the disk is
// full, so "delete my data" works even then.
constexpr off_t k_reserve_bytes = off_t{4} * 1024 * 1024;

// Marks bytes that must be bound as a BLOB. In Param a bare string_view is bound as text, so
// without this wrapper the two could not be told apart.
struct Blob {
    std::string_view bytes;
};
using Param = std::variant<std::monostate, std::int64_t, std::string, std::string_view, Blob>;

// Keeps three states apart: NULL stays nullopt, 0 becomes false and any other number becomes true.
// It reverses the bool overload of from_optional.
std::optional<bool> to_bool(const std::optional<std::int64_t>& v)
{
    if (!v)
        return std::nullopt;
    return *v != 0;
}

// The result is a view into `s`, not a copy, so the optional must outlive the query it is passed
// to. Do not pass a temporary that ends earlier. An empty optional becomes SQL NULL, while an
// empty string stays a text value.
Param from_optional(const std::optional<std::string>& s)
{
    if (s)
        return std::string_view(*s);
    return std::monostate{};
}

Param from_optional(const std::optional<std::int64_t>& v)
{
    if (v)
        return *v;
    return std::monostate{};
}

// SQLite has no boolean column type, so the value goes in as 0 or 1, and an unset one as NULL.
Param from_optional(const std::optional<bool>& v)
{
    if (v)
        return std::int64_t{*v ? 1 : 0};
    return std::monostate{};
}

// Rowid as the store's text id; a malformed id simply matches nothing.
std::int64_t parse_id(const std::string& id)
{
    std::int64_t out = -1;
    auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), out);
    // The whole string has to be a number. "42" gives 42, while "42x" stops at the x, so ptr is
    // not at the end and the result is -1. Empty or overflowing input sets ec and gives -1 too.
    // SQLite numbers the rows inserted here from 1 up, so -1 finds none.
    if (ec != std::errc{} || ptr != id.data() + id.size())
        return -1;
    return out;
}

// Reads the columns of the row a statement currently stands on. It owns nothing and is valid only
// until the next step or reset, so use it inside the on_row callback and keep the returned copies,
// not the Row. Columns count from 0, unlike bound parameters, which count from 1.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : m_stmt(stmt) { }
    // SQLite converts NULL to 0 here; use opt_integer where the difference matters.
    std::int64_t integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    std::optional<std::int64_t> opt_integer(int col) const
    {
        if (sqlite3_column_type(m_stmt, col) == SQLITE_NULL)
            return std::nullopt;
        return integer(col);
    }
    std::string text(int col) const
    {
        // Reading through the blob call with an explicit length keeps zero bytes inside the value,
        // so the same method serves for text and for recorded audio. SQLite returns a null pointer
        // for NULL and for a zero-length blob, and both become an empty string. The pointer is
        // fetched before the size, the order SQLite recommends.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(m_stmt, col));
        int n = sqlite3_column_bytes(m_stmt, col);
        return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
    }
    std::optional<std::string> opt_text(int col) const
    {
        // The type is asked for before the value is read, since text() alone would turn NULL into
        // an empty string.
        if (sqlite3_column_type(m_stmt, col) == SQLITE_NULL)
            return std::nullopt;
        return text(col);
    }

private:
    sqlite3_stmt* m_stmt;
};

// Sorts SQLite's result codes into the failures callers act on. Full matters most inside this
// class: delete_user_data retries on it after freeing the reserve.
StoreFailure failure_of(int code)
{
    // The low byte of an extended code is its primary code, so detailed variants fall into the
    // same case. SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, which is SQLITE_BUSY. Primary
    // codes pass through unchanged.
    switch (code & 0xff) {
    case SQLITE_FULL:
        return StoreFailure::Full;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return StoreFailure::Unreachable;
    default:
        return StoreFailure::Other;
    }
}

// One instance owns one connection and its compiled statements. m_mutex is not recursive, so a
// method that holds it must call the _locked variants and not another public method, insert,
// change or clips_where.
class SqliteStore final : public Store {
public:
    SqliteStore(Db db, std::filesystem::path file) : m_db(std::move(db)), m_file(std::move(file)) { }

    StoreResult<void> migrate()
    {
        std::lock_guard lock(m_mutex);
        // FAST overwrites deleted text in the pages the deletion writes anyway.
        for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                 "PRAGMA busy_timeout=5000", "PRAGMA secure_delete=FAST"}) {
            // These run before any transaction is opened, because foreign_keys has no effect
            // inside one. That setting and busy_timeout belong to the connection rather than the
            // file, so they are needed at each opening. Without foreign_keys the ON DELETE SET
            // NULL clauses would do nothing.
            if (auto r = exec_locked(pragma); !r)
                return r;
        }
        if (auto r = exec_locked("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY)"); !r)
            return r;
        // A new database has no version rows, and COALESCE turns the missing maximum into 0, so
        // the loop below starts with the first migration.
        std::int64_t current = 0;
        auto r = query_locked("SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {},
            [&](const Row& row) { current = row.integer(0); });
        if (!r)
            return std::unexpected(r.error());
        // Versions count from 1 and the array from 0, so the stored version is also the index of
        // the next script. With version 2 recorded, i starts at 2, k_migrations[2] runs and 3 is
        // recorded. New scripts therefore go at the end; reordering or removing entries would make
        // existing databases skip or repeat steps.
        for (std::size_t i = static_cast<std::size_t>(current); i < k_migrations.size(); ++i) {
            std::string script = "BEGIN;";
            script += k_migrations[i];
            script += "INSERT INTO schema_migrations (version) VALUES (" + std::to_string(i + 1) + ");COMMIT;";
            // The script and its version row commit together. sqlite3_exec stops at the first
            // failing statement and leaves the transaction open, so the rollback removes the
            // half-made tables and the next opening tries the same version again.
            if (auto e = exec_locked(script.c_str()); !e) {
                (void)exec_locked("ROLLBACK");
                return e;
            }
        }
        // The result is ignored on purpose here: a disk with no room for the reserve does not keep
        // the store from opening.
        keep_reserve();
        return {};
    }

    // Writes a batch in one transaction and returns one outcome per round, in the order of
    // `writes`. Taken and OverQuota concern a single round and the batch goes on; a database error
    // rolls back the whole batch, including rounds already marked Stored. A quota of 0 or less
    // means no limit.
    StoreResult<std::vector<RoundWriteOutcome>> write_rounds(
        const std::vector<RoundWrite>& writes, std::int64_t quota_bytes) override
    {
        std::vector<RoundWriteOutcome> outcomes;
        outcomes.reserve(writes.size());
        std::lock_guard lock(m_mutex);
        // IMMEDIATE takes the write lock first, so the quota read and the writes
        // see no other writer in between, in this process or another.
        if (auto r = exec_locked("BEGIN IMMEDIATE"); !r)
            return std::unexpected(r.error());
        // Usage per user, read from the database once and then advanced in memory, so that several
        // rounds of one user in a batch count against the quota together.
        std::unordered_map<std::string, std::int64_t> used;
        auto fail = [&](StoreError e) -> StoreResult<std::vector<RoundWriteOutcome>> {
            (void)exec_locked("ROLLBACK");
            return std::unexpected(std::move(e));
        };
        // Looks a round id up across all users. An empty optional means the id is free; otherwise
        // the result tells whether the round belongs to the writer or to somebody else.
        auto owner_of = [&](const std::string& id) -> StoreResult<std::optional<std::string>> {
            std::optional<std::string> owner;
            auto found = query_locked("SELECT user_id FROM dictation_events WHERE round_id = ?", {std::string_view(id)},
                [&](const Row& row) { owner = row.text(0); });
            if (!found)
                return std::unexpected(found.error());
            return owner;
        };
        for (const auto& w : writes) {
            const auto& round = w.round;
            // size() counts bytes, not characters, which matches the triggers: they cast the text
            // to BLOB before taking its length.
            const auto bytes = static_cast<std::int64_t>(
                round.raw_transcript.value_or("").size() + round.final_text.value_or("").size());
            std::int64_t* used_by_user = nullptr;
            // Rounds without text skip the quota check, so they can be recorded even by a user who
            // has reached the limit.
            if (quota_bytes > 0 && bytes > 0) {
                auto it = used.find(round.user_id);
                if (it == used.end()) {
                    auto u = usage_locked(round.user_id);
                    if (!u)
                        return fail(u.error());
                    it = used.emplace(round.user_id, *u).first;
                }
                // The pointer stays valid while the loop runs, since adding to an unordered_map
                // does not move its existing elements.
                used_by_user = &it->second;
            }
            // Reaching the quota exactly is allowed. With a quota of 100 and 90 used, a round of
            // 10 bytes gives 100 and passes, while one of 12 gives 102 and is turned away.
            if (used_by_user && *used_by_user + bytes > quota_bytes) {
                // A resend of a round already kept is not new text.
                auto owner = owner_of(round.id);
                if (!owner)
                    return fail(owner.error());
                // An id owned by another user is reported as Taken before anything else, so a full
                // quota does not hide the conflict.
                if (*owner && *owner != round.user_id)
                    outcomes.push_back(RoundWriteOutcome::Taken);
                else if (*owner && w.mode == RoundWriteMode::KeepExisting)
                    outcomes.push_back(RoundWriteOutcome::Stored);
                else
                    outcomes.push_back(RoundWriteOutcome::OverQuota);
                continue;
            }
            // Most rounds are new: the insert finds out, and only a round id met
            // before is looked at again.
            auto inserted = run_locked(
                "INSERT INTO dictation_events (round_id, user_id, created_at, raw_transcript, final_text,"
                " word_count, speech_ms, app) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (round_id) DO NOTHING",
                {std::string_view(round.id), std::string_view(round.user_id), round.created_at_ms,
                    from_optional(round.raw_transcript), from_optional(round.final_text), round.word_count,
                    from_optional(round.speech_ms), from_optional(round.app)});
            if (!inserted)
                return fail(inserted.error());
            // Zero changed rows means ON CONFLICT skipped the insert because the id exists. SQLite
            // leaves rows changed by triggers out of this count, so the usage trigger cannot
            // disturb the test.
            if (sqlite3_changes64(m_db.get()) == 0) {
                auto owner = owner_of(round.id);
                if (!owner)
                    return fail(owner.error());
                // The owner is checked before the update below, whose WHERE clause has the round
                // id alone. Without this check a Replace could overwrite another user's round.
                if (*owner != round.user_id) {
                    outcomes.push_back(RoundWriteOutcome::Taken);
                    continue;
                }
                // In the other mode the existing round stays untouched and still counts as Stored,
                // which makes sending it again harmless. Replace overwrites both texts, even with
                // NULL, but COALESCE keeps the earlier speech_ms and app when the new round lacks
                // them.
                if (w.mode == RoundWriteMode::Replace) {
                    auto updated =
                        run_locked("UPDATE dictation_events SET raw_transcript = ?, final_text = ?, word_count = ?,"
                                   " speech_ms = COALESCE(?, speech_ms), app = COALESCE(?, app) WHERE round_id = ?",
                            {from_optional(round.raw_transcript), from_optional(round.final_text), round.word_count,
                                from_optional(round.speech_ms), from_optional(round.app), std::string_view(round.id)});
                    if (!updated)
                        return fail(updated.error());
                }
            }
            if (used_by_user)
                *used_by_user += bytes;
            outcomes.push_back(RoundWriteOutcome::Stored);
        }
        // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection
        // would then fail, so this path rolls back as well.
        if (auto c = exec_locked("COMMIT"); !c)
            return fail(c.error());
        return outcomes;
    }

    // A round that belongs to another user looks the same as a missing one: the call succeeds with
    // an empty optional.
    StoreResult<std::optional<RoundRecord>> round_by_id(
        const std::string& user_id, const std::string& round_id) override
    {
        std::optional<RoundRecord> out;
        std::lock_guard lock(m_mutex);
        auto r = query_locked(k_round_columns + " WHERE round_id = ? AND user_id = ?",
            {std::string_view(round_id), std::string_view(user_id)}, [&](const Row& row) { out = read_round(row); });
        if (!r)
            return std::unexpected(r.error());
        return out;
    }

    // Finds rounds whose text equals `text` exactly within a time window, both ends included,
    // nearest first. With at_ms 10000 and a distance of 500 the window is 9500 to 10500, and a
    // round at 9900 comes before one at 10300. At equal distance the later row wins.
    StoreResult<std::vector<RoundRecord>> rounds_near(const std::string& user_id, RoundText field,
        const std::string& text, std::int64_t at_ms, std::int64_t max_distance_ms, int limit) override
    {
        // A column name cannot be a bound parameter, so it is put into the SQL itself. It is one
        // of two fixed names, which gives at most two cached statements.
        const std::string column = field == RoundText::Final ? "final_text" : "raw_transcript";
        std::vector<RoundRecord> out;
        std::lock_guard lock(m_mutex);
        auto r = query_locked(k_round_columns + " WHERE user_id = ? AND " + column
                + " = ? AND created_at BETWEEN ? AND ? ORDER BY ABS(created_at - ?), id DESC LIMIT ?",
            {std::string_view(user_id), std::string_view(text), at_ms - max_distance_ms, at_ms + max_distance_ms, at_ms,
                std::int64_t{limit}},
            [&](const Row& row) { out.push_back(read_round(row)); });
        if (!r)
            return std::unexpected(r.error());
        return out;
    }

    // Returns false if the user has no such round. Writing the same text again still returns true,
    // because SQLite counts matched rows. The update trigger corrects storage_usage by the
    // difference in length.
    StoreResult<bool> set_round_final(
        const std::string& user_id, const std::string& round_id, const std::string& final_text) override
    {
        return change("UPDATE dictation_events SET final_text = ? WHERE round_id = ? AND user_id = ?",
            {std::string_view(final_text), std::string_view(round_id), std::string_view(user_id)});
    }

    // Deletes a round with its recordings and corrections, all or none. False means there is no
    // such round for this user, and nothing was changed.
    StoreResult<bool> delete_round(const std::string& user_id, const std::string& round_id) override
    {
        std::lock_guard lock(m_mutex);
        std::optional<std::int64_t> event;
        auto found = query_locked("SELECT id FROM dictation_events WHERE round_id = ? AND user_id = ?",
            {std::string_view(round_id), std::string_view(user_id)}, [&](const Row& row) { event = row.integer(0); });
        if (!found)
            return std::unexpected(found.error());
        if (!event)
            return false;
        auto deleted = in_transaction_locked([&]() -> StoreResult<void> {
            // The round itself goes last. Its deletion sets event_id to NULL in rows that still
            // refer to it, so recordings and corrections deleted afterwards would no longer be
            // found by this id and would stay behind.
            for (const char* sql : {"DELETE FROM corrections WHERE event_id = ?",
                     "DELETE FROM round_audio WHERE event_id = ?", "DELETE FROM dictation_events WHERE id = ?"})
                if (auto r = run_locked(sql, {*event}); !r)
                    return r;
            return {};
        });
        if (!deleted)
            return std::unexpected(deleted.error());
        return true;
    }

    // Newest first, including rounds without a final text. The row id decides between rounds with
    // the same millisecond, so the order is stable.
    StoreResult<std::vector<RoundRecord>> list_rounds(const std::string& user_id, int limit) override
    {
        std::vector<RoundRecord> out;
        std::lock_guard lock(m_mutex);
        auto r = query_locked(k_round_columns + " WHERE user_id = ? ORDER BY created_at DESC, id DESC LIMIT ?",
            {std::string_view(user_id), std::int64_t{limit}}, [&](const Row& row) { out.push_back(read_round(row)); });
        if (!r)
            return std::unexpected(r.error());
        return out;
    }

    // Like list_rounds, but leaves out rounds without a final text and adds the latest correction
    // of each. The subquery yields NULL for an uncorrected round, so it still appears, with
    // `corrected` empty.
    StoreResult<std::vector<RoundRecord>> history(const std::string& user_id, int limit) override
    {
        std::vector<RoundRecord> out;
        std::lock_guard lock(m_mutex);
        auto r = query_locked(
            "SELECT d.round_id, d.user_id, d.created_at, d.raw_transcript, d.final_text, d.word_count, d.speech_ms, "
            "d.app,"
            " (SELECT c.corrected_text FROM corrections c WHERE c.event_id = d.id ORDER BY c.created_at DESC, c.id DESC"
            " LIMIT 1) FROM dictation_events d WHERE d.user_id = ? AND d.final_text IS NOT NULL"
            " ORDER BY d.created_at DESC, d.id DESC LIMIT ?",
            {std::string_view(user_id), std::int64_t{limit}}, [&](const Row& row) {
                // The first eight columns stand in the order of k_round_columns, which read_round
                // relies on; the correction follows as column 8. A column added to one list has to
                // be added to the other, and this index moved.
                out.push_back(read_round(row));
                out.back().corrected = row.opt_text(8);
            });
        if (!r)
            return std::unexpected(r.error());
        return out;
    }

    // Stores a recording unless it would exceed the quota. The check and the insert share one
    // IMMEDIATE transaction, so no other writer can use up the room in between. Over quota is not
    // an error: the call succeeds with an empty ClipOutcome, and otherwise the outcome holds the
    // new id.
    StoreResult<ClipOutcome> add_clip(const NewClip& clip, std::int64_t quota_bytes) override
    {
        std::lock_guard lock(m_mutex);
        if (auto r = exec_locked("BEGIN IMMEDIATE"); !r)
            return std::unexpected(r.error());
        auto fail = [&](StoreError e) -> StoreResult<ClipOutcome> {
            (void)exec_locked("ROLLBACK");
            return std::unexpected(std::move(e));
        };
        if (quota_bytes > 0) {
            auto used = usage_locked(clip.user_id);
            if (!used)
                return fail(used.error());
            // Same limit as for rounds: 900 bytes used plus a clip of 100 fits a quota of 1000,
            // and a clip of 101 does not.
            if (*used + static_cast<std::int64_t>(clip.wav.size()) > quota_bytes) {
                (void)exec_locked("ROLLBACK");
                return ClipOutcome{};
            }
        }
        // The subquery links the clip to its round only if that round belongs to the same user.
        // With no round id, an unknown one or another user's, it yields NULL and the clip is
        // stored without a round.
        auto r = run_locked(
            "INSERT INTO round_audio (user_id, event_id, created_at, raw_transcript, final_text, language, total_ms,"
            " stt_path, size_bytes, audio) VALUES (?, (SELECT id FROM dictation_events WHERE round_id = ? AND user_id "
            "= ?),"
            " ?, ?, ?, ?, ?, ?, ?, ?)",
            {std::string_view(clip.user_id), from_optional(clip.round_id), std::string_view(clip.user_id),
                clip.created_at_ms, from_optional(clip.raw_transcript), std::string_view(clip.final_text),
                std::string_view(clip.language), clip.total_ms, std::string_view(clip.stt_path),
                static_cast<std::int64_t>(clip.wav.size()), Blob{clip.wav}});
        if (!r)
            return fail(r.error());
        // The usage trigger may insert a row of its own, but SQLite restores this value when a
        // trigger ends, so it is the clip's id.
        auto id = std::to_string(sqlite3_last_insert_rowid(m_db.get()));
        if (auto c = exec_locked("COMMIT"); !c)
            return fail(c.error());
        return ClipOutcome{id};
    }

    // Returns the newest recording if the round has several. The lock is taken inside clips_where,
    // so taking it here as well would lock m_mutex twice.
    StoreResult<std::optional<ClipRecord>> clip_of_round(
        const std::string& user_id, const std::string& round_id) override
    {
        auto clips =
            clips_where(" WHERE a.user_id = ? AND d.round_id = ? ORDER BY a.created_at DESC, a.id DESC LIMIT 1",
                {std::string_view(user_id), std::string_view(round_id)});
        if (!clips)
            return std::unexpected(clips.error());
        if (clips->empty())
            return std::optional<ClipRecord>{};
        return std::optional<ClipRecord>{std::move(clips->front())};
    }

    StoreResult<std::vector<ClipRecord>> clips_near(const std::string& user_id, const std::string& final_text,
        std::int64_t at_ms, std::int64_t max_distance_ms, int limit) override
    {
        return clips_where(" WHERE a.user_id = ? AND a.final_text = ? AND a.created_at BETWEEN ? AND ?"
                           " ORDER BY ABS(a.created_at - ?), a.id DESC LIMIT ?",
            {std::string_view(user_id), std::string_view(final_text), at_ms - max_distance_ms, at_ms + max_distance_ms,
                at_ms, std::int64_t{limit}});
    }

    // The lookup is by clip id alone, so the owner's id is returned along with the audio. A
    // malformed id becomes -1 and gives an empty optional.
    StoreResult<std::optional<ClipAudio>> clip_audio(const std::string& clip_id) override
    {
        std::optional<ClipAudio> out;
        std::lock_guard lock(m_mutex);
        auto r = query_locked(
            "SELECT user_id, audio FROM round_audio WHERE id = ?", {parse_id(clip_id)}, [&](const Row& row) {
                out = ClipAudio{row.text(0), row.text(1)};
            });
        if (!r)
            return std::unexpected(r.error());
        return out;
    }

    // False covers a malformed id, an unknown clip and another user's clip alike. The delete
    // trigger takes the clip's size off storage_usage.
    StoreResult<bool> delete_clip(const std::string& user_id, const std::string& clip_id) override
    {
        return change(
            "DELETE FROM round_audio WHERE id = ? AND user_id = ?", {parse_id(clip_id), std::string_view(user_id)});
    }

    // Links to the round in the same way as add_clip, with NULL if this user has no such round,
    // and returns the new row's id. There is no quota check, yet the insert trigger adds the
    // corrected text to the user's usage.
    StoreResult<std::string> add_correction(const NewCorrection& c) override
    {
        return insert("INSERT INTO corrections (user_id, event_id, created_at, round_at, final_text, corrected_text)"
                      " VALUES (?, (SELECT id FROM dictation_events WHERE round_id = ? AND user_id = ?), ?, ?, ?, ?)",
            {std::string_view(c.user_id), from_optional(c.round_id), std::string_view(c.user_id), c.created_at_ms,
                c.round_at_ms, std::string_view(c.final_text), std::string_view(c.corrected_text)});
    }

    // Adds up recordings alone, row by row, whereas usage_bytes reads the maintained total that
    // also covers round texts and corrections. SUM over no rows is NULL, hence the COALESCE.
    StoreResult<std::int64_t> clip_bytes(const std::string& user_id) override
    {
        std::int64_t n = 0;
        std::lock_guard lock(m_mutex);
        auto r = query_locked("SELECT COALESCE(SUM(size_bytes), 0) FROM round_audio WHERE user_id = ?",
            {std::string_view(user_id)}, [&](const Row& row) { n = row.integer(0); });
        if (!r)
            return std::unexpected(r.error());
        return n;
    }

    StoreResult<std::int64_t> usage_bytes(const std::string& user_id) override
    {
        std::lock_guard lock(m_mutex);
        return usage_locked(user_id);
    }

    StoreResult<std::int64_t> count_corrections(const std::string& user_id) override
    {
        std::int64_t n = 0;
        std::lock_guard lock(m_mutex);
        auto r = query_locked("SELECT COUNT(*) FROM corrections WHERE user_id = ?", {std::string_view(user_id)},
            [&](const Row& row) { n = row.integer(0); });
        if (!r)
            return std::unexpected(r.error());
        return n;
    }

    // A user without a profiles row gets a default-constructed Consents, not an error.
    StoreResult<Consents> consents(const std::string& user_id) override
    {
        Consents out;
        std::lock_guard lock(m_mutex);
        auto r = query_locked("SELECT consent_training, consent_storage, consent_audio_eval FROM profiles WHERE id = ?",
            {std::string_view(user_id)}, [&](const Row& row) {
                out.training = to_bool(row.opt_integer(0));
                out.storage = to_bool(row.opt_integer(1));
                out.audio_eval = to_bool(row.opt_integer(2));
            });
        if (!r)
            return std::unexpected(r.error());
        return out;
    }

    // Writes all three answers at once, so an unset one overwrites an earlier answer with NULL. To
    // change a single consent, read the others first and pass them along.
    StoreResult<void> set_consents(const std::string& user_id, const Consents& c) override
    {
        auto r = change(
            "INSERT INTO profiles (id, consent_training, consent_storage, consent_audio_eval) VALUES (?, ?, ?, ?)"
            " ON CONFLICT (id) DO UPDATE SET consent_training = excluded.consent_training,"
            " consent_storage = excluded.consent_storage, consent_audio_eval = excluded.consent_audio_eval",
            {std::string_view(user_id), from_optional(c.training), from_optional(c.storage),
                from_optional(c.audio_eval)});
        if (!r)
            return std::unexpected(r.error());
        return {};
    }

    // Deletes in one transaction, and on a full disk frees the reserve file and tries once more.
    // The failed first try was rolled back, so the second starts from the same rows. If there was
    // no reserve to give up, the original error is returned.
    StoreResult<DeletionCounts> delete_user_data(const std::string& user_id) override
    {
        std::lock_guard lock(m_mutex);
        auto counts = delete_user_data_locked(user_id);
        bool used_reserve = false;
        if (!counts && counts.error().failure == StoreFailure::Full && give_up_reserve()) {
            // The room kept aside is enough for the deletion; the deletion then
            // frees what the rows took.
            used_reserve = true;
            counts = delete_user_data_locked(user_id);
        }
        // The deletion is committed from here on, so nothing below turns it into a failure; the
        // later steps can only add a note to `unfinished`.
        if (!counts)
            return counts;
        // The write-ahead log still holds the deleted rows until it is copied
        // back and emptied.
        if (auto r = exec_locked("PRAGMA wal_checkpoint(TRUNCATE)"); !r)
            counts->unfinished = "The database's log could not be emptied yet (" + r.error().message
                + "); it is emptied later by itself.";
        // The reserve is rebuilt after the log has been dealt with, when there is the best chance
        // of free space. If it was not used, it is left as it is.
        if (used_reserve && !keep_reserve())
            counts->unfinished += std::string(counts->unfinished.empty() ? "" : " ")
                + "The disk is still too full to keep room aside for the next deletion.";
        return counts;
    }

private:
    // read_round reads these columns by position, so both must change together. Callers append
    // their own WHERE clause, starting with a space.
    static inline const std::string k_round_columns =
        "SELECT round_id, user_id, created_at, raw_transcript, final_text, word_count, speech_ms, app"
        " FROM dictation_events";

    static RoundRecord read_round(const Row& row)
    {
        RoundRecord r;
        r.id = row.text(0);
        r.user_id = row.text(1);
        r.created_at_ms = row.integer(2);
        r.raw_transcript = row.opt_text(3);
        r.final_text = row.opt_text(4);
        r.word_count = row.integer(5);
        r.speech_ms = row.opt_integer(6);
        r.app = row.opt_text(7);
        return r;
    }

    // Matches rows by user_id rather than by round, so recordings and corrections without a round
    // are deleted too. On an error the counts are thrown away along with the transaction.
    StoreResult<DeletionCounts> delete_user_data_locked(const std::string& user_id)
    {
        DeletionCounts counts;
        auto r = in_transaction_locked([&]() -> StoreResult<void> {
            auto step = [&](const char* sql, std::int64_t* count) -> StoreResult<void> {
                auto r = run_locked(sql, {std::string_view(user_id)});
                if (!r)
                    return std::unexpected(r.error());
                // Read straight after the statement, before another one replaces it. Rows touched
                // by triggers or foreign key actions are not included.
                if (count)
                    *count = sqlite3_changes64(m_db.get());
                return {};
            };
            StoreResult<void> done = step("DELETE FROM corrections WHERE user_id = ?", nullptr);
            if (done)
                done = step("DELETE FROM round_audio WHERE user_id = ?", &counts.clips_deleted);
            if (done)
                done = step("DELETE FROM dictation_events WHERE user_id = ?", &counts.events_deleted);
            // This has to come last: the delete triggers of the three tables above insert a usage
            // row for the user if there is none, so removing it earlier would bring it back.
            if (done)
                done = step("DELETE FROM storage_usage WHERE user_id = ?", nullptr);
            return done;
        });
        if (!r)
            return std::unexpected(r.error());
        return counts;
    }

    // Sits beside the database, as in "data.db-reserve" for "data.db", so that deleting it frees
    // room in the same folder.
    std::filesystem::path reserve_path() const { return m_file.string() + "-reserve"; }

    // Makes sure the room kept aside for deleting is there; false when the disk
    // cannot give it.
    bool keep_reserve()
    {
        // An in-memory database uses no disk, so no reserve is needed and that counts as success.
        if (m_file.empty() || m_file == ":memory:")
            return true;
        const auto path = reserve_path();
        // There is no O_TRUNC, so a reserve that already exists keeps its blocks. O_NOFOLLOW makes
        // the call fail if the name is a symbolic link.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        // posix_fallocate makes the file system set the 4 MiB aside for real; merely setting the
        // file's length could leave a sparse file whose removal frees nothing. It returns its
        // error number directly instead of through errno.
        const bool ok = ::posix_fallocate(fd, 0, k_reserve_bytes) == 0;
        ::close(fd);
        // A reserve that could not be completed is removed, so that it does not take up what
        // little room is left.
        if (!ok)
            ::unlink(path.c_str());
        return ok;
    }

    // False means nothing was freed, either because the database is in memory or because the file
    // could not be removed, and then a retry would be pointless.
    bool give_up_reserve()
    {
        if (m_file.empty() || m_file == ":memory:")
            return false;
        return ::unlink(reserve_path().c_str()) == 0;
    }

    // Reads the single total kept by the triggers. A user with no row yet has stored nothing and
    // gets 0.
    StoreResult<std::int64_t> usage_locked(const std::string& user_id)
    {
        std::int64_t n = 0;
        auto r = query_locked("SELECT bytes FROM storage_usage WHERE user_id = ?", {std::string_view(user_id)},
            [&](const Row& row) { n = row.integer(0); });
        if (!r)
            return std::unexpected(r.error());
        return n;
    }

    // Shared query behind the clip lookups; it takes the lock itself. `where` starts with a space,
    // names the recordings `a` and the rounds `d`, and carries values as ? placeholders in the
    // order of `params`. The LEFT JOIN keeps clips without a round, whose round_id is then empty.
    StoreResult<std::vector<ClipRecord>> clips_where(const std::string& where, std::initializer_list<Param> params)
    {
        std::vector<ClipRecord> out;
        std::lock_guard lock(m_mutex);
        auto r = query_locked(
            "SELECT a.id, a.user_id, d.round_id, a.created_at, a.raw_transcript, a.final_text, a.language, a.total_ms,"
            " a.stt_path, a.size_bytes FROM round_audio a LEFT JOIN dictation_events d ON d.id = a.event_id"
                + where,
            params, [&](const Row& row) {
                ClipRecord c;
                c.id = std::to_string(row.integer(0));
                c.user_id = row.text(1);
                c.round_id = row.opt_text(2);
                c.created_at_ms = row.integer(3);
                c.raw_transcript = row.opt_text(4);
                c.final_text = row.text(5);
                c.language = row.text(6);
                c.total_ms = row.integer(7);
                c.stt_path = row.text(8);
                c.size_bytes = row.integer(9);
                out.push_back(std::move(c));
            });
        if (!r)
            return std::unexpected(r.error());
        return out;
    }

    // Runs `body` between BEGIN IMMEDIATE and COMMIT and rolls back if either the body or the
    // commit fails. The calls cannot be nested, since SQLite refuses a BEGIN inside a transaction.
    template <class F> StoreResult<void> in_transaction_locked(F&& body)
    {
        if (auto r = exec_locked("BEGIN IMMEDIATE"); !r)
            return r;
        auto r = body();
        // The error is already held in `r`, so the rollback cannot replace it. SQLite may have
        // rolled back by itself, on a full disk for example; the extra ROLLBACK then fails and its
        // result is dropped.
        if (!r) {
            (void)exec_locked("ROLLBACK");
            return r;
        }
        if (auto c = exec_locked("COMMIT"); !c) {
            (void)exec_locked("ROLLBACK");
            return c;
        }
        return {};
    }

    // Message and code describe the connection's most recent call, so build the error before
    // anything else touches the connection, including the reset done when a StmtLease ends.
    StoreError error(std::string_view what) const
    {
        return StoreError{
            std::string(what) + ": " + sqlite3_errmsg(m_db.get()), failure_of(sqlite3_extended_errcode(m_db.get()))};
    }

    // For SQL without parameters. It accepts several statements in one string, stops at the first
    // that fails and ignores any rows they return.
    StoreResult<void> exec_locked(const char* sql)
    {
        char* message = nullptr;
        const int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            // SQLite allocated the message, so it is copied first and then released with
            // sqlite3_free, which accepts null.
            std::string text = message ? message : "unknown error";
            sqlite3_free(message);
            return std::unexpected(StoreError{"database error: " + text, failure_of(rc)});
        }
        return {};
    }

    // Statements are compiled once and kept: the service runs the same few
    // queries over and over, and compiling one costs more than running it.
    StoreResult<StmtLease> prepare_locked(const std::string& sql, std::initializer_list<Param> params)
    {
        // The SQL text is the key, so values belong in `params`. Text built with values in it
        // would compile and keep a new statement for each value. On first use this line creates an
        // empty slot, which is filled below.
        auto& cached = m_statements[sql];
        if (!cached) {
            sqlite3_stmt* compiled = nullptr;
            if (sqlite3_prepare_v2(m_db.get(), sql.c_str(), static_cast<int>(sql.size()), &compiled, nullptr)
                != SQLITE_OK) {
                // Removes the empty slot again, so that failed SQL leaves no entry behind.
                m_statements.erase(sql);
                return std::unexpected(error("database error"));
            }
            cached.reset(compiled);
        }
        sqlite3_stmt* raw = cached.get();
        // The lease is taken before binding, so a failed bind further down still returns the
        // statement reset and cleared.
        StmtLease stmt(raw);
        int i = 1;
        for (const auto& p : params) {
            // A std::string is copied by SQLite (SQLITE_TRANSIENT). A string_view or Blob is bound
            // without a copy (SQLITE_STATIC), so the bytes behind it must stay unchanged until the
            // lease ends, which in query_locked is before it returns.
            int rc = SQLITE_OK;
            if (std::holds_alternative<std::monostate>(p))
                rc = sqlite3_bind_null(raw, i);
            else if (auto* n = std::get_if<std::int64_t>(&p))
                rc = sqlite3_bind_int64(raw, i, *n);
            else if (auto* s = std::get_if<std::string>(&p))
                rc = sqlite3_bind_text64(raw, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            else if (auto* v = std::get_if<std::string_view>(&p))
                rc = sqlite3_bind_text64(raw, i, v->data(), v->size(), SQLITE_STATIC, SQLITE_UTF8);
            else if (auto* b = std::get_if<Blob>(&p))
                rc = sqlite3_bind_blob64(raw, i, b->bytes.data(), b->bytes.size(), SQLITE_STATIC);
            if (rc != SQLITE_OK)
                return std::unexpected(error("database error"));
            ++i;
        }
        return stmt;
    }

    // Calls `on_row` once per result row. No rows is a success without any call, so callers
    // recognise "not found" by the variable their callback left untouched. An error midway can
    // follow rows already delivered, so callers drop what they collected.
    template <class F>
    StoreResult<void> query_locked(const std::string& sql, std::initializer_list<Param> params, F&& on_row)
    {
        auto stmt = prepare_locked(sql, params);
        if (!stmt)
            return std::unexpected(stmt.error());
        for (;;) {
            int rc = sqlite3_step(stmt->get());
            if (rc == SQLITE_DONE)
                return {};
            if (rc != SQLITE_ROW)
                return std::unexpected(error("database error"));
            // The callback must not run the same SQL again: it would get this very statement from
            // the cache and reset it in the middle of the loop.
            on_row(Row(stmt->get()));
        }
    }

    // For statements whose rows do not matter. Follow it with sqlite3_changes64 or
    // sqlite3_last_insert_rowid under the same lock to learn what it did.
    StoreResult<void> run_locked(const std::string& sql, std::initializer_list<Param> params)
    {
        return query_locked(sql, params, [](const Row&) {});
    }

    // The lock covers the insert and the reading of the row id, so another thread's insert cannot
    // slip in between and change the id returned.
    StoreResult<std::string> insert(const std::string& sql, std::initializer_list<Param> params)
    {
        std::lock_guard lock(m_mutex);
        if (auto r = run_locked(sql, params); !r)
            return std::unexpected(r.error());
        return std::to_string(sqlite3_last_insert_rowid(m_db.get()));
    }

    // Tells whether the statement touched at least one row, which the update and delete methods
    // pass on as found or not found. The count is read under the same lock as the statement.
    StoreResult<bool> change(const std::string& sql, std::initializer_list<Param> params)
    {
        std::lock_guard lock(m_mutex);
        if (auto r = run_locked(sql, params); !r)
            return std::unexpected(r.error());
        return sqlite3_changes64(m_db.get()) > 0;
    }

    // One connection guarded by a mutex: writes serialise in SQLite anyway, and the
    // service's queries are short.
    std::mutex m_mutex;
    Db m_db;
    // Needed after opening just for the reserve file: its path, and whether the database is on
    // disk at all.
    std::filesystem::path m_file;
    // Declared after the connection so the statements are finalised before it closes.
    std::unordered_map<std::string, Stmt> m_statements;
};

}  // namespace

// Prepares folder and file, opens the database and migrates it, stopping at the first step that
// returns an error. ":memory:" skips everything that concerns files.
StoreResult<std::unique_ptr<Store>> make_sqlite_store(const std::filesystem::path& file)
{
    if (file != ":memory:" && file.has_parent_path()) {
        std::error_code ec;
        // The result is false if the folder was already there, and then its permissions are left
        // as they are.
        const bool created = std::filesystem::create_directories(file.parent_path(), ec);
        if (ec)
            return std::unexpected(StoreError{"cannot create " + file.parent_path().string() + ": " + ec.message()});
        // The folder holds what the user dictated; a folder made here is readable by its owner only.
        if (created)
            std::filesystem::permissions(
                file.parent_path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    }
    if (file != ":memory:") {
        // The file holds dictated text and audio: readable by its owner only.
        // SQLite gives its journal and write-ahead files the database's mode.
        // Made here before SQLite opens it, since SQLite would follow the umask.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Because of O_NOFOLLOW this also happens when the database path itself is a symbolic
        // link.
        if (fd < 0)
            return std::unexpected(StoreError{"cannot open " + file.string() + ": " + std::strerror(errno)});
        // A file left by an older version may be readable by others.
        const int chmod_rc = ::fchmod(fd, 0600);
        ::close(fd);
        if (chmod_rc != 0)
            return std::unexpected(StoreError{"cannot make " + file.string() + " private: " + std::strerror(errno)});
        // The fchmod above changes the database file alone; files left beside it by an earlier run
        // have modes of their own.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            auto companion = file.string() + suffix;
            ::chmod(companion.c_str(), 0600);  // absent is fine: SQLite makes it with the mode above
        }
    }
    sqlite3* raw = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection. SqliteStore's m_mutex takes its
    // place, so each use of the connection after migrate() starts has to hold it.
    int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually returns a handle even if opening failed, and it must be closed. Taking
    // ownership before checking `rc` sees to that, while `raw` can still be read for the message.
    // It is null when not even the handle could be allocated.
    Db db(raw);
    if (rc != SQLITE_OK)
        return std::unexpected(
            StoreError{"cannot open " + file.string() + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory")});
    auto store = std::make_unique<SqliteStore>(std::move(db), file);
    // On failure the store is destroyed here, which finalises its statements and closes the
    // connection, so the caller gets either a fully migrated store or an error.
    if (auto r = store->migrate(); !r)
        return std::unexpected(r.error());
    return store;
}

}  // namespace voxlet::service
