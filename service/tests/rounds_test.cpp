// Rounds by their id over real HTTP on the local service (SQLite): the id a
// clean-up answers with names the round for every later request, a caller
// without one is matched only within a few seconds and never by a guess, and a
// round the service acknowledged is in the database, even after SIGKILL or on
// a full disk.
#include "audio/wav.h"
#include "core/rounds.h"
#include "service_process.h"
#include "storage/sqlite_store.h"

#include <sys/mount.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace voxlet::test {
namespace {

using nlohmann::json;

constexpr std::int64_t k_day_ms = 86'400'000;
// Separates the text from the JSON report at the end of a clean-up's answer when `reportStored`
// was asked for.
constexpr char k_report_mark = '\x1e';

// Makes the same bytes on each call, so a recording fetched back can be compared whole. The
// samples climb by 37 and wrap at 2000 (0, 37, ... 1998, 35); the default 4000 last a quarter of a
// second at 16000 Hz.
std::string tone_wav(std::size_t samples = 4000)
{
    std::vector<std::int16_t> pcm(samples);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>((i * 37) % 2000);
    return service::encode_wav(pcm, 16000);
}

// A clean-up's answer split into its text and its report on storage, if any.
struct CleanAnswer {
    int status = 0;
    std::string round_id;
    std::string text;
    // Empty when the answer holds no mark. A mark followed by something that is not JSON gives a
    // discarded value instead, which equals none of the reports the tests expect.
    std::optional<json> report;
};

CleanAnswer split(const RawResponse& r)
{
    CleanAnswer a{r.status, "", r.body(), std::nullopt};
    if (auto it = r.headers.find("x-voxlet-round"); it != r.headers.end())
        a.round_id = it->second;
    if (auto mark = a.text.find(k_report_mark); mark != std::string::npos) {
        // The report has to be read before resize() cuts it off, because both work on the same
        // string.
        a.report = json::parse(a.text.substr(mark + 1), nullptr, false);
        a.text.resize(mark);
    }
    return a;
}

// All tests here share one service and one data folder, so none may rely on what another stored:
// SetUp() empties the history before each.
class LocalRounds : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_data = make_temp_dir("rounds-data");
        s_service = ServiceProcess::start({"--data-dir", s_data.string(), "--stt-engine", "openai"},
            {{"VOXLET_STT_URL", "http://127.0.0.1:" + std::to_string(refused_port()) + "/v1"}});
    }
    static void TearDownTestSuite()
    {
        // The service has to stop before its folder goes, since it keeps its database there.
        s_service.reset();
        std::filesystem::remove_all(s_data);
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_service) << "the service did not start";
        // The explicit std::string() picks the overload that sends the body as it is; a plain ""
        // would convert to a string and to JSON equally well and not compile.
        ASSERT_EQ(post("/api/delete-my-data", std::string()).status, 200);
    }

    static RawResponse post(const std::string& path, const std::string& body)
    {
        return raw_exchange(s_service->port(), json_post(path, body));
    }
    static RawResponse post(const std::string& path, const json& body) { return post(path, body.dump()); }
    static CleanAnswer clean(json body) { return split(post("/api/clean", body)); }
    // Rounds come newest first, which is why tests can address them by index. The query goes into
    // the request line as given, so it must bring its own question mark.
    static json history(const std::string& query = "")
    {
        auto r = raw_exchange(
            s_service->port(), "GET /api/rounds" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(r.status, 200) << r.body();
        return json::parse(r.body(), nullptr, false);
    }
    // The fields come by value because the recording is added to them; callers pass just what
    // names the round.
    static httplib::Result upload(const std::string& wav, httplib::MultipartFormDataItems fields)
    {
        httplib::Client c("127.0.0.1", s_service->port());
        fields.push_back({"audio", wav, "round.wav", "audio/wav"});
        return c.Post("/api/round-audio", fields);
    }
    // Any failure gives an empty string, so comparing with "" is how a test checks that a
    // recording is gone. The address must begin with the service's base URL, which is cut off by
    // length without a check.
    static std::string fetch(const std::string& url)
    {
        httplib::Client c("127.0.0.1", s_service->port());
        auto r = c.Get(url.substr(s_service->base_url().size()));
        return r && r->status == 200 ? r->body : std::string();
    }

    static inline std::unique_ptr<ServiceProcess> s_service;
    static inline std::filesystem::path s_data;
};

TEST_F(LocalRounds, CleanUpNamesItsRoundAndSaysItIsStored)
{
    // The id arrives in a header, ahead of the text, while the report on storage follows the text
    // in the body.
    auto a = clean({{"transcript", "ship it friday"}, {"speechMs", 900}, {"reportStored", true}});
    ASSERT_EQ(a.status, 200);
    EXPECT_TRUE(service::is_round_id(a.round_id)) << a.round_id;
    EXPECT_EQ(a.text, "Ship it friday.");
    ASSERT_TRUE(a.report);
    EXPECT_EQ(*a.report, (json{{"stored", true}}));

    // Without the report the stream is the text alone; every clean-up has an id of its own.
    auto plain = clean({{"transcript", "second note"}});
    EXPECT_EQ(plain.text, "Second note.");
    EXPECT_FALSE(plain.report);
    EXPECT_TRUE(service::is_round_id(plain.round_id));
    EXPECT_NE(plain.round_id, a.round_id);

    // The id and time the console gives are the round's.
    const auto id = service::mint_round_id();
    const std::int64_t at = 1'790'000'000'123;
    auto given = clean({{"transcript", "given id"}, {"roundId", id}, {"at", at}});
    EXPECT_EQ(given.round_id, id);
    auto rounds = history()["rounds"];
    ASSERT_EQ(rounds.size(), 3u);
    // Newest first: the given time lies before the other two.
    EXPECT_EQ(
        rounds[2], (json{{"roundId", id}, {"at", at}, {"raw", "given id"}, {"final", "Given id."}, {"wordCount", 2}}));

    // Each case has one wrong field beside a good transcript. The answer must be 400 and name that
    // field, and the history count after the loop shows that none of them stored a round.
    struct Bad {
        const char* name;
        json body;
        const char* error_part;
    } bad[] = {
        {"malformed id", {{"transcript", "x"}, {"roundId", "round-1"}}, "`roundId`"},
        {"upper-case id", {{"transcript", "x"}, {"roundId", "0B6F3C1E-5A4D-4C2B-9E8F-7A6B5C4D3E2F"}}, "`roundId`"},
        {"id not a string", {{"transcript", "x"}, {"roundId", 7}}, "`roundId`"},
        {"time not a number", {{"transcript", "x"}, {"at", "now"}}, "`at`"},
        {"report not a flag", {{"transcript", "x"}, {"reportStored", "yes"}}, "`reportStored`"},
    };
    for (const auto& b : bad) {
        auto r = post("/api/clean", b.body);
        EXPECT_EQ(r.status, 400) << b.name;
        EXPECT_NE(r.body().find(b.error_part), std::string::npos) << b.name << ": " << r.body();
    }
    EXPECT_EQ(history()["rounds"].size(), 3u);
}

// The history's retry cleans the round's transcript again under its id: the
// round takes the new text and keeps its time and recording.
TEST_F(LocalRounds, EveryRouteActsOnTheRoundItsIdNames)
{
    const auto id = service::mint_round_id();
    // A minute in the past makes this round older than `other`, stored next with the current time.
    // The history therefore lists it second, at index 1, for the rest of the test.
    const std::int64_t at = service::now_ms() - 60'000;
    ASSERT_EQ(
        clean({{"transcript", "call bob now"}, {"roundId", id}, {"at", at}, {"speechMs", 700}}).text, "Call bob now.");
    // Same transcript, different round: whatever matched by text instead of by id could hit this
    // one.
    const auto other = clean({{"transcript", "call bob now"}, {"speechMs", 500}}).round_id;
    const auto wav = tone_wav();
    auto up = upload(wav,
        {{"roundId", id, "", ""}, {"raw", "call bob now", "", ""}, {"final", "Call bob now.", "", ""},
            {"totalMs", "250", "", ""}});
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    EXPECT_EQ(json::parse(up->body)["stored"], true);

    // The retry sends neither `at` nor `speechMs`, so the time and the 700 ms expected below can
    // come from the first clean-up alone. The vocabulary turns "bob" into "Bob", which shows that
    // the new text was stored.
    auto retry =
        clean({{"transcript", "call bob now"}, {"vocabulary", {"Bob"}}, {"roundId", id}, {"reportStored", true}});
    EXPECT_EQ(retry.text, "Call Bob now.");
    EXPECT_EQ(retry.round_id, id);
    EXPECT_EQ(retry.report, (json{{"stored", true}}));
    auto rounds = history()["rounds"];
    ASSERT_EQ(rounds.size(), 2u);  // the retry made no round of its own
    EXPECT_EQ(rounds[1],
        (json{{"roundId", id}, {"at", at}, {"raw", "call bob now"}, {"final", "Call Bob now."}, {"speechMs", 700},
            {"wordCount", 3}}));

    auto extract = post("/api/extract-audio", json{{"roundId", id}});
    ASSERT_EQ(extract.status, 200) << extract.body();
    const auto url = json::parse(extract.body())["url"].get<std::string>();
    EXPECT_EQ(fetch(url), wav);
    // Named by its time and its new text instead, the retried round still has its recording.
    auto by_time = post("/api/extract-audio", json{{"at", at + 1000}, {"final", "Call Bob now."}});
    ASSERT_EQ(by_time.status, 200) << by_time.body();
    EXPECT_EQ(fetch(json::parse(by_time.body())["url"].get<std::string>()), wav);
    // A round that exists without a recording is also 404, but with a message of its own, unlike
    // the "No such round." of an unknown id.
    auto none = post("/api/extract-audio", json{{"roundId", other}});
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(json::parse(none.body()), (json{{"error", "No audio stored for this round."}}));

    auto corrected = post("/api/correct-round", json{{"roundId", id}, {"corrected", "Call Bob right now."}});
    ASSERT_EQ(corrected.status, 200) << corrected.body();
    EXPECT_EQ(history()["rounds"][1]["corrected"], "Call Bob right now.");

    auto deleted = post("/api/delete-round", json{{"roundId", id}});
    ASSERT_EQ(deleted.status, 200) << deleted.body();
    rounds = history()["rounds"];
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0]["roundId"], other);
    EXPECT_EQ(fetch(url), "");  // the recording went with it
    EXPECT_EQ(post("/api/delete-round", json{{"roundId", id}}).status, 404);

    // The database holds nothing more of it: text, recording and correction are gone.
    auto store = service::make_sqlite_store(s_data / "voxlet.db");
    ASSERT_TRUE(store) << store.error().message;
    // An error from the store must not pass for "nothing there": value_or() turns it into a record
    // here and into -1 in the two counts below, and each of these fails the check.
    EXPECT_FALSE((*store)->round_by_id("local", id).value_or(service::RoundRecord{}).has_value());
    EXPECT_EQ((*store)->count_corrections("local").value_or(-1), 0);
    EXPECT_EQ((*store)->clip_bytes("local").value_or(-1), 0);
}

TEST_F(LocalRounds, UnknownOrMalformedIdsAnswer404AndChangeNothing)
{
    auto kept = clean({{"transcript", "keep this"}, {"speechMs", 300}});
    const std::string unknown = service::mint_round_id();
    // One well-formed id nobody has, a number, a piece of SQL and an empty string. In a JSON body
    // all four get the same 404, with nothing to tell a malformed id from an unknown one.
    for (const std::string& id :
        {unknown, std::string("42"), std::string("'; DELETE FROM dictation_events; --"), std::string("")}) {
        for (const auto& [path, body] : std::vector<std::pair<std::string, json>>{
                 {"/api/delete-round", {{"roundId", id}}},
                 {"/api/extract-audio", {{"roundId", id}}},
                 {"/api/correct-round", {{"roundId", id}, {"corrected", "Hijacked."}}},
                 // The time and text of a real round do not stand in for a wrong id.
                 {"/api/delete-round", {{"roundId", id}, {"at", service::now_ms()}, {"final", "Keep this."}}},
             }) {
            auto r = post(path, body);
            EXPECT_EQ(r.status, 404) << path << " " << id;
            EXPECT_EQ(json::parse(r.body(), nullptr, false), (json{{"error", "No such round."}})) << path << " " << id;
        }
        auto up = upload(
            tone_wav(), {{"roundId", id, "", ""}, {"raw", "keep this", "", ""}, {"final", "Keep this.", "", ""}});
        ASSERT_TRUE(up);
        // An empty roundId field is the same as none: the recording is matched to "keep this".
        EXPECT_EQ(up->status, id.empty() ? 200 : 404) << id << ": " << up->body;
    }
    // After all those attempts the one round is still there with its text, and no correction has
    // stuck to it.
    auto rounds = history()["rounds"];
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0]["roundId"], kept.round_id);
    EXPECT_EQ(rounds[0]["final"], "Keep this.");
    EXPECT_FALSE(rounds[0].contains("corrected"));
}

// Without an id a round answers to its time and final text only within a few
// seconds; two that fit are refused rather than one guessed.
TEST_F(LocalRounds, TimeAndTextMatchOnlyNearbyAndNeverAmbiguously)
{
    const std::int64_t t = service::now_ms() - 10 * 60'000;
    // Two rounds with the same final text, "Ok.", a minute apart, so that time alone can tell them
    // from each other.
    const auto first = clean({{"transcript", "ok"}, {"at", t}}).round_id;
    const auto later = clean({{"transcript", "ok"}, {"at", t + 60'000}}).round_id;

    // A day either way is plainly too far. 30 seconds after t lies exactly between the two rounds,
    // too far from each, so it must give 404 and not the nearer or the first one found.
    for (std::int64_t off : {k_day_ms, -k_day_ms, std::int64_t{30'000}}) {
        auto r = post("/api/delete-round", json{{"at", t + off}, {"final", "Ok."}});
        EXPECT_EQ(r.status, 404) << off;
        EXPECT_EQ(json::parse(r.body()), (json{{"error", "No such round."}}));
    }
    EXPECT_EQ(history()["rounds"].size(), 2u);
    // 3 seconds from the first round and 57 from the later one: one match, and the first is
    // deleted.
    ASSERT_EQ(post("/api/delete-round", json{{"at", t + 3'000}, {"final", "Ok."}}).status, 200);
    auto rounds = history()["rounds"];
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0]["roundId"], later);
    EXPECT_NE(rounds[0]["roundId"], first);

    // These two lie 2 seconds apart, and the requests below name the second in the middle, 1
    // second from each. Both fit, so all three routes must answer 409.
    clean({{"transcript", "same"}, {"at", t}});
    clean({{"transcript", "same"}, {"at", t + 2'000}});
    const json ambiguous = {{"error", "More than one round matches; send its roundId."}};
    for (const auto& [path, body] : std::vector<std::pair<std::string, json>>{
             {"/api/delete-round", {{"at", t + 1'000}, {"final", "Same."}}},
             {"/api/correct-round", {{"at", t + 1'000}, {"final", "Same."}, {"corrected", "Sane."}}},
         }) {
        auto r = post(path, body);
        EXPECT_EQ(r.status, 409) << path;
        EXPECT_EQ(json::parse(r.body(), nullptr, false), ambiguous) << path;
    }
    auto up = upload(
        tone_wav(), {{"at", std::to_string(t + 1'000), "", ""}, {"raw", "same", "", ""}, {"final", "Same.", "", ""}});
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 409) << up->body;
    rounds = history()["rounds"];
    // `later` and the two "Same." rounds: the refused delete took none of them.
    ASSERT_EQ(rounds.size(), 3u);
    for (const auto& r : rounds)
        EXPECT_FALSE(r.contains("corrected"));
}

TEST_F(LocalRounds, StoreRoundIsIdempotentAndHistoryIsBounded)
{
    const auto id = service::mint_round_id();
    const json round = {{"roundId", id}, {"at", 1'790'000'000'000}, {"raw", "kept offline"}, {"final", "Kept offline."},
        {"speechMs", 400}};
    auto r = post("/api/store-round", round);
    ASSERT_EQ(r.status, 200) << r.body();
    EXPECT_EQ(json::parse(r.body()), (json{{"stored", true}, {"roundId", id}}));
    // Same id, different text: the resend is answered like the first, but the stored text stays. A
    // console that never saw its answer can therefore send a round again without harm.
    auto again = round;
    again["final"] = "Changed on the way.";
    r = post("/api/store-round", again);
    ASSERT_EQ(r.status, 200) << r.body();
    auto rounds = history()["rounds"];
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0]["final"], "Kept offline.");

    // Unlike a clean-up, this route makes up nothing: the id, the time and the final text each
    // have to be sent.
    for (const auto& [name, body] : std::vector<std::pair<std::string, json>>{
             {"no id", {{"at", 1}, {"final", "A."}}},
             {"malformed id", {{"roundId", "x"}, {"at", 1}, {"final", "A."}}},
             {"no time", {{"roundId", id}, {"final", "A."}}},
             {"no final", {{"roundId", id}, {"at", 1}}},
         }) {
        EXPECT_EQ(post("/api/store-round", body).status, 400) << name;
    }

    for (int i = 0; i < 3; ++i)
        clean({{"transcript", "note " + std::to_string(i)}});
    // The one stored round plus three clean-ups, which each get a fresh id.
    EXPECT_EQ(history()["rounds"].size(), 4u);
    EXPECT_EQ(history("?limit=2")["rounds"].size(), 2u);
    EXPECT_EQ(history("?limit=999")["rounds"].size(), 4u);  // at most 200, never an error
    // A limit too large is cut down, but zero, a negative number or something that is no number is
    // an error.
    for (const char* q : {"?limit=0", "?limit=abc", "?limit=-3"}) {
        auto bad = raw_exchange(s_service->port(),
            std::string("GET /api/rounds") + q + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(bad.status, 400) << q;
    }
}

// SIGKILL in the middle of a burst of clean-ups: every round whose answer
// arrived whole is in the database afterwards.
TEST(RoundDurability, EveryAcknowledgedRoundSurvivesSigkill)
{
    constexpr int k_trials = 3;
    constexpr int k_clients = 6;
    constexpr std::size_t k_acknowledged_before_kill = 300;
    for (int trial = 0; trial < k_trials; ++trial) {
        auto data = make_temp_dir("sigkill");
        auto service = ServiceProcess::start({"--data-dir", data.string(), "--stt-engine", "openai"}, {});
        ASSERT_TRUE(service);
        std::mutex mutex;
        std::condition_variable enough;
        // Ids whose answer arrived whole and said `stored`. The client threads fill it, so it is
        // read under `mutex` until they have been joined.
        std::set<std::string> acknowledged;
        std::atomic<bool> stop = false;
        std::vector<std::thread> clients;
        for (int c = 0; c < k_clients; ++c)
            clients.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", service->port());
                client.set_keep_alive(true);
                for (int i = 0; !stop; ++i) {
                    // The client picks the id, so it knows what to look for in the database
                    // without having to read it from the answer.
                    const auto id = service::mint_round_id();
                    auto r = client.Post("/api/clean",
                        json{{"transcript", "burst " + std::to_string(c) + " " + std::to_string(i)}, {"roundId", id},
                            {"reportStored", true}}
                            .dump(),
                        "application/json");
                    if (!r)
                        return;  // the service is gone
                    auto mark = r->body.find(k_report_mark);
                    // Three things make an acknowledgement: status 200, a mark, and a report of
                    // exactly `stored: true`. An answer that lacks one is passed over and not
                    // counted as a failure, since nothing was promised.
                    if (r->status != 200 || mark == std::string::npos
                        || json::parse(r->body.substr(mark + 1), nullptr, false) != json{{"stored", true}})
                        continue;
                    std::lock_guard lock(mutex);
                    acknowledged.insert(id);
                    if (acknowledged.size() >= k_acknowledged_before_kill)
                        enough.notify_all();
                }
            });
        {
            std::unique_lock lock(mutex);
            // The condition is checked before waiting as well, so a notify that came before this
            // point is not missed.
            ASSERT_TRUE(enough.wait_for(
                lock, std::chrono::seconds(60), [&] { return acknowledged.size() >= k_acknowledged_before_kill; }))
                << "only " << acknowledged.size() << " clean-ups were answered";
        }
        // The kill comes before `stop` is set, so that it hits while the clients are still
        // sending. The other way round they might have finished, and no write would be under way.
        service->kill_now();
        stop = true;
        // After the joins no thread touches `acknowledged` any more, and the checks below can read
        // it without the lock.
        for (auto& t : clients)
            t.join();

        auto store = service::make_sqlite_store(data / "voxlet.db");
        ASSERT_TRUE(store) << store.error().message;
        // The limit is far above what a trial stores, so no round can seem lost because the list
        // was cut short.
        auto rounds = (*store)->list_rounds("local", 1'000'000);
        ASSERT_TRUE(rounds) << rounds.error().message;
        std::set<std::string> kept;
        for (const auto& r : *rounds)
            kept.insert(r.id);
        std::size_t missing = 0;
        // Adds 1 for each acknowledged id the database lacks. The reverse is allowed: a round may
        // be stored although its answer never reached the client.
        for (const auto& id : acknowledged)
            missing += kept.count(id) == 0;
        EXPECT_EQ(missing, 0u) << "trial " << trial << ": " << missing << " of " << acknowledged.size()
                               << " acknowledged rounds are missing";
        std::filesystem::remove_all(data);
    }
}

// Two instances on one database: the round a clean-up on one acknowledged is
// there for the other the moment the answer has arrived.
TEST(RoundDurability, AnotherInstanceSeesTheRoundRightAfterItsAnswer)
{
    auto data = make_temp_dir("two-instances");
    auto a = ServiceProcess::start({"--data-dir", data.string(), "--stt-engine", "openai"}, {});
    auto b = ServiceProcess::start({"--data-dir", data.string(), "--stt-engine", "openai"}, {});
    ASSERT_TRUE(a && b);
    httplib::Client ca("127.0.0.1", a->port()), cb("127.0.0.1", b->port());
    ca.set_keep_alive(true);
    cb.set_keep_alive(true);
    const auto wav = tone_wav();
    // Twenty rounds, each written through one instance and used at once through the other, give a
    // delay between the two many chances to show.
    for (int i = 0; i < 20; ++i) {
        const auto id = service::mint_round_id();
        const auto transcript = "round " + std::to_string(i);
        auto cleaned =
            ca.Post("/api/clean", json{{"transcript", transcript}, {"roundId", id}}.dump(), "application/json");
        ASSERT_TRUE(cleaned && cleaned->status == 200);
        // No report was asked for, so the clean-up's body is the text alone and can be sent on as
        // `final`. The upload goes to the second instance without any pause: a 404 would mean it
        // does not see the round yet.
        auto up = cb.Post("/api/round-audio",
            httplib::MultipartFormDataItems{{"audio", wav, "round.wav", "audio/wav"}, {"roundId", id, "", ""},
                {"raw", transcript, "", ""}, {"final", cleaned->body, "", ""}});
        ASSERT_TRUE(up);
        EXPECT_EQ(up->status, 200) << i << ": " << up->body;
        EXPECT_EQ(json::parse(up->body)["stored"], true) << i;
        auto deleted = cb.Post("/api/delete-round", json{{"roundId", id}}.dump(), "application/json");
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->status, 200) << i << ": " << deleted->body;
    }
    // Both instances must be gone before the folder they share is removed.
    a.reset();
    b.reset();
    std::filesystem::remove_all(data);
}

// Stored text counts against the quota: past it the clean-up still gives its
// text, says why it was not stored, and a resend is refused.
TEST(RoundQuota, TextPastTheQuotaIsDeliveredButNotStored)
{
    auto service = ServiceProcess::start({"--stt-engine", "openai", "--user-quota-bytes", "100"}, {});
    ASSERT_TRUE(service);
    auto post = [&](const std::string& path, const json& body) {
        return raw_exchange(service->port(), json_post(path, body.dump()));
    };
    // Raw text plus final text, which has one more byte for its period, make 39. Two rounds take
    // 78 of the 100 bytes; a third would need 117.
    const std::string words = "twenty letters here";  // 19 + 20 bytes stored per round
    for (int i = 0; i < 2; ++i) {
        auto a = split(post("/api/clean", {{"transcript", words}, {"reportStored", true}}));
        EXPECT_EQ(a.report, (json{{"stored", true}})) << i;
    }
    auto over = split(post("/api/clean", {{"transcript", words}, {"reportStored", true}}));
    EXPECT_EQ(over.text, "Twenty letters here.");
    ASSERT_TRUE(over.report);
    EXPECT_EQ((*over.report)["stored"], false);
    EXPECT_NE((*over.report)["reason"].get<std::string>().find("quota of 100 bytes"), std::string::npos)
        << *over.report;
    // Sends the refused round again under the id its clean-up answered with. Being over the quota
    // is 413 here, where a full disk is 503.
    auto resend = post("/api/store-round",
        {{"roundId", over.round_id}, {"at", service::now_ms()}, {"raw", words}, {"final", over.text}});
    EXPECT_EQ(resend.status, 413) << resend.body();
    EXPECT_NE(resend.body().find("quota"), std::string::npos);
    // Deleting frees the room again.
    ASSERT_EQ(post("/api/delete-my-data", json::object()).status, 200);
    // The same 39 bytes fit now that nothing else counts against the quota.
    EXPECT_EQ(post("/api/store-round",
                  {{"roundId", over.round_id}, {"at", service::now_ms()}, {"raw", words}, {"final", over.text}})
                  .status,
        200);
}

// A folder on a small file system of its own that the test fills up.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_mount = make_temp_dir("full-disk");
        // Without root the mount is not even tried. An empty m_mount tells TearDown() that there
        // is nothing to unmount, which matters because it runs after a skip too.
        if (::geteuid() != 0 || ::mount("tmpfs", m_mount.c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0) {
            std::filesystem::remove_all(m_mount);
            m_mount.clear();
            GTEST_SKIP() << "a small file system cannot be mounted here (needs root and mount rights): "
                         << std::strerror(errno);
        }
    }
    // The unmount has to come before the folder is removed. MNT_DETACH takes the mount out of the
    // tree even if something still has a file open on it.
    void TearDown() override
    {
        if (m_mount.empty())
            return;
        ::umount2(m_mount.c_str(), MNT_DETACH);
        std::filesystem::remove_all(m_mount);
    }

    // Takes every free byte of the file system.
    void fill()
    {
        auto filler = m_mount / "filler";
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        // A failed ASSERT leaves this helper alone; the test that called it carries on.
        ASSERT_GE(fd, 0);
        const std::string block(64 * 1024, 'f');
        std::size_t size = block.size();
        // A write that fits in part counts as a success and is tried again at the same size. Each
        // failure halves the size, from 65536 down to 1, and a failure at 1 makes it 0 and ends
        // the loop with no byte left.
        while (size >= 1)
            if (::write(fd, block.data(), size) < 0)
                size /= 2;  // no room for this much: try less, down to a byte
        ::close(fd);
    }
    void unfill() { std::filesystem::remove(m_mount / "filler"); }

    std::filesystem::path m_mount;
};

TEST_F(FullDisk, TextIsDeliveredNotStoredAndDeletionStillWorks)
{
    auto service = ServiceProcess::start({"--data-dir", (m_mount / "data").string(), "--stt-engine", "openai"}, {});
    ASSERT_TRUE(service);
    auto post = [&](const std::string& path, const json& body) {
        return raw_exchange(service->port(), json_post(path, body.dump()));
    };
    // Has to be stored while there is room: it is the one round the deletion further down can
    // report.
    auto before = split(post("/api/clean", {{"transcript", "before the disk filled"}, {"reportStored", true}}));
    ASSERT_EQ(before.report, (json{{"stored", true}}));

    fill();
    auto a = split(post("/api/clean", {{"transcript", "while the disk is full"}, {"reportStored", true}}));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.text, "While the disk is full.");
    ASSERT_TRUE(a.report);
    EXPECT_EQ((*a.report)["stored"], false);
    EXPECT_NE((*a.report)["reason"].get<std::string>().find("full"), std::string::npos) << *a.report;

    // More failures in a row, so that the log check at the end can tell one line per outage from
    // one per request. A missing report reads as null, which is not false and fails.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(split(post("/api/clean", {{"transcript", "still full"}, {"reportStored", true}}))
                      .report.value_or(json())["stored"],
            false);
    auto resend = post("/api/store-round",
        {{"roundId", a.round_id}, {"at", service::now_ms()}, {"raw", "while the disk is full"},
            {"final", "While the disk is full."}});
    // A full disk may pass, so the answer is 503 with a Retry-After header: the console may send
    // the round again later.
    EXPECT_EQ(resend.status, 503) << resend.body();
    EXPECT_FALSE(resend.headers["retry-after"].empty());

    // Deleting frees space, so it works even now, and says what it could not do.
    auto deleted = post("/api/delete-my-data", json::object());
    ASSERT_EQ(deleted.status, 200) << deleted.body();
    auto counts = json::parse(deleted.body());
    // Just the round from before the disk filled; the ones refused since then left nothing to
    // delete.
    EXPECT_EQ(counts["eventsDeleted"], 1);
    // `unfinished` may be absent, depending on how far the deletion got without free space, but if
    // present it must be a text.
    EXPECT_TRUE(!counts.contains("unfinished") || counts["unfinished"].is_string()) << counts;

    // From here on writes can succeed, and the same resend that got 503 must be taken without a
    // restart of the service.
    unfill();
    EXPECT_EQ(post("/api/store-round",
                  {{"roundId", a.round_id}, {"at", service::now_ms()}, {"raw", "while the disk is full"},
                      {"final", "While the disk is full."}})
                  .status,
        200);
    auto after = split(post("/api/clean", {{"transcript", "after"}, {"reportStored", true}}));
    EXPECT_EQ(after.report, (json{{"stored", true}}));
    // The outage is logged once when it starts and once when it ends, not per request.
    const auto log = service->stderr_text();
    // Counts how often a text occurs in the log, searching on from one character after each hit.
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    // Four clean-ups and one resend met the full disk, yet one line is expected, and one more for
    // the recovery.
    EXPECT_EQ(count("storage unavailable"), 1u) << log;
    EXPECT_EQ(count("storage is available again"), 1u) << log;
}

}  // namespace
}  // namespace voxlet::test
