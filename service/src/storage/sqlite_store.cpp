/*
 * Keeps rounds, audio clips, corrections and consents in a SQLite database behind the Store
 * interface. make_sqlite_store prepares the file, opens the connection and runs migrate before
 * handing the store out, because the queries need the tables migrate creates. Store methods take
 * the mutex themselves or through insert, change or one_round, and pass their parameters to
 * query_locked, which borrows a cached statement from prepare_locked, binds and steps it. Helpers
 * ending in _locked expect the mutex to be held and must not lock it again, since std::mutex is
 * not recursive. Database failures come back as StoreError values.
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

// sqlite3_close_v2 tolerates statements that are still open: it defers the real close until the
// last one is finalised.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// Ends a statement's life, so it belongs to the cache's owning pointer; a borrower uses StmtReturn
// instead, which leaves the statement compiled.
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
        // Resetting also ends the statement's hold on its read or write lock, even when the rows
        // were not read to the end.
        sqlite3_reset(stmt);
        // A reset keeps the old bindings. They may point into the caller's strings, which can be
        // gone by the next use, so they are dropped here.
        sqlite3_clear_bindings(stmt);
    }
};
using StmtLease = std::unique_ptr<sqlite3_stmt, StmtReturn>;

// Numbered migrations: each runs once, in order, inside a transaction.
// Column names follow the PostgreSQL tables so both stores read the same way.
constexpr std::array<std::string_view, 1> k_migrations = {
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
};

// Marks bytes to be bound as a BLOB; a plain string_view in Param is bound as TEXT.
struct Blob {
    std::string_view bytes;
};
using Param = std::variant<std::monostate, std::int64_t, std::string, std::string_view, Blob>;

// Reverses from_optional for consents: NULL stays unset, 0 is false and other numbers are true.
std::optional<bool> to_bool(const std::optional<std::int64_t>& v)
{
    if (!v)
        return std::nullopt;
    return *v != 0;
}

// The Param only views the string, so the optional passed in must outlive the query. An unset
// value becomes NULL, which stays distinct from an empty string.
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

// SQLite has no boolean type, so true is stored as 1 and false as 0; unset becomes NULL.
Param from_optional(const std::optional<bool>& v)
{
    if (v)
        return std::int64_t{*v ? 1 : 0};
    return std::monostate{};
}

// Rowid as the store's text id; a malformed id simply matches nothing.
std::int64_t parse_id(const std::string& id)
{
    // SQLite numbers these rows upwards from 1, so -1 finds none of them.
    std::int64_t out = -1;
    auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), out);
    // Without the end check "12x" would parse as 12 and match that row. Empty text and numbers too
    // large for 64 bits are caught by the error code.
    if (ec != std::errc{} || ptr != id.data() + id.size())
        return -1;
    return out;
}

// A view of the statement's current row, with columns counted from 0 in SELECT order. It owns
// nothing and is valid only until the next step, so callbacks copy out what they keep.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : m_stmt(stmt) { }
    std::int64_t integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    std::optional<std::int64_t> opt_integer(int col) const
    {
        // sqlite3_column_int64 returns 0 for NULL, so the type has to be checked to tell a missing
        // value from a real zero.
        if (sqlite3_column_type(m_stmt, col) == SQLITE_NULL)
            return std::nullopt;
        return integer(col);
    }
    std::string text(int col) const
    {
        // Reading TEXT as a blob gives its bytes unconverted, so the same method serves audio. The
        // pointer is fetched before the length, the order SQLite advises, and using the length
        // keeps embedded zero bytes.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(m_stmt, col));
        int n = sqlite3_column_bytes(m_stmt, col);
        // SQLite gives a null pointer for NULL and for a zero-length blob; both become an empty
        // string here. Use opt_text where NULL matters.
        return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
    }
    std::optional<std::string> opt_text(int col) const
    {
        if (sqlite3_column_type(m_stmt, col) == SQLITE_NULL)
            return std::nullopt;
        return text(col);
    }

private:
    sqlite3_stmt* m_stmt;
};

// Row ids leave this class as decimal text and come back through parse_id. Methods that take a
// user id put it in the WHERE clause, so a row owned by someone else looks the same as a missing
// one.
class SqliteStore final : public Store {
public:
    explicit SqliteStore(Db db) : m_db(std::move(db)) { }

    // Runs the scripts that the database has not recorded yet. A new database reports version 0,
    // so the loop starts at index 0 and records version 1; on the next open it starts at 1 and,
    // with one script, does nothing. Add new scripts at the end: changing a recorded one has no
    // effect on existing databases.
    StoreResult<void> migrate()
    {
        std::lock_guard lock(m_mutex);
        // Foreign keys are off by default in SQLite and set per connection; without them ON DELETE
        // SET NULL would not act. The setting is ignored inside a transaction, so it comes before
        // the migrations. The busy timeout waits up to 5000 ms for another connection's lock.
        for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                 "PRAGMA busy_timeout=5000"}) {
            if (auto r = exec_locked(pragma); !r)
                return r;
        }
        if (auto r = exec_locked("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY)"); !r)
            return r;
        std::int64_t current = 0;
        auto r = query_locked("SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {},
            [&](const Row& row) { current = row.integer(0); });
        if (!r)
            return std::unexpected(r.error());
        for (std::size_t i = static_cast<std::size_t>(current); i < k_migrations.size(); ++i) {
            std::string script = "BEGIN;";
            script += k_migrations[i];
            // The version row commits together with the tables, so a script is either applied and
            // recorded or neither. Each script must end with a semicolon, as this INSERT follows
            // it directly.
            script += "INSERT INTO schema_migrations (version) VALUES (" + std::to_string(i + 1) + ");COMMIT;";
            // sqlite3_exec stops at the first failing statement, so COMMIT is not reached and the
            // transaction must be rolled back by hand.
            if (auto e = exec_locked(script.c_str()); !e) {
                (void)exec_locked("ROLLBACK");
                return e;
            }
        }
        return {};
    }

    // Placeholders are positional, so the values must keep the order of the column list. Returns
    // the new row's id.
    StoreResult<std::string> add_round(const NewRound& round) override
    {
        return insert(
            "INSERT INTO dictation_events (user_id, created_at, raw_transcript, final_text, word_count, speech_ms) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {std::string_view(round.user_id), round.created_at_ms, from_optional(round.raw_transcript),
                from_optional(round.final_text), round.word_count, from_optional(round.speech_ms)});
    }

    // Picks the round with exactly this text whose time is closest to at_ms, before or after. For
    // at_ms 1000, rounds at 900 and 1100 are equally near, and the higher id wins. There is no
    // limit on the distance.
    StoreResult<std::optional<RoundRecord>> find_round(
        const std::string& user_id, const std::string& final_text, std::int64_t at_ms) override
    {
        return one_round(
            k_round_columns + " WHERE user_id = ? AND final_text = ? ORDER BY ABS(created_at - ?), id DESC LIMIT 1",
            {std::string_view(user_id), std::string_view(final_text), at_ms});
    }

    // As find_round, but matched on the raw transcript and within an inclusive window: at_ms 5000
    // with a distance of 2000 accepts 3000 to 7000. at_ms is passed twice because the filter and
    // the ordering each have their own placeholder.
    StoreResult<std::optional<RoundRecord>> find_round_by_raw(const std::string& user_id,
        const std::string& raw_transcript, std::int64_t at_ms, std::int64_t max_distance_ms) override
    {
        return one_round(k_round_columns
                + " WHERE user_id = ? AND raw_transcript = ? AND ABS(created_at - ?) <= ?"
                  " ORDER BY ABS(created_at - ?), id DESC LIMIT 1",
            {std::string_view(user_id), std::string_view(raw_transcript), at_ms, max_distance_ms, at_ms});
    }

    // Returns false when no round has this id for this user. Writing the same text again still
    // returns true, because SQLite counts matched rows, not altered values.
    StoreResult<bool> set_round_final(
        const std::string& user_id, const std::string& round_id, const std::string& final_text) override
    {
        return change("UPDATE dictation_events SET final_text = ? WHERE id = ? AND user_id = ?",
            {std::string_view(final_text), parse_id(round_id), std::string_view(user_id)});
    }

    // Clips and corrections of the round survive; the foreign keys set their event_id to NULL.
    StoreResult<bool> delete_round(const std::string& user_id, const std::string& round_id) override
    {
        return change("DELETE FROM dictation_events WHERE id = ? AND user_id = ?",
            {parse_id(round_id), std::string_view(user_id)});
    }

    // Newest first, with the id settling equal times. A limit of 0 gives an empty list, and SQLite
    // treats a negative one as no limit.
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

    // The subselect links the clip only to a round of the same user. If the round is missing,
    // foreign or has a malformed id, it yields NULL and the clip is stored unlinked instead of
    // failing the foreign key. That is why user_id is bound twice.
    StoreResult<std::string> add_clip(const NewClip& clip) override
    {
        std::optional<std::int64_t> event_id;
        if (clip.round_id)
            event_id = parse_id(*clip.round_id);
        return insert(
            "INSERT INTO round_audio (user_id, event_id, created_at, raw_transcript, final_text, language, total_ms,"
            " stt_path, size_bytes, audio) VALUES (?, (SELECT id FROM dictation_events WHERE id = ? AND user_id = ?),"
            " ?, ?, ?, ?, ?, ?, ?, ?)",
            {std::string_view(clip.user_id), from_optional(event_id), std::string_view(clip.user_id),
                clip.created_at_ms, from_optional(clip.raw_transcript), std::string_view(clip.final_text),
                std::string_view(clip.language), clip.total_ms, std::string_view(clip.stt_path),
                static_cast<std::int64_t>(clip.wav.size()), Blob{clip.wav}});
    }

    // Uses the same nearest-in-time rule as find_round. The audio column is left out so that a
    // lookup does not load the recording; clip_audio fetches it by id.
    StoreResult<std::optional<ClipRecord>> find_clip(
        const std::string& user_id, const std::string& final_text, std::int64_t at_ms) override
    {
        std::optional<ClipRecord> out;
        std::lock_guard lock(m_mutex);
        auto r = query_locked(
            "SELECT id, user_id, event_id, created_at, raw_transcript, final_text, language, total_ms, stt_path,"
            " size_bytes FROM round_audio WHERE user_id = ? AND final_text = ?"
            " ORDER BY ABS(created_at - ?), id DESC LIMIT 1",
            {std::string_view(user_id), std::string_view(final_text), at_ms}, [&](const Row& row) {
                ClipRecord c;
                c.id = std::to_string(row.integer(0));
                c.user_id = row.text(1);
                if (auto e = row.opt_integer(2))
                    c.round_id = std::to_string(*e);
                c.created_at_ms = row.integer(3);
                c.raw_transcript = row.opt_text(4);
                c.final_text = row.text(5);
                c.language = row.text(6);
                c.total_ms = row.integer(7);
                c.stt_path = row.text(8);
                c.size_bytes = row.integer(9);
                out = std::move(c);
            });
        if (!r)
            return std::unexpected(r.error());
        return out;
    }

    // Looks up by clip id alone and returns the owner's user id together with the bytes. An
    // unknown or malformed id gives an empty optional, not an error.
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

    StoreResult<bool> delete_clip(const std::string& user_id, const std::string& clip_id) override
    {
        return change(
            "DELETE FROM round_audio WHERE id = ? AND user_id = ?", {parse_id(clip_id), std::string_view(user_id)});
    }

    // Links to the round through the same subselect as add_clip, so a correction whose round is
    // gone is still kept, with a NULL event_id.
    StoreResult<std::string> add_correction(const NewCorrection& c) override
    {
        std::optional<std::int64_t> event_id;
        if (c.round_id)
            event_id = parse_id(*c.round_id);
        return insert("INSERT INTO corrections (user_id, event_id, created_at, round_at, final_text, corrected_text)"
                      " VALUES (?, (SELECT id FROM dictation_events WHERE id = ? AND user_id = ?), ?, ?, ?, ?)",
            {std::string_view(c.user_id), from_optional(event_id), std::string_view(c.user_id), c.created_at_ms,
                c.round_at_ms, std::string_view(c.final_text), std::string_view(c.corrected_text)});
    }

    // Sums the sizes recorded by add_clip, so the audio itself is not measured. SUM over no rows
    // is NULL, which COALESCE turns into 0.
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

    // A user without a profile row is not an error: the callback does not run and the default
    // Consents is returned.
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

    // Inserts the profile or overwrites all three consents. An unset field replaces a stored yes
    // or no with NULL, so callers changing one consent must pass the other two as well.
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

    // Deletes the user's corrections, clips and rounds, all or none. The profiles row with the
    // consents stays. The mutex is held throughout, because a call from another thread on the
    // shared connection would otherwise become part of this transaction.
    StoreResult<DeletionCounts> delete_user_data(const std::string& user_id) override
    {
        std::lock_guard lock(m_mutex);
        // IMMEDIATE takes the write lock now, so a conflict with another connection shows up
        // before anything is deleted.
        if (auto r = exec_locked("BEGIN IMMEDIATE"); !r)
            return std::unexpected(r.error());
        DeletionCounts counts;
        auto step = [&](const char* sql, std::int64_t* count) -> StoreResult<void> {
            auto r = run_locked(sql, {std::string_view(user_id)});
            if (!r)
                return std::unexpected(r.error());
            // The count covers only the latest change on the connection, so it must be read before
            // the next statement runs.
            if (count)
                *count = sqlite3_changes64(m_db.get());
            return {};
        };
        // Rows that refer to rounds go first; otherwise deleting the rounds would first set
        // event_id to NULL in rows about to be deleted anyway.
        StoreResult<void> r = step("DELETE FROM corrections WHERE user_id = ?", nullptr);
        if (r)
            r = step("DELETE FROM round_audio WHERE user_id = ?", &counts.clips_deleted);
        if (r)
            r = step("DELETE FROM dictation_events WHERE user_id = ?", &counts.events_deleted);
        // Once a step fails the later ones are skipped, so r still holds the first error. The
        // result of the rollback is ignored to keep that error.
        if (!r) {
            (void)exec_locked("ROLLBACK");
            return std::unexpected(r.error());
        }
        if (auto c = exec_locked("COMMIT"); !c)
            return std::unexpected(c.error());
        return counts;
    }

private:
    // read_round relies on this column order, so change both together. Callers append their own
    // clause, starting with a space.
    static inline const std::string k_round_columns =
        "SELECT id, user_id, created_at, raw_transcript, final_text, word_count, speech_ms FROM dictation_events";

    static RoundRecord read_round(const Row& row)
    {
        RoundRecord r;
        r.id = std::to_string(row.integer(0));
        r.user_id = row.text(1);
        r.created_at_ms = row.integer(2);
        r.raw_transcript = row.opt_text(3);
        r.final_text = row.opt_text(4);
        r.word_count = row.integer(5);
        r.speech_ms = row.opt_integer(6);
        return r;
    }

    // Copies the connection's latest message, so call it before another SQLite call replaces it.
    StoreError error(std::string_view what) const
    {
        return StoreError{std::string(what) + ": " + sqlite3_errmsg(m_db.get())};
    }

    StoreResult<void> exec_locked(const char* sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // The message can be null, for instance when memory runs out. It is copied before
            // SQLite's buffer is freed.
            std::string text = message ? message : "unknown error";
            sqlite3_free(message);
            return std::unexpected(StoreError{"database error: " + text});
        }
        return {};
    }

    // Statements are compiled once and kept: the service runs the same few
    // queries over and over, and compiling one costs more than running it.
    StoreResult<StmtLease> prepare_locked(const std::string& sql, std::initializer_list<Param> params)
    {
        // The key is the whole SQL text, and entries stay for the life of the store. Values must
        // therefore go in as parameters; written into the text, each new value would add another
        // statement.
        auto& cached = m_statements[sql];
        if (!cached) {
            sqlite3_stmt* compiled = nullptr;
            if (sqlite3_prepare_v2(m_db.get(), sql.c_str(), static_cast<int>(sql.size()), &compiled, nullptr)
                != SQLITE_OK) {
                // Removes the empty entry the lookup just made. It holds no statement, so nothing
                // is finalised and the error message is still intact for the next line.
                m_statements.erase(sql);
                return std::unexpected(error("database error"));
            }
            cached.reset(compiled);
        }
        sqlite3_stmt* raw = cached.get();
        // The lease is taken before binding, so a failed bind also returns the statement reset and
        // cleared.
        StmtLease stmt(raw);
        // SQLite counts parameters from 1, whereas result columns start at 0.
        int i = 1;
        // A std::string is copied by SQLite (SQLITE_TRANSIENT). Views and blobs are not
        // (SQLITE_STATIC), so their memory must stay unchanged until the lease ends, which spares
        // a copy of large audio.
        for (const auto& p : params) {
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
            // One parameter too many fails here as out of range. One too few goes unnoticed: its
            // placeholder simply stays NULL.
            if (rc != SQLITE_OK)
                return std::unexpected(error("database error"));
            ++i;
        }
        return stmt;
    }

    // Calls on_row for each result row; no rows at all is still success. The callback runs under
    // the mutex, so it must not call a Store method, nor run the same SQL, which would reuse the
    // statement being stepped.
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
            // The error text is built before the lease is released, so the reset cannot disturb
            // it.
            if (rc != SQLITE_ROW)
                return std::unexpected(error("database error"));
            on_row(Row(stmt->get()));
        }
    }

    StoreResult<void> run_locked(const std::string& sql, std::initializer_list<Param> params)
    {
        return query_locked(sql, params, [](const Row&) {});
    }

    StoreResult<std::string> insert(const std::string& sql, std::initializer_list<Param> params)
    {
        // The last rowid belongs to the connection, so the lock must cover both the insert and the
        // read; otherwise another thread's insert could supply the id.
        std::lock_guard lock(m_mutex);
        if (auto r = run_locked(sql, params); !r)
            return std::unexpected(r.error());
        return std::to_string(sqlite3_last_insert_rowid(m_db.get()));
    }

    // Reports whether the statement touched a row. Pass only INSERT, UPDATE or DELETE: a SELECT
    // leaves the previous count standing.
    StoreResult<bool> change(const std::string& sql, std::initializer_list<Param> params)
    {
        std::lock_guard lock(m_mutex);
        if (auto r = run_locked(sql, params); !r)
            return std::unexpected(r.error());
        return sqlite3_changes64(m_db.get()) > 0;
    }

    // Expects the columns of k_round_columns and a LIMIT 1; with several rows the last would win.
    // No match gives an empty optional.
    StoreResult<std::optional<RoundRecord>> one_round(const std::string& sql, std::initializer_list<Param> params)
    {
        std::optional<RoundRecord> out;
        std::lock_guard lock(m_mutex);
        auto r = query_locked(sql, params, [&](const Row& row) { out = read_round(row); });
        if (!r)
            return std::unexpected(r.error());
        return out;
    }

    // One connection guarded by a mutex: writes serialise in SQLite anyway, and the
    // service's queries are short.
    std::mutex m_mutex;
    Db m_db;
    // Declared after the connection so the statements are finalised before it closes.
    std::unordered_map<std::string, Stmt> m_statements;
};

}  // namespace

// The path ":memory:" makes a database that lives only as long as the store, so the folder and
// file steps are skipped for it.
StoreResult<std::unique_ptr<Store>> make_sqlite_store(const std::filesystem::path& file)
{
    if (file != ":memory:" && file.has_parent_path()) {
        std::error_code ec;
        // Returns false without an error when the folder already exists, so an existing folder
        // keeps its permissions.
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
        // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link, so a linked
        // database file is refused.
        if (fd < 0)
            return std::unexpected(StoreError{"cannot open " + file.string() + ": " + std::strerror(errno)});
        // A file left by an older version may be readable by others.
        const int chmod_rc = ::fchmod(fd, 0600);
        ::close(fd);
        if (chmod_rc != 0)
            return std::unexpected(StoreError{"cannot make " + file.string() + " private: " + std::strerror(errno)});
        // For notes.db these are notes.db-wal, notes.db-shm and notes.db-journal, which may remain
        // from an earlier run with their old modes.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            auto companion = file.string() + suffix;
            ::chmod(companion.c_str(), 0600);  // absent is fine: SQLite makes it with the mode above
        }
    }
    sqlite3* raw = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so m_mutex is what keeps threads
    // apart.
    int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually returns a handle even when opening fails. Taking ownership before the check
    // closes it on that path too, after its message has been read.
    Db db(raw);
    if (rc != SQLITE_OK)
        return std::unexpected(
            StoreError{"cannot open " + file.string() + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory")});
    auto store = std::make_unique<SqliteStore>(std::move(db));
    // If migration fails, the store is destroyed on return, which closes the connection.
    if (auto r = store->migrate(); !r)
        return std::unexpected(r.error());
    return store;
}

}  // namespace voxlet::service
