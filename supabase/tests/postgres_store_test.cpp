// What the service's PostgreSQL storage must do beyond the shared storage cases:
// refuse to start with a clear message, write rows the console can read through
// row-level security, and keep working across restarts. run.sh builds this
// against a private server and passes the addresses in the environment.
#include "storage/postgres_store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

namespace voxlet::service {
namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string random_uuid()
{
    static std::mt19937_64 rng(std::random_device{}());
    char buf[40];
    auto a = rng(), b = rng();
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(a >> 32),
        static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
        static_cast<unsigned>((b >> 48) & 0xfff), static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return buf;
}

// A port that refuses connections: bound, never listened on, and kept for the rest of the
// process, so nothing else can start listening on it meanwhile.
int closed_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);  // fd stays open on purpose
}

std::unique_ptr<Store> open_or_fail()
{
    auto store = make_postgres_store(env("VOXLET_TEST_DATABASE_URL"));
    EXPECT_TRUE(store) << (store ? "" : store.error().message);
    return store ? std::move(*store) : nullptr;
}

// Runs one query the way the console's REST requests do: the gateway's login,
// switched to the signed-in user's role and claims. Answers the first column of
// each row.
std::vector<std::string> query_as_user(const std::string& user, const std::string& sql)
{
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
        PQconnectdb(env("VOXLET_TEST_AUTHENTICATOR_URL").c_str()), &PQfinish);
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    std::string claims = "{\"sub\":\"" + user + "\",\"role\":\"authenticated\"}";
    const char* params[] = {claims.c_str()};
    PQclear(PQexec(conn.get(), "begin; set local role authenticated"));
    PQclear(PQexecParams(
        conn.get(), "select set_config('request.jwt.claims', $1, true)", 1, nullptr, params, nullptr, nullptr, 0));
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
    EXPECT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(result.get());
    std::vector<std::string> out;
    for (int i = 0; i < PQntuples(result.get()); ++i)
        out.emplace_back(PQgetvalue(result.get(), i, 0));
    return out;
}

TEST(PostgresStartup, RefusesWithAClearMessage)
{
    const std::string secret = "not-the-password-7Qx";
    struct Case {
        std::string name;
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing listens",
            "postgresql://voxlet_service:" + secret + "@127.0.0.1:" + std::to_string(closed_port())
                + "/voxlet?connect_timeout=3",
            "cannot connect to PostgreSQL"},
        {"wrong password", "postgresql://voxlet_service:" + secret + "@" + env("VOXLET_TEST_HOST_PORT") + "/voxlet",
            "cannot connect to PostgreSQL"},
        {"schema missing", env("VOXLET_TEST_EMPTY_DATABASE_URL"), "apply the migrations"},
        {"login held back by row-level security", env("VOXLET_TEST_RLS_LOGIN_URL"), "row-level security"},
    };
    for (const auto& c : cases) {
        auto store = make_postgres_store(c.url);
        ASSERT_FALSE(store) << c.name;
        EXPECT_NE(store.error().message.find(c.expected), std::string::npos) << c.name << ": " << store.error().message;
        EXPECT_EQ(store.error().message.find(secret), std::string::npos) << c.name << " leaks the password";
    }
}

TEST(PostgresStore, RoundsAreTheRowsTheConsoleReads)
{
    auto store = open_or_fail();
    ASSERT_TRUE(store);
    auto owner = random_uuid(), other = random_uuid();
    const std::int64_t at = 1'781'000'000'123;  // a time with milliseconds
    auto id = store->add_round(NewRound{owner, at, "its a test", "It's a test; 'quoted' — ünïcode.", 5, 2000, {}});
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_TRUE(store->add_round(NewRound{owner, at - 5000, std::nullopt, std::nullopt, 4, 1000, {}}));

    // The console's history read: its columns, newest first, only the caller's rows.
    auto history = query_as_user(owner,
        "select id || '|' || floor(extract(epoch from created_at) * 1000)::bigint || '|' || coalesce(raw_transcript, "
        "'')"
        " || '|' || coalesce(final_text, '') from public.dictation_events order by created_at desc limit 50");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], *id + "|" + std::to_string(at) + "|its a test|It's a test; 'quoted' — ünïcode.");
    EXPECT_TRUE(query_as_user(other, "select id from public.dictation_events").empty());

    // Rounds without content still count in the caller's statistics.
    EXPECT_EQ(query_as_user(owner, "select total_words from public.dictation_stats()"), std::vector<std::string>{"9"});
}

TEST(PostgresStore, NonUuidUserIsAClearErrorForWritesAndEmptyForReads)
{
    auto store = open_or_fail();
    ASSERT_TRUE(store);
    auto added = store->add_round(NewRound{"local", 1, "a", "A.", 1, std::nullopt, {}});
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message.find("uuid"), std::string::npos) << added.error().message;
    auto listed = store->list_rounds("local", 10);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
}

// The server restarts under a running service, and the service itself restarts:
// nothing stored is lost, and reads carry on without an error.
TEST(PostgresStore, SurvivesRestarts)
{
    const auto restart = env("VOXLET_TEST_RESTART_COMMAND");
    if (restart.empty())
        GTEST_SKIP() << "VOXLET_TEST_RESTART_COMMAND is not set";
    auto user = random_uuid();
    auto store = open_or_fail();
    ASSERT_TRUE(store);
    auto id = store->add_round(NewRound{user, 42'000, "keep me", "Keep me.", 2, 900, {}});
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_TRUE(store->add_clip(
        NewClip{user, *id, 42'100, "keep me", "Keep me.", "en", 300, "batch", std::string("RIFF\0\0\0\0WAVE", 12)}));

    ASSERT_EQ(std::system(restart.c_str()), 0) << restart;

    auto found = store->round_by_id(user, *id);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->id, *id);
    EXPECT_TRUE(store->add_round(NewRound{user, 43'000, "after", "After.", 1, 500, {}}));

    store.reset();
    auto reopened = open_or_fail();
    ASSERT_TRUE(reopened);
    auto rounds = reopened->list_rounds(user, 10);
    ASSERT_TRUE(rounds);
    EXPECT_EQ(rounds->size(), 2u);
    auto clip = reopened->clip_of_round(user, *id);
    ASSERT_TRUE(clip && clip->has_value());
    EXPECT_EQ((*clip)->round_id, *id);
    EXPECT_EQ((*clip)->size_bytes, 12);
}

}  // namespace
}  // namespace voxlet::service
