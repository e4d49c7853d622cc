#include "storage/postgres_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlet::service {
namespace {

struct ConnCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using Result = std::unique_ptr<PGresult, ResultClearer>;

// The schema comes from supabase/migrations; the service only checks it is there.
constexpr std::array<std::string_view, 5> k_tables = {
    "dictation_events", "round_clips", "corrections", "profiles", "storage_usage"};

// Request threads share a few connections; more would only queue inside the server.
constexpr std::size_t k_max_connections = 8;

// A statement parameter in libpq's text form, or null, or raw bytes (bytea).
struct Param {
    // An empty optional is SQL null, which is distinct from an empty string.
    std::optional<std::string> text;
    bool binary = false;

    static Param null() { return {}; }
    static Param of(std::string_view s) { return {std::string(s), false}; }
    static Param of(std::int64_t n) { return {std::to_string(n), false}; }
    // A bare char pointer would land here, since pointer to bool is a standard conversion and
    // beats the one to string_view. Pass a std::string or a string_view for text.
    static Param of(bool b) { return {std::string(b ? "true" : "false"), false}; }
    // The binary flag makes run() send these bytes with their length, so zero bytes inside a
    // recording survive and no bytea escaping is needed.
    static Param bytes(std::string_view s) { return {std::string(s), true}; }
    template <class T> static Param of(const std::optional<T>& v) { return v ? of(*v) : null(); }
};

// Times travel as milliseconds since the epoch; these keep the conversion exact.
#define VOXLET_MS_TO_TS(p) "('epoch'::timestamptz + " p "::bigint * interval '1 millisecond')"
// Both macros work by joining string literals, so their argument must be a literal such as
// "created_at" or "$2", not a variable. A time 1.5 seconds after the epoch becomes 1500; floor
// drops fractions of a millisecond.
#define VOXLET_TS_TO_MS(c) "floor(extract(epoch from " c ") * 1000)::bigint"

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Row ids and user ids are uuids here. Checking the form first lets a malformed id
// simply match nothing instead of failing the statement.
bool is_uuid(std::string_view s)
{
    // Only the 8-4-4-4-12 form passes: 32 hex digits of either case and four dashes make 36
    // characters. PostgreSQL itself also reads other spellings, such as braces or no dashes, but
    // these are refused here.
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !is_hex(s[i]))
            return false;
    }
    return true;
}

// libpq ends its messages with a newline, which would break up the one-line errors built from
// them.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Owns one result and reads its cells by row and column, both from 0. The accessors don't check
// the range, so look at size() first unless the statement is sure to return a row. The numeric and
// bool readers parse text, so a Format::Binary result may only be read with text() and opt_text().
class Rows {
public:
    explicit Rows(Result result) : m_result(std::move(result)) { }
    int size() const { return PQntuples(m_result.get()); }
    bool is_null(int row, int col) const { return PQgetisnull(m_result.get(), row, col) != 0; }
    // Takes the length from libpq instead of stopping at the first zero byte, which is what lets
    // binary audio pass through whole. A null cell comes back as an empty string; use opt_text()
    // where the difference matters.
    std::string text(int row, int col) const
    {
        return std::string(
            PQgetvalue(m_result.get(), row, col), static_cast<std::size_t>(PQgetlength(m_result.get(), row, col)));
    }
    std::optional<std::string> opt_text(int row, int col) const
    {
        if (is_null(row, col))
            return std::nullopt;
        return text(row, col);
    }
    // A null cell reads as 0, because libpq hands out an empty string for it. Nullable columns
    // need opt_integer().
    std::int64_t integer(int row, int col) const
    {
        return std::strtoll(PQgetvalue(m_result.get(), row, col), nullptr, 10);
    }
    std::optional<std::int64_t> opt_integer(int row, int col) const
    {
        if (is_null(row, col))
            return std::nullopt;
        return integer(row, col);
    }
    std::optional<bool> opt_bool(int row, int col) const
    {
        if (is_null(row, col))
            return std::nullopt;
        return PQgetvalue(m_result.get(), row, col)[0] == 't';
    }
    // The number of rows an insert, update or delete touched. libpq gives an empty string for
    // commands that have no such count, and that parses to 0.
    std::int64_t affected() const { return std::strtoll(PQcmdTuples(m_result.get()), nullptr, 10); }

private:
    Result m_result;
};

// The format of the whole result: libpq has one setting for all columns, so a statement can't mix
// them.
enum class Format { Text, Binary };

// Whether a statement may be sent again on a fresh connection when the first
// attempt met a broken one (the server restarted since the connection was last
// used). Only reads are: a write whose outcome is unknown is never repeated.
enum class Replay { Never, IfConnectionBroke };

StoreError connection_error(PGconn* conn, std::string_view what)
{
    return StoreError{
        std::string(what) + ": " + trimmed(conn ? PQerrorMessage(conn) : "out of memory"), StoreFailure::Unreachable};
}

// A statement's failure by its SQLSTATE: a broken connection or a server going
// away is "unreachable", a full disk is "full".
StoreFailure failure_of(PGconn* conn, const char* state)
{
    if (!conn || PQstatus(conn) == CONNECTION_BAD)
        return StoreFailure::Unreachable;
    const std::string_view s = state ? state : "";
    if (s.empty() || s.starts_with("08") || s.starts_with("57P") || s == "53300")
        return StoreFailure::Unreachable;
    if (s.starts_with("53"))
        return StoreFailure::Full;
    return StoreFailure::Other;
}

StoreResult<Conn> connect(const std::string& url)
{
    // A host that never answers would otherwise hold start-up for minutes. The
    // URL's own connect_timeout, when given, overrides this one.
    const std::array<const char*, 4> keywords = {"connect_timeout", "application_name", "dbname", nullptr};
    const std::array<const char*, 4> values = {"10", "voxlet-service", url.c_str(), nullptr};
    // The final 1 tells libpq to expand a connection string found in dbname. Later keywords win
    // over earlier ones, so dbname has to stay last for the URL's settings to override the
    // defaults before it. The two arrays are matched by position and end at the null pointer.
    Conn conn(PQconnectdbParams(keywords.data(), values.data(), 1));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
        return std::unexpected(connection_error(conn.get(), "cannot connect to PostgreSQL"));
    // Notices (such as those of "on conflict do nothing") are not errors.
    PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

// A statement's parameters as libpq takes them; points into the Params.
struct ParamArrays {
    explicit ParamArrays(const std::vector<Param>& params)
    {
        values.reserve(params.size());
        for (const auto& p : params) {
            values.push_back(p.text ? p.text->data() : nullptr);
            lengths.push_back(p.text ? static_cast<int>(p.text->size()) : 0);
            formats.push_back(p.binary ? 1 : 0);
        }
    }
    int count() const { return static_cast<int>(values.size()); }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

// The rows of a statement that succeeded, or its error.
StoreResult<Rows> rows_of(PGconn* conn, Result result)
{
    auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        std::string message = result ? PQresultErrorMessage(result.get()) : "";
        if (message.empty())
            message = PQerrorMessage(conn);
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        return std::unexpected(StoreError{"database error: " + trimmed(message), failure_of(conn, state)});
    }
    return Rows(std::move(result));
}

StoreResult<Rows> run(
    PGconn* conn, const char* sql, const std::vector<Param>& params, Format result_format = Format::Text)
{
    const ParamArrays a(params);
    return rows_of(conn,
        Result(PQexecParams(conn, sql, a.count(), nullptr, a.values.data(), a.lengths.data(), a.formats.data(),
            result_format == Format::Binary ? 1 : 0)));
}

struct Statement {
    std::string sql;
    std::vector<Param> params;
};

// Sends the statements together and waits once for all their answers: one
// round trip instead of one per statement. The server still runs them one
// after the other, each with its own snapshot, so a read after a lock sees
// what the lock's previous holder committed. The first failure is the answer.
StoreResult<std::vector<Rows>> run_together(PGconn* conn, const std::vector<Statement>& statements)
{
    if (PQenterPipelineMode(conn) != 1)
        return std::unexpected(connection_error(conn, "cannot send to PostgreSQL"));
    bool sent = true;
    for (const auto& s : statements) {
        const ParamArrays a(s.params);
        if (PQsendQueryParams(
                conn, s.sql.c_str(), a.count(), nullptr, a.values.data(), a.lengths.data(), a.formats.data(), 0)
            != 1) {
            sent = false;
            break;
        }
    }
    if (sent && PQpipelineSync(conn) != 1)
        sent = false;
    std::vector<Rows> out;
    std::optional<StoreError> error;
    if (sent) {
        for (std::size_t i = 0; i < statements.size(); ++i) {
            Result result(PQgetResult(conn));
            if (!result) {
                sent = false;
                break;
            }
            // A statement's results end with a null one.
            while (PGresult* more = PQgetResult(conn))
                PQclear(more);
            if (PQresultStatus(result.get()) == PGRES_PIPELINE_ABORTED)
                continue;  // a statement after the one that failed
            auto rows = rows_of(conn, std::move(result));
            if (rows)
                out.push_back(std::move(*rows));
            else if (!error)
                error = rows.error();
        }
        if (sent) {
            Result sync(PQgetResult(conn));
            sent = sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
        }
    }
    if (!sent && !error)
        error = connection_error(conn, "lost the PostgreSQL connection");
    // A connection that cannot leave the pipeline is broken for good; it is
    // re-established before its next use.
    if (PQexitPipelineMode(conn) != 1 && PQstatus(conn) == CONNECTION_OK)
        PQreset(conn);
    if (error)
        return std::unexpected(*error);
    return out;
}

// Refuses a database without the tables, or a login that would be held back by
// row-level security, with a message that says what to fix.
StoreResult<void> check_schema(PGconn* conn)
{
    for (auto table : k_tables) {
        std::string qualified = "public." + std::string(table);
        // to_regclass answers null for an unknown table instead of raising an error. The CASE
        // branches then keep the other functions from being called on a missing name, so the query
        // still returns its one row and the first test below can report the table.
        auto rows = run(conn,
            "SELECT to_regclass($1::text) IS NOT NULL,"
            " CASE WHEN to_regclass($1::text) IS NULL THEN false ELSE row_security_active($1::text) END,"
            " CASE WHEN to_regclass($1::text) IS NULL THEN false"
            "  ELSE has_table_privilege($1::text, 'SELECT, INSERT, UPDATE, DELETE') END",
            {Param::of(qualified)});
        if (!rows)
            return std::unexpected(rows.error());
        if (rows->text(0, 0) != "t")
            return std::unexpected(StoreError{
                "the database has no table " + qualified + ": apply the migrations in supabase/migrations first"});
        if (rows->text(0, 1) == "t")
            return std::unexpected(StoreError{"row-level security applies to this login on " + qualified
                + ": connect as a role that bypasses it (the service role)"});
        if (rows->text(0, 2) != "t")
            return std::unexpected(
                StoreError{"this login may not read and write " + qualified + ": grant it the service role's rights"});
    }
    return {};
}

const char* const k_round_columns =
    "SELECT id::text, user_id::text, " VOXLET_TS_TO_MS("created_at") ", raw_transcript, final_text, word_count,"
                                                                     " speech_ms, app FROM public.dictation_events";

RoundRecord read_round(const Rows& rows, int row)
{
    RoundRecord r;
    r.id = rows.text(row, 0);
    r.user_id = rows.text(row, 1);
    r.created_at_ms = rows.integer(row, 2);
    r.raw_transcript = rows.opt_text(row, 3);
    r.final_text = rows.opt_text(row, 4);
    r.word_count = rows.integer(row, 5);
    r.speech_ms = rows.opt_integer(row, 6);
    r.app = rows.opt_text(row, 7);
    return r;
}

// A PostgreSQL array literal of texts (null for none), for unnest().
std::string pg_array(const std::vector<std::optional<std::string>>& items)
{
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        if (!items[i]) {
            out += "NULL";
            continue;
        }
        out += '"';
        for (char c : *items[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// A batch's rounds (the arrays of insert_statement, then the quota in bytes, 0
// for none, and whether the consents decide what is kept), inserted only when
// every one is new and no user passes the quota with them; the words of a user
// whose content storage is off are left out, as the long way does.
const char* const k_insert_at_once =
    "WITH r AS (SELECT r.*, (NOT $10::boolean OR p.consent_storage IS NOT FALSE) AS keep"
    "  FROM unnest($1::uuid[], $2::uuid[], $3::bigint[], $4::text[], $5::text[], $6::integer[], $7::bigint[],"
    "   $8::text[]) WITH ORDINALITY AS r (id, user_id, at, raw, final, words, speech, app, n)"
    "  LEFT JOIN public.profiles p ON p.id = r.user_id),"
    " w AS (SELECT id, user_id, at, CASE WHEN keep THEN raw END AS raw, CASE WHEN keep THEN final END AS final,"
    "  words, speech, CASE WHEN keep THEN app END AS app, n FROM r),"
    " over AS (SELECT 1 FROM (SELECT user_id,"
    "   sum(COALESCE(octet_length(raw), 0) + COALESCE(octet_length(final), 0)) AS bytes FROM w GROUP BY user_id) AS s"
    "  LEFT JOIN public.storage_usage u ON u.user_id = s.user_id"
    "  WHERE $9::bigint > 0 AND s.bytes > 0 AND COALESCE(u.bytes, 0) + s.bytes > $9::bigint)"
    " INSERT INTO public.dictation_events"
    " (id, user_id, created_at, raw_transcript, final_text, word_count, speech_ms, app)"
    " SELECT id, user_id, " VOXLET_MS_TO_TS(
        "at") ", raw, final, words, speech, app FROM w"
              " WHERE NOT EXISTS (SELECT 1 FROM over)"
              "  AND NOT EXISTS (SELECT 1 FROM public.dictation_events d WHERE d.id IN (SELECT id FROM w))"
              " ORDER BY n";

// What a user keeps (the texts of rounds and corrections, and the recordings),
// as the storage_usage triggers count it.
const char* const k_usage_sql =
    "SELECT COALESCE((SELECT bytes FROM public.storage_usage WHERE user_id = $1::uuid), 0)::bigint";

// Used by the writes that would need a row for this user. Lookups, updates and deletes treat such
// an id as matching nothing. The id is cut to 40 characters to keep the message short.
StoreError not_a_user(const std::string& user_id)
{
    // Ids come from verified tokens, so this is a configuration mistake (such as
    // the single local user on a shared database), never a user's input.
    return StoreError{"PostgreSQL storage keeps Supabase accounts, whose ids are uuids; \"" + user_id.substr(0, 40)
        + "\" is not one"};
}

class PostgresStore final : public Store {
public:
    PostgresStore(std::string url, Conn first) : m_url(std::move(url))
    {
        // The connection that passed the schema check becomes the first of the pool, so it must be
        // counted as well. No lock is needed, as no other thread can reach the object yet.
        m_idle.push_back(std::move(first));
        m_open = 1;
    }

    StoreResult<std::vector<RoundWriteOutcome>> write_rounds(
        const std::vector<RoundWrite>& writes, std::int64_t quota_bytes) override
    {
        return write_batch(writes, quota_bytes, false);
    }

    StoreResult<std::vector<RoundWriteOutcome>> write_rounds_by_consent(
        std::vector<RoundWrite> writes, std::int64_t quota_bytes) override
    {
        return write_batch(std::move(writes), quota_bytes, true);
    }

    StoreResult<std::optional<RoundRecord>> round_by_id(
        const std::string& user_id, const std::string& round_id) override
    {
        if (!is_uuid(user_id) || !is_uuid(round_id))
            return std::optional<RoundRecord>{};
        auto rows = read(std::string(k_round_columns) + " WHERE id = $1::uuid AND user_id = $2::uuid",
            {Param::of(round_id), Param::of(user_id)});
        if (!rows)
            return std::unexpected(rows.error());
        if (rows->size() == 0)
            return std::optional<RoundRecord>{};
        return std::optional<RoundRecord>{read_round(*rows, 0)};
    }

private:
    // Writes the batch in one transaction. With `by_consent`, the users'
    // consents are read with the transaction's locks (one round trip for both),
    // and the words of a user without the content-storage consent are dropped
    // before the quota is checked.
    StoreResult<std::vector<RoundWriteOutcome>> write_batch(
        std::vector<RoundWrite> writes, std::int64_t quota_bytes, bool by_consent)
    {
        std::set<std::string_view> distinct;
        for (const auto& w : writes) {
            if (!is_uuid(w.round.user_id))
                return std::unexpected(not_a_user(w.round.user_id));
            if (!is_uuid(w.round.id))
                return std::unexpected(StoreError{"a round id must be a uuid"});
            distinct.insert(w.round.id);
        }
        if (distinct.size() == writes.size() && !writes.empty()) {
            auto at_once = write_at_once(writes, quota_bytes, by_consent);
            if (!at_once)
                return std::unexpected(at_once.error());
            if (*at_once)
                return std::vector<RoundWriteOutcome>(writes.size(), RoundWriteOutcome::Stored);
        }
        auto quota_checked = quota_users(writes, quota_bytes);
        auto opening = lock_and_measure(writes, quota_checked);
        const auto usage_at = quota_checked.empty() ? 0 : opening.size() - 1;
        const auto consents_at = opening.size();
        if (by_consent)
            opening.push_back(consents_statement(writes));
        return in_transaction_from<std::vector<RoundWriteOutcome>>(std::move(opening),
            [&](PGconn* conn, std::vector<Rows>& opened) -> StoreResult<std::vector<RoundWriteOutcome>> {
                auto* used = &quota_checked;
                if (usage_at > 0) {
                    const auto& usage = opened[usage_at];
                    for (int i = 0; i < usage.size(); ++i)
                        quota_checked[usage.text(i, 0)] = usage.integer(i, 1);
                }
                if (by_consent) {
                    std::set<std::string, std::less<>> without_storage;
                    const auto& consents = opened[consents_at];
                    for (int i = 0; i < consents.size(); ++i)
                        if (consents.opt_bool(i, 1) == false)
                            without_storage.insert(consents.text(i, 0));
                    if (!without_storage.empty())
                        for (auto& w : writes)
                            if (without_storage.contains(w.round.user_id))
                                drop_words(w.round);
                }
                std::vector<std::optional<RoundWriteOutcome>> outcomes(writes.size());
                // New rounds go in with one statement; an id met before (a retry,
                // a resend, another user's) is then written on its own.
                std::vector<std::size_t> bulk;
                std::set<std::string_view> ids;
                std::vector<std::size_t> single;
                for (std::size_t i = 0; i < writes.size(); ++i) {
                    const auto& round = writes[i].round;
                    const auto bytes = text_bytes(round);
                    if (auto quota = used->find(round.user_id); quota != used->end() && bytes > 0) {
                        if (quota->second + bytes > quota_bytes) {
                            auto over = over_quota(conn, writes[i]);
                            if (!over)
                                return std::unexpected(over.error());
                            outcomes[i] = *over;
                            continue;
                        }
                        quota->second += bytes;
                    }
                    (ids.insert(round.id).second ? bulk : single).push_back(i);
                }
                auto inserted = insert_new(conn, writes, bulk);
                if (!inserted)
                    return std::unexpected(inserted.error());
                for (auto i : bulk) {
                    if (inserted->contains(writes[i].round.id))
                        outcomes[i] = RoundWriteOutcome::Stored;
                    else
                        single.push_back(i);
                }
                std::sort(single.begin(), single.end());
                for (auto i : single) {
                    auto one = write_one(conn, writes[i]);
                    if (!one)
                        return std::unexpected(one.error());
                    outcomes[i] = *one;
                }
                std::vector<RoundWriteOutcome> out;
                out.reserve(outcomes.size());
                for (const auto& o : outcomes)
                    out.push_back(o.value_or(RoundWriteOutcome::Stored));
                return out;
            });
    }

public:
    StoreResult<std::vector<RoundRecord>> rounds_near(const std::string& user_id, RoundText field,
        const std::string& text, std::int64_t at_ms, std::int64_t max_distance_ms, int limit) override
    {
        std::vector<RoundRecord> out;
        if (!is_uuid(user_id))
            return out;
        const std::string column = field == RoundText::Final ? "final_text" : "raw_transcript";
        auto rows = read(std::string(k_round_columns) + " WHERE user_id = $1::uuid AND " + column
                + " = $2 AND created_at BETWEEN " VOXLET_MS_TO_TS("($3::bigint - $4::bigint)") " AND " VOXLET_MS_TO_TS(
                    "($3::bigint + $4::bigint)") " ORDER BY abs(" VOXLET_TS_TO_MS("created_at") " - $3::bigint),"
                                                                                                " created_at DESC, id "
                                                                                                "DESC LIMIT "
                                                                                                "$5::integer",
            {Param::of(user_id), Param::of(text), Param::of(at_ms), Param::of(max_distance_ms),
                Param::of(std::int64_t{limit})});
        if (!rows)
            return std::unexpected(rows.error());
        for (int i = 0; i < rows->size(); ++i)
            out.push_back(read_round(*rows, i));
        return out;
    }

    // The user id in the WHERE clause keeps one user from changing another's round; such an id
    // gives false, just like an unknown one. PostgreSQL counts matched rows, so writing the same
    // text again still gives true.
    StoreResult<bool> set_round_final(
        const std::string& user_id, const std::string& round_id, const std::string& final_text) override
    {
        if (!is_uuid(user_id) || !is_uuid(round_id))
            return false;
        return change("UPDATE public.dictation_events SET final_text = $1 WHERE id = $2::uuid AND user_id = $3::uuid",
            {Param::of(final_text), Param::of(round_id), Param::of(user_id)});
    }

    StoreResult<bool> delete_round(const std::string& user_id, const std::string& round_id) override
    {
        if (!is_uuid(user_id) || !is_uuid(round_id))
            return false;
        return in_transaction<bool>([&](PGconn* conn) -> StoreResult<bool> {
            const std::vector<Param> params = {Param::of(round_id), Param::of(user_id)};
            for (const char* sql : {"DELETE FROM public.corrections WHERE round_id = $1::uuid AND user_id = $2::uuid",
                     "DELETE FROM public.round_clips WHERE round_id = $1::uuid AND user_id = $2::uuid"})
                if (auto r = run(conn, sql, params); !r)
                    return std::unexpected(r.error());
            auto rows =
                run(conn, "DELETE FROM public.dictation_events WHERE id = $1::uuid AND user_id = $2::uuid", params);
            if (!rows)
                return std::unexpected(rows.error());
            return rows->affected() > 0;
        });
    }

    StoreResult<std::vector<RoundRecord>> list_rounds(const std::string& user_id, int limit) override
    {
        std::vector<RoundRecord> out;
        if (!is_uuid(user_id))
            return out;
        // The limit is widened explicitly because a plain int converts equally well to the int64
        // and bool overloads of Param::of, and the call would be ambiguous.
        auto rows = read(std::string(k_round_columns)
                + " WHERE user_id = $1::uuid ORDER BY created_at DESC, id DESC LIMIT $2::integer",
            {Param::of(user_id), Param::of(std::int64_t{limit})});
        if (!rows)
            return std::unexpected(rows.error());
        for (int i = 0; i < rows->size(); ++i)
            out.push_back(read_round(*rows, i));
        return out;
    }

    StoreResult<std::vector<RoundRecord>> history(const std::string& user_id, int limit) override
    {
        std::vector<RoundRecord> out;
        if (!is_uuid(user_id))
            return out;
        auto rows =
            read("SELECT d.id::text, d.user_id::text, " VOXLET_TS_TO_MS(
                     "d.created_at") ", d.raw_transcript,"
                                     " d.final_text, d.word_count, d.speech_ms, d.app, (SELECT c.corrected_text FROM "
                                     "public.corrections c"
                                     " WHERE c.round_id = d.id ORDER BY c.created_at DESC LIMIT 1)"
                                     " FROM public.dictation_events d WHERE d.user_id = $1::uuid AND "
                                     "d.final_text IS NOT NULL"
                                     " ORDER BY d.created_at DESC, d.id DESC LIMIT $2::integer",
                {Param::of(user_id), Param::of(std::int64_t{limit})});
        if (!rows)
            return std::unexpected(rows.error());
        for (int i = 0; i < rows->size(); ++i) {
            out.push_back(read_round(*rows, i));
            out.back().corrected = rows->opt_text(i, 8);
        }
        return out;
    }

    StoreResult<ClipOutcome> add_clip(const NewClip& clip, std::int64_t quota_bytes) override
    {
        if (!is_uuid(clip.user_id))
            return std::unexpected(not_a_user(clip.user_id));
        // The round link is kept only when the round exists and is the same user's.
        std::optional<std::string> round_id;
        if (clip.round_id && is_uuid(*clip.round_id))
            round_id = clip.round_id;
        return in_transaction<ClipOutcome>([&](PGconn* conn) -> StoreResult<ClipOutcome> {
            if (quota_bytes > 0) {
                auto used = lock_and_measure(conn, clip.user_id);
                if (!used)
                    return std::unexpected(used.error());
                if (*used + static_cast<std::int64_t>(clip.wav.size()) > quota_bytes)
                    return ClipOutcome{};
            }
            auto rows = run(conn,
                "INSERT INTO public.round_clips (user_id, round_id, created_at, raw_transcript, final_text, language,"
                " total_ms, stt_path, audio)"
                " VALUES ($1::uuid, (SELECT id FROM public.dictation_events WHERE id = $2::uuid AND user_id = "
                "$1::uuid),"
                " " VOXLET_MS_TO_TS("$3") ", $4, $5, $6, $7::bigint, $8, $9::bytea)"
                                          " RETURNING id::text",
                {Param::of(clip.user_id), Param::of(round_id), Param::of(clip.created_at_ms),
                    Param::of(clip.raw_transcript), Param::of(clip.final_text), Param::of(clip.language),
                    Param::of(clip.total_ms), Param::of(clip.stt_path), Param::bytes(clip.wav)});
            if (!rows)
                return std::unexpected(rows.error());
            return ClipOutcome{rows->text(0, 0)};
        });
    }

    StoreResult<std::optional<ClipRecord>> clip_of_round(
        const std::string& user_id, const std::string& round_id) override
    {
        if (!is_uuid(user_id) || !is_uuid(round_id))
            return std::optional<ClipRecord>{};
        auto clips = clips_where(" WHERE user_id = $1::uuid AND round_id = $2::uuid ORDER BY created_at DESC LIMIT 1",
            {Param::of(user_id), Param::of(round_id)});
        if (!clips)
            return std::unexpected(clips.error());
        if (clips->empty())
            return std::optional<ClipRecord>{};
        return std::optional<ClipRecord>{std::move(clips->front())};
    }

    StoreResult<std::vector<ClipRecord>> clips_near(const std::string& user_id, const std::string& final_text,
        std::int64_t at_ms, std::int64_t max_distance_ms, int limit) override
    {
        if (!is_uuid(user_id))
            return std::vector<ClipRecord>{};
        return clips_where(
            " WHERE user_id = $1::uuid AND final_text = $2 AND created_at BETWEEN " VOXLET_MS_TO_TS(
                "($"
                "3::"
                "big"
                "int"
                " - "
                "$4:"
                ":bi"
                "gin"
                "t)") " AND " VOXLET_MS_TO_TS("($3::bigint + $4::bigint)") " ORDER BY abs(" VOXLET_TS_TO_MS("created_"
                                                                                                            "at") " - "
                                                                                                                  "$3::"
                                                                                                                  "bigi"
                                                                                                                  "nt)"
                                                                                                                  ","
                                                                                                                  " cre"
                                                                                                                  "ated"
                                                                                                                  "_"
                                                                                                                  "at "
                                                                                                                  "DESC"
                                                                                                                  " "
                                                                                                                  "LIMI"
                                                                                                                  "T "
                                                                                                                  "$5::"
                                                                                                                  "inte"
                                                                                                                  "ger",
            {Param::of(user_id), Param::of(final_text), Param::of(at_ms), Param::of(max_distance_ms),
                Param::of(std::int64_t{limit})});
    }

    // The lookup is by clip id alone, so the owner's id is returned along with the audio for the
    // caller to compare.
    StoreResult<std::optional<ClipAudio>> clip_audio(const std::string& clip_id) override
    {
        std::optional<ClipAudio> out;
        if (!is_uuid(clip_id))
            return out;
        // Binary results hand the recording over as raw bytes; the text form of
        // the user id is its bytes too.
        auto rows = read("SELECT user_id::text, audio FROM public.round_clips WHERE id = $1::uuid",
            {Param::of(clip_id)}, Format::Binary);
        if (!rows)
            return std::unexpected(rows.error());
        if (rows->size() > 0)
            out = ClipAudio{rows->text(0, 0), rows->text(0, 1)};
        return out;
    }

    StoreResult<bool> delete_clip(const std::string& user_id, const std::string& clip_id) override
    {
        if (!is_uuid(user_id) || !is_uuid(clip_id))
            return false;
        return change("DELETE FROM public.round_clips WHERE id = $1::uuid AND user_id = $2::uuid",
            {Param::of(clip_id), Param::of(user_id)});
    }

    StoreResult<std::string> add_correction(const NewCorrection& c) override
    {
        if (!is_uuid(c.user_id))
            return std::unexpected(not_a_user(c.user_id));
        std::optional<std::string> round_id;
        if (c.round_id && is_uuid(*c.round_id))
            round_id = c.round_id;
        return in_transaction<std::string>([&](PGconn* conn) -> StoreResult<std::string> {
            auto rows = run(conn,
                "INSERT INTO public.corrections (user_id, round_id, created_at, round_at, final_text, corrected_text)"
                " VALUES ($1::uuid, (SELECT id FROM public.dictation_events WHERE id = $2::uuid AND user_id = "
                "$1::uuid),"
                " " VOXLET_MS_TO_TS("$3") ", " VOXLET_MS_TO_TS("$4") ", $5, $6)"
                                                                     " RETURNING id::text",
                {Param::of(c.user_id), Param::of(round_id), Param::of(c.created_at_ms), Param::of(c.round_at_ms),
                    Param::of(c.final_text), Param::of(c.corrected_text)});
            if (!rows)
                return std::unexpected(rows.error());
            return rows->text(0, 0);
        });
    }

    StoreResult<std::int64_t> clip_bytes(const std::string& user_id) override
    {
        if (!is_uuid(user_id))
            return 0;
        // An aggregate without GROUP BY returns exactly one row, so row 0 exists even for a user
        // with no clips. The sum is null in that case, and COALESCE makes it 0.
        auto rows = read("SELECT COALESCE(sum(size_bytes), 0)::bigint FROM public.round_clips WHERE user_id = $1::uuid",
            {Param::of(user_id)});
        if (!rows)
            return std::unexpected(rows.error());
        return rows->integer(0, 0);
    }

    StoreResult<std::int64_t> usage_bytes(const std::string& user_id) override
    {
        if (!is_uuid(user_id))
            return 0;
        auto rows = read(k_usage_sql, {Param::of(user_id)});
        if (!rows)
            return std::unexpected(rows.error());
        return rows->integer(0, 0);
    }

    StoreResult<std::int64_t> count_corrections(const std::string& user_id) override
    {
        if (!is_uuid(user_id))
            return 0;
        auto rows = read("SELECT count(*) FROM public.corrections WHERE user_id = $1::uuid", {Param::of(user_id)});
        if (!rows)
            return std::unexpected(rows.error());
        return rows->integer(0, 0);
    }

    StoreResult<Consents> consents(const std::string& user_id) override
    {
        Consents out;
        if (!is_uuid(user_id))
            return out;
        auto rows = read("SELECT consent_training, consent_storage, consent_audio_eval"
                         " FROM public.profiles WHERE id = $1::uuid",
            {Param::of(user_id)});
        if (!rows)
            return std::unexpected(rows.error());
        // Without a profile row the default Consents is returned. A null column stays an empty
        // optional, distinct from a stored false.
        if (rows->size() > 0) {
            out.training = rows->opt_bool(0, 0);
            out.storage = rows->opt_bool(0, 1);
            out.audio_eval = rows->opt_bool(0, 2);
        }
        return out;
    }

    StoreResult<std::map<std::string, Consents>> consents_of(const std::vector<std::string>& user_ids) override
    {
        // As `consents`: an id that is no uuid has no profile, so it reads as all unset.
        std::map<std::string, Consents> out;
        std::vector<std::optional<std::string>> asked;
        for (const auto& user : user_ids)
            if (out.emplace(user, Consents{}).second && is_uuid(user))
                asked.emplace_back(user);
        if (asked.empty())
            return out;
        auto rows = read("SELECT u, p.consent_training, p.consent_storage, p.consent_audio_eval"
                         " FROM unnest($1::text[]) AS u JOIN public.profiles p ON p.id = u::uuid",
            {Param::of(pg_array(asked))});
        if (!rows)
            return std::unexpected(rows.error());
        for (int i = 0; i < rows->size(); ++i) {
            auto& c = out[rows->text(i, 0)];
            c.training = rows->opt_bool(i, 1);
            c.storage = rows->opt_bool(i, 2);
            c.audio_eval = rows->opt_bool(i, 3);
        }
        return out;
    }

    StoreResult<void> set_consents(const std::string& user_id, const Consents& c) override
    {
        if (!is_uuid(user_id))
            return std::unexpected(not_a_user(user_id));
        auto done = change("INSERT INTO public.profiles (id, consent_training, consent_storage, consent_audio_eval)"
                           " VALUES ($1::uuid, $2::boolean, $3::boolean, $4::boolean)"
                           " ON CONFLICT (id) DO UPDATE SET consent_training = excluded.consent_training,"
                           " consent_storage = excluded.consent_storage,"
                           " consent_audio_eval = excluded.consent_audio_eval",
            {Param::of(user_id), Param::of(c.training), Param::of(c.storage), Param::of(c.audio_eval)});
        if (!done)
            return std::unexpected(done.error());
        return {};
    }

    StoreResult<DeletionCounts> delete_user_data(const std::string& user_id) override
    {
        if (!is_uuid(user_id))
            return DeletionCounts{};
        // One transaction, so the deletions happen together or not at all.
        return in_transaction<DeletionCounts>([&](PGconn* conn) -> StoreResult<DeletionCounts> {
            auto rows = run(conn,
                "WITH corrected AS (DELETE FROM public.corrections WHERE user_id = $1::uuid),"
                " clips AS (DELETE FROM public.round_clips WHERE user_id = $1::uuid RETURNING 1),"
                " rounds AS (DELETE FROM public.dictation_events WHERE user_id = $1::uuid RETURNING 1)"
                " SELECT (SELECT count(*) FROM rounds), (SELECT count(*) FROM clips)",
                {Param::of(user_id)});
            if (!rows)
                return std::unexpected(rows.error());
            // After the statement above, whose triggers counted the deletions.
            if (auto r = run(conn, "DELETE FROM public.storage_usage WHERE user_id = $1::uuid", {Param::of(user_id)});
                !r)
                return std::unexpected(r.error());
            return DeletionCounts{rows->integer(0, 0), rows->integer(0, 1), ""};
        });
    }

private:
    // Borrows a connection for one statement. A connection that broke (the server
    // restarted, the network dropped) is re-established before it is used again.
    // A read that met the break is sent once more; a write fails instead, so it is
    // never applied twice.
    StoreResult<Rows> query(const std::string& sql, const std::vector<Param>& params, Replay replay = Replay::Never,
        Format result_format = Format::Text)
    {
        auto conn = acquire();
        if (!conn)
            return std::unexpected(conn.error());
        auto rows = run(conn->get(), sql.c_str(), params, result_format);
        // An ordinary SQL error leaves the connection usable and is returned at once; only a lost
        // connection leads to the second attempt. If the reset fails, rows still holds the first
        // error.
        if (!rows && replay == Replay::IfConnectionBroke && PQstatus(conn->get()) == CONNECTION_BAD) {
            PQreset(conn->get());
            if (PQstatus(conn->get()) == CONNECTION_OK)
                rows = run(conn->get(), sql.c_str(), params, result_format);
        }
        // The connection goes back after a failed statement too; if it is broken, the next
        // acquire() repairs it. A libpq result doesn't depend on its connection, so rows stays
        // valid while another thread uses it.
        release(std::move(*conn));
        return rows;
    }

    StoreResult<Rows> read(
        const std::string& sql, const std::vector<Param>& params, Format result_format = Format::Text)
    {
        return query(sql, params, Replay::IfConnectionBroke, result_format);
    }

    StoreResult<bool> change(const std::string& sql, const std::vector<Param>& params)
    {
        return in_transaction<bool>([&](PGconn* conn) -> StoreResult<bool> {
            auto rows = run(conn, sql.c_str(), params);
            if (!rows)
                return std::unexpected(rows.error());
            return rows->affected() > 0;
        });
    }

    // Runs `body` inside one transaction on one connection. Its BEGIN is sent
    // again on a fresh connection when the first met a broken one: nothing was
    // written yet, so every write gets through right after the server restarted.
    template <class T, class F> StoreResult<T> in_transaction(F&& body)
    {
        return in_transaction_from<T>({}, [&](PGconn* conn, std::vector<Rows>&) { return body(conn); });
    }

    // As in_transaction, with `opening` sent together with the BEGIN (reads
    // and locks: nothing that must not be sent twice); `body` gets their rows.
    template <class T, class F> StoreResult<T> in_transaction_from(std::vector<Statement> opening, F&& body)
    {
        auto conn = acquire();
        if (!conn)
            return std::unexpected(conn.error());
        opening.insert(opening.begin(), Statement{"BEGIN", {}});
        auto start = [&]() -> StoreResult<std::vector<Rows>> {
            if (opening.size() > 1)
                return run_together(conn->get(), opening);
            auto rows = run(conn->get(), "BEGIN", {});
            if (!rows)
                return std::unexpected(rows.error());
            std::vector<Rows> out;
            out.push_back(std::move(*rows));
            return out;
        };
        auto begin = start();
        if (!begin && PQstatus(conn->get()) == CONNECTION_BAD) {
            PQreset(conn->get());
            if (PQstatus(conn->get()) == CONNECTION_OK)
                begin = start();
        }
        if (!begin) {
            if (PQstatus(conn->get()) == CONNECTION_OK)
                (void)run(conn->get(), "ROLLBACK", {});
            release(std::move(*conn));
            return std::unexpected(begin.error());
        }
        begin->erase(begin->begin());
        StoreResult<T> out = body(conn->get(), *begin);
        if (out) {
            if (auto c = run(conn->get(), "COMMIT", {}); !c)
                out = std::unexpected(c.error());
        } else if (PQstatus(conn->get()) == CONNECTION_OK) {
            (void)run(conn->get(), "ROLLBACK", {});
        }
        release(std::move(*conn));
        return out;
    }

    // Nearly every batch is new rounds of users within their quota: such a batch
    // is written in one round trip, its locks, its insert and its COMMIT sent
    // together. The insert reads the consents and the usage itself, and
    // inserts nothing when a round's id exists or a user would pass the quota;
    // the batch is then written the long way (false), which looks at each
    // round. When the connection breaks on the way, the COMMIT may or may not
    // have happened: the long way, on a fresh connection, finds the rounds
    // that are there and writes the rest. Finding every id would not do: an
    // id may have been there before (a retry whose texts are to be replaced,
    // or another user's round).
    StoreResult<bool> write_at_once(const std::vector<RoundWrite>& writes, std::int64_t quota_bytes, bool by_consent)
    {
        std::vector<std::size_t> all(writes.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        auto insert = insert_statement(writes, all);
        auto statements = lock_and_measure(writes, {});
        statements.insert(statements.begin(), Statement{"BEGIN", {}});
        insert.sql = k_insert_at_once;
        insert.params.push_back(Param::of(quota_bytes));
        insert.params.push_back(Param::of(by_consent));
        statements.push_back(std::move(insert));
        statements.push_back(Statement{"COMMIT", {}});

        auto conn = acquire();
        if (!conn)
            return std::unexpected(conn.error());
        auto done = run_together(conn->get(), statements);
        if (done) {
            release(std::move(*conn));
            return done->at(2).affected() == static_cast<std::int64_t>(writes.size());
        }
        if (PQstatus(conn->get()) == CONNECTION_OK) {
            (void)run(conn->get(), "ROLLBACK", {});
            release(std::move(*conn));
            return false;
        }
        PQreset(conn->get());
        const bool connected = PQstatus(conn->get()) == CONNECTION_OK;
        release(std::move(*conn));
        if (!connected)
            return std::unexpected(done.error());
        return false;
    }

    // Takes the user's lock until the transaction ends and measures what the
    // user keeps: writers that check the quota for the same user take turns.
    static StoreResult<std::int64_t> lock_and_measure(PGconn* conn, const std::string& user_id)
    {
        if (auto r = run(conn, "SELECT pg_advisory_xact_lock(hashtextextended($1::text, 7317))", {Param::of(user_id)});
            !r)
            return std::unexpected(r.error());
        auto rows = run(conn, k_usage_sql, {Param::of(user_id)});
        if (!rows)
            return std::unexpected(rows.error());
        return rows->integer(0, 0);
    }

    static std::int64_t text_bytes(const NewRound& round)
    {
        return static_cast<std::int64_t>(
            round.raw_transcript.value_or("").size() + round.final_text.value_or("").size());
    }

    // The users of the batch whose quota is checked: those whose rounds bring text.
    static std::map<std::string, std::int64_t> quota_users(
        const std::vector<RoundWrite>& writes, std::int64_t quota_bytes)
    {
        std::map<std::string, std::int64_t> used;
        if (quota_bytes > 0)
            for (const auto& w : writes)
                if (text_bytes(w.round) > 0)
                    used.emplace(w.round.user_id, 0);
        return used;
    }

    // Locks every user of the batch, in one order, and reads what each user
    // whose quota is checked keeps; sent with the transaction's BEGIN. Every
    // round takes its user's usage row (the triggers count each one), so two
    // batches with users in common would otherwise take those rows in
    // different orders and could wait for each other in a circle; under these
    // locks they take turns instead. Writers that check one user's quota take
    // turns the same way.
    static std::vector<Statement> lock_and_measure(
        const std::vector<RoundWrite>& writes, const std::map<std::string, std::int64_t>& quota_checked)
    {
        std::set<std::string> users;
        for (const auto& w : writes)
            users.insert(w.round.user_id);
        std::vector<std::optional<std::string>> all(users.begin(), users.end());
        std::vector<Statement> out = {
            Statement{"SELECT count(pg_advisory_xact_lock(k)) FROM"
                      " (SELECT hashtextextended(u, 7317) AS k FROM unnest($1::text[]) AS u ORDER BY 1) AS s",
                {Param::of(pg_array(all))}}};
        if (quota_checked.empty())
            return out;
        std::vector<std::optional<std::string>> measured;
        for (const auto& [user, bytes] : quota_checked)
            measured.emplace_back(user);
        out.push_back(Statement{"SELECT user_id::text, bytes FROM public.storage_usage WHERE user_id = ANY($1::uuid[])",
            {Param::of(pg_array(measured))}});
        return out;
    }

    // The content-storage consent of every user of the batch who has a profile.
    static Statement consents_statement(const std::vector<RoundWrite>& writes)
    {
        std::set<std::string> users;
        for (const auto& w : writes)
            users.insert(w.round.user_id);
        std::vector<std::optional<std::string>> all(users.begin(), users.end());
        return Statement{"SELECT id::text, consent_storage FROM public.profiles WHERE id = ANY($1::uuid[])",
            {Param::of(pg_array(all))}};
    }

    // One statement that inserts the rounds `which` names, passing over an id
    // that exists already; it answers the ids it inserted. Its parameters are
    // the arrays k_insert_at_once starts with.
    static Statement insert_statement(const std::vector<RoundWrite>& writes, const std::vector<std::size_t>& which)
    {
        std::vector<std::optional<std::string>> id, user, at, raw, final_text, words, speech, app;
        for (auto i : which) {
            const auto& r = writes[i].round;
            id.emplace_back(r.id);
            user.emplace_back(r.user_id);
            at.emplace_back(std::to_string(r.created_at_ms));
            raw.push_back(r.raw_transcript);
            final_text.push_back(r.final_text);
            words.emplace_back(std::to_string(r.word_count));
            speech.push_back(r.speech_ms ? std::optional<std::string>(std::to_string(*r.speech_ms)) : std::nullopt);
            app.push_back(r.app);
        }
        return Statement{
            std::string("INSERT INTO public.dictation_events"
                        " (id, user_id, created_at, raw_transcript, final_text, word_count, speech_ms, app)"
                        " SELECT r.id, r.user_id, " VOXLET_MS_TO_TS(
                            "r.at") ", r.raw, r.final, r.words, r.speech, r.app"
                                    " FROM unnest($1::uuid[], $2::uuid[], $3::bigint[], "
                                    "$4::text[], $5::text[], $6::integer[], $7::bigint[],"
                                    " $8::text[])"
                                    " AS r (id, user_id, at, raw, final, words, speech, app)")
                + " ON CONFLICT (id) DO NOTHING RETURNING id::text",
            {Param::of(pg_array(id)), Param::of(pg_array(user)), Param::of(pg_array(at)), Param::of(pg_array(raw)),
                Param::of(pg_array(final_text)), Param::of(pg_array(words)), Param::of(pg_array(speech)),
                Param::of(pg_array(app))}};
    }

    // Inserts the rounds `which` names in one statement; answers the ids that
    // were new (the others already existed).
    static StoreResult<std::set<std::string>> insert_new(
        PGconn* conn, const std::vector<RoundWrite>& writes, const std::vector<std::size_t>& which)
    {
        std::set<std::string> inserted;
        if (which.empty())
            return inserted;
        const auto statement = insert_statement(writes, which);
        auto rows = run(conn, statement.sql.c_str(), statement.params);
        if (!rows)
            return std::unexpected(rows.error());
        for (int i = 0; i < rows->size(); ++i)
            inserted.insert(rows->text(i, 0));
        return inserted;
    }

    // One round whose id may exist already: a retry replaces its texts, a resend
    // keeps them, another user's id is refused.
    static StoreResult<RoundWriteOutcome> write_one(PGconn* conn, const RoundWrite& w)
    {
        const auto& round = w.round;
        auto rows = run(conn,
            "INSERT INTO public.dictation_events AS d"
            " (id, user_id, created_at, raw_transcript, final_text, word_count, speech_ms, app)"
            " VALUES ($1::uuid, $2::uuid, " VOXLET_MS_TO_TS(
                "$3") ", $4, $5, $6::integer, $7::bigint, $9)"
                      " ON CONFLICT (id) DO UPDATE SET raw_transcript = excluded.raw_transcript,"
                      " final_text = excluded.final_text, word_count = excluded.word_count,"
                      " speech_ms = COALESCE(excluded.speech_ms, d.speech_ms), app = COALESCE(excluded.app, d.app)"
                      " WHERE d.user_id = excluded.user_id AND $8::boolean RETURNING 1",
            {Param::of(round.id), Param::of(round.user_id), Param::of(round.created_at_ms),
                Param::of(round.raw_transcript), Param::of(round.final_text), Param::of(round.word_count),
                Param::of(round.speech_ms), Param::of(w.mode == RoundWriteMode::Replace), Param::of(round.app)});
        if (!rows)
            return std::unexpected(rows.error());
        if (rows->size() > 0)
            return RoundWriteOutcome::Stored;
        auto kept = owner_of(conn, round.id);
        if (!kept)
            return std::unexpected(kept.error());
        return *kept == round.user_id ? RoundWriteOutcome::Stored : RoundWriteOutcome::Taken;
    }

    // A round that would pass the quota: a resend of one already kept is not new text.
    static StoreResult<RoundWriteOutcome> over_quota(PGconn* conn, const RoundWrite& w)
    {
        auto kept = owner_of(conn, w.round.id);
        if (!kept)
            return std::unexpected(kept.error());
        if (*kept && *kept != w.round.user_id)
            return RoundWriteOutcome::Taken;
        if (*kept && w.mode == RoundWriteMode::KeepExisting)
            return RoundWriteOutcome::Stored;
        return RoundWriteOutcome::OverQuota;
    }

    // The user who owns a round id, or none.
    static StoreResult<std::optional<std::string>> owner_of(PGconn* conn, const std::string& round_id)
    {
        auto rows =
            run(conn, "SELECT user_id::text FROM public.dictation_events WHERE id = $1::uuid", {Param::of(round_id)});
        if (!rows)
            return std::unexpected(rows.error());
        if (rows->size() == 0)
            return std::optional<std::string>{};
        return std::optional<std::string>{rows->text(0, 0)};
    }

    StoreResult<std::vector<ClipRecord>> clips_where(const std::string& where, const std::vector<Param>& params)
    {
        std::vector<ClipRecord> out;
        auto rows = read("SELECT id::text, user_id::text, round_id::text, " VOXLET_TS_TO_MS(
                             "created_at") ","
                                           " raw_transcript, final_text, language, total_ms, stt_path, size_bytes"
                                           " FROM public.round_clips"
                + where,
            params);
        if (!rows)
            return std::unexpected(rows.error());
        for (int i = 0; i < rows->size(); ++i) {
            ClipRecord c;
            c.id = rows->text(i, 0);
            c.user_id = rows->text(i, 1);
            c.round_id = rows->opt_text(i, 2);
            c.created_at_ms = rows->integer(i, 3);
            c.raw_transcript = rows->opt_text(i, 4);
            c.final_text = rows->text(i, 5);
            c.language = rows->text(i, 6);
            c.total_ms = rows->integer(i, 7);
            c.stt_path = rows->text(i, 8);
            c.size_bytes = rows->integer(i, 9);
            out.push_back(std::move(c));
        }
        return out;
    }

    // Hands out an idle connection, opens a new one while there is room, or waits. With 8 open and
    // all of them borrowed, a ninth caller sleeps until release() or forget_one() wakes it; the
    // wait has no time limit. Whoever gets a connection has to give it back through release().
    StoreResult<Conn> acquire()
    {
        std::unique_lock lock(m_mutex);
        m_available.wait(lock, [&] { return !m_idle.empty() || m_open < k_max_connections; });
        if (!m_idle.empty()) {
            Conn conn = std::move(m_idle.back());
            m_idle.pop_back();
            lock.unlock();
            // PQstatus only reports what libpq already knows and sends nothing. A connection the
            // server has since dropped can still look fine here, and the break then shows up in
            // run().
            if (PQstatus(conn.get()) == CONNECTION_OK)
                return conn;
            // Reconnecting blocks on the network, so it happens after the unlock, while other
            // threads go on using the pool.
            PQreset(conn.get());
            if (PQstatus(conn.get()) == CONNECTION_OK)
                return conn;
            auto error = connection_error(conn.get(), "lost the PostgreSQL connection");
            forget_one();
            return std::unexpected(error);
        }
        // The slot is taken before the lock is dropped. Otherwise several threads could see room
        // for the same last connection and together exceed the limit.
        ++m_open;
        lock.unlock();
        auto conn = connect(m_url);
        // The reserved slot must be given up, or each failed attempt would shrink the pool for
        // good until every caller waited forever.
        if (!conn)
            forget_one();
        return conn;
    }

    void release(Conn conn)
    {
        {
            std::lock_guard lock(m_mutex);
            m_idle.push_back(std::move(conn));
        }
        m_available.notify_one();
    }

    // Gives up the slot of a connection that could not be opened or repaired. The notification
    // matters as much as the count: a waiting thread may now open a connection of its own.
    void forget_one()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_open;
        }
        m_available.notify_one();
    }

    std::string m_url;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<Conn> m_idle;
    std::size_t m_open = 0;
};

}  // namespace

// Connects and checks the schema before a store exists, so a wrong URL or a missing migration is
// reported at start-up and not on the first request. On failure the connection closes with its
// owner. Connections the pool opens later are not checked again.
StoreResult<std::unique_ptr<Store>> make_postgres_store(const std::string& url)
{
    auto conn = connect(url);
    if (!conn)
        return std::unexpected(conn.error());
    if (auto checked = check_schema(conn->get()); !checked)
        return std::unexpected(checked.error());
    return std::make_unique<PostgresStore>(url, std::move(*conn));
}

}  // namespace voxlet::service
