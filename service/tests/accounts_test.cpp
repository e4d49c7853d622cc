// With Supabase configured: every /api request needs a valid access token and
// acts for its own user only.
#include "audio/wav.h"
#include "core/rounds.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <jwt.h>
#include <nlohmann/json.hpp>

namespace voxlet::test {
namespace {

using nlohmann::json;

// Signs the tokens here and is handed to each service started here; an HS256 token passes only
// when both sides hold the same value.
const std::string k_secret = "super-secret-jwt-token-with-at-least-32-characters-long";

// Encodes one JWT segment by hand, for tokens that sign() cannot build: base64 with '-' and '_'
// and without '=' padding. Three bytes give four characters, one byte gives two.
std::string b64url(const std::string& in)
{
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buf = 0;
    int bits = 0;
    for (unsigned char c : in) {
        // Bits already written stay in the upper part of buf and are masked off later. At most 4
        // bits are still waiting here, so 12 are enough after the new byte.
        buf = (buf << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += a[(buf >> bits) & 63];
        }
    }
    // The last 2 or 4 bits are filled up with zeros on the right. "M" is 01001101: 010011 gives
    // 'T', and the remaining 01 becomes 010000, which gives 'Q'.
    if (bits)
        out += a[(buf << (6 - bits)) & 63];
    return out;
}

// The exp claim counts seconds, unlike the round times in the requests below, which are
// milliseconds.
long long now_s()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Makes a signed token for one user. The key is the shared secret for HS256 and the private key's
// PEM text for ES256. An empty sub leaves the claim out altogether, and a negative exp_offset
// makes a token that has already expired.
std::string sign(jwt_alg_t alg, const std::string& key, const std::string& sub, long long exp_offset = 3600)
{
    jwt_t* jwt = nullptr;
    jwt_new(&jwt);
    if (!sub.empty())
        jwt_add_grant(jwt, "sub", sub.c_str());
    jwt_add_grant(jwt, "role", "authenticated");
    jwt_add_grant_int(jwt, "exp", now_s() + exp_offset);
    jwt_set_alg(jwt, alg, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    // The encoded string is the caller's to free. When encoding fails it is null and the token
    // becomes empty, which the fixture's post() sends as no Authorization header.
    char* s = jwt_encode_str(jwt);
    std::string out = s ? s : "";
    free(s);
    jwt_free(jwt);
    return out;
}

// One service process serves every test of this fixture and accepts both HS256 and ES256 tokens,
// as it gets the secret and the public key. Its stored rounds outlive a single test, so each test
// signs in with user ids of its own; otherwise the exact counts would depend on the order of the
// tests.
class AccountsService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_keys = make_temp_dir("keys");
        auto priv = s_keys / "private.pem", pub = s_keys / "public.pem";
        // ES256 needs a key on the P-256 curve, which openssl calls prime256v1. The && keeps the
        // second command from running on a key that was never written.
        std::string cmd = "openssl ecparam -name prime256v1 -genkey -noout -out '" + priv.string()
            + "' 2>/dev/null && openssl ec -in '" + priv.string() + "' -pubout -out '" + pub.string() + "' 2>/dev/null";
        // Leaving here keeps s_service null, so SetUp fails each test with its message instead of
        // letting the body use a missing service.
        if (std::system(cmd.c_str()) != 0)
            return;
        s_private_pem = read_file(priv);
        s_public_pem = read_file(pub);
        s_service = ServiceProcess::start({"--jwt-public-key-file", pub.string()},
            {{"SUPABASE_JWT_SECRET", k_secret}, {"VOXLET_STT_ENGINE", "openai"},
                {"VOXLET_STT_URL", "http://127.0.0.1:" + std::to_string(refused_port()) + "/v1"}});
    }
    // The service goes first, because it was started with a path inside the key folder that is
    // removed next.
    static void TearDownTestSuite()
    {
        s_service.reset();
        std::filesystem::remove_all(s_keys);
    }
    void SetUp() override { ASSERT_TRUE(s_service) << "the service did not start"; }

    // Sends JSON to the shared service. An empty token means no Authorization header at all, which
    // is a different case from a header with a malformed token.
    RawResponse post(const std::string& path, const std::string& body, const std::string& token)
    {
        std::vector<std::string> headers;
        if (!token.empty())
            headers.push_back("Authorization: Bearer " + token);
        return raw_exchange(s_service->port(), json_post(path, body, headers));
    }

    static inline std::unique_ptr<ServiceProcess> s_service;
    static inline std::filesystem::path s_keys;
    static inline std::string s_private_pem, s_public_pem;
};

TEST_F(AccountsService, RefusesMissingExpiredAndForgedTokens)
{
    // These claims name a user and have an hour left, so the unsigned token built from them can
    // only be refused for its missing signature.
    const std::string good_claims = b64url(json{{"sub", "u1"}, {"exp", now_s() + 3600}}.dump());
    struct Case {
        const char* name;
        std::string token;
    } cases[] = {
        {"missing", ""},
        {"not a token", "hello"},
        {"expired", sign(JWT_ALG_HS256, k_secret, "u1", -10)},
        {"wrong secret", sign(JWT_ALG_HS256, "another-secret-another-secret-another-secret", "u1")},
        {"no user", sign(JWT_ALG_HS256, k_secret, "")},
        {"unsigned", b64url(R"({"alg":"none","typ":"JWT"})") + "." + good_claims + "."},
        // The public key used as an HMAC secret must not pass for a signature.
        {"algorithm confusion", sign(JWT_ALG_HS256, s_public_pem, "u1")},
        {"tampered claims",
            [] {
                // Puts new claims between the header and the signature of a valid token: the part
                // up to and including the first dot and the part from the second dot on are kept.
                // The signature is therefore genuine, but belongs to other claims.
                auto t = sign(JWT_ALG_HS256, k_secret, "u1");
                auto a = t.find('.'), b = t.find('.', a + 1);
                return t.substr(0, a + 1) + b64url(json{{"sub", "admin"}, {"exp", now_s() + 3600}}.dump())
                    + t.substr(b);
            }()},
    };
    // Each case sends the request that succeeds further down with a good token, so the 401 is due
    // to the token and not to the body.
    for (auto& tc : cases) {
        auto r = post("/api/command", R"({"transcript":"clear","current":"x"})", tc.token);
        EXPECT_EQ(r.status, 401) << tc.name;
        // With exceptions turned off, a body that is not JSON parses to a discarded value. It
        // fails the object check below and the remaining cases still run.
        auto j = json::parse(r.body(), nullptr, false);
        EXPECT_TRUE(j.is_object() && j["error"].is_string()) << tc.name << ": " << r.body();
    }
    // Refused before the body is read: a huge upload without a token gets 401 at once.
    auto r = raw_exchange(s_service->port(),
        "POST /api/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: multipart/form-data; boundary=X\r\nContent-Length: 20000000\r\n\r\n");
    // The request announces 20 MB and sends none of it, so a service that read the body first
    // would have nothing to answer yet.
    EXPECT_EQ(r.status, 401);

    // The counterpart to the refusals: the same user is accepted with either algorithm.
    for (auto& token : {sign(JWT_ALG_HS256, k_secret, "u1"), sign(JWT_ALG_ES256, s_private_pem, "u1")}) {
        auto ok = post("/api/command", R"({"transcript":"clear","current":"x"})", token);
        EXPECT_EQ(ok.status, 200) << ok.body();
    }
    // Outside /api nothing takes a body: a large unauthenticated POST there is answered at once.
    auto page_post = raw_exchange(s_service->port(),
        "POST /app/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/octet-stream\r\nContent-Length: 150000000\r\n\r\n");
    EXPECT_EQ(page_post.status, 404);
    // Pages and their configuration stay public.
    auto page =
        raw_exchange(s_service->port(), "GET /config.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.status, 200);
}

TEST_F(AccountsService, OneUserNeverReachesAnothersRounds)
{
    // The two users sign with different algorithms, so the separation is also checked between
    // HS256 and ES256 tokens.
    const auto alice = sign(JWT_ALG_HS256, k_secret, "11111111-1111-4111-8111-111111111111");
    const auto bob = sign(JWT_ALG_ES256, s_private_pem, "22222222-2222-4222-8222-222222222222");
    auto clean = post("/api/clean", R"({"transcript":"alice private note","speechMs":700})", alice);
    // The exact text matters beyond this line: the requests below name the round by its final text
    // and time, not by an id.
    ASSERT_EQ(clean.body(), "Alice private note.");
    // Taken right after the clean-up, so it lies close to the time the service gave the round,
    // though not necessarily on the same millisecond.
    const auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();

    std::vector<std::int16_t> samples(8000, 100);
    auto wav = service::encode_wav(samples, 16000);
    httplib::Client c("127.0.0.1", s_service->port());
    auto up = c.Post("/api/round-audio", {{"Authorization", "Bearer " + alice}},
        httplib::MultipartFormDataItems{{"audio", wav, "round.wav", "audio/wav"}, {"raw", "alice private note", "", ""},
            {"final", "Alice private note.", "", ""}, {"language", "", "", ""}, {"totalMs", "400", "", ""},
            {"sttPath", "stream", "", ""}});
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;

    // Bob and Alice send this same body. Her success further down shows that it does name a round,
    // so his 404 comes from whose token it is.
    const std::string round = json{{"at", at}, {"final", "Alice private note."}}.dump();
    EXPECT_EQ(post("/api/extract-audio", round, bob).status, 404);
    EXPECT_EQ(post("/api/delete-round", round, bob).status, 404);
    // Deleting with nothing stored is a success with zero counts. Alice's extract and her own
    // counts below show that her data survived it.
    auto bobs = post("/api/delete-my-data", "", bob);
    EXPECT_EQ(json::parse(bobs.body()), (json{{"eventsDeleted", 0}, {"clipsDeleted", 0}}));

    auto extract = post("/api/extract-audio", round, alice);
    ASSERT_EQ(extract.status, 200) << extract.body();
    auto alices = post("/api/delete-my-data", "", alice);
    EXPECT_EQ(json::parse(alices.body()), (json{{"eventsDeleted", 1}, {"clipsDeleted", 1}}));
}

// A round id is no key: another user's id names no round at all.
TEST_F(AccountsService, AnotherUsersRoundIdIsNoSuchRound)
{
    // Fresh random ids give both users an empty start on the shared service, which the exact
    // history and deletion counts at the end rely on.
    const auto alice = sign(JWT_ALG_HS256, k_secret, service::mint_round_id());
    const auto bob = sign(JWT_ALG_HS256, k_secret, service::mint_round_id());
    auto clean = post("/api/clean", R"({"transcript":"alice keeps this","speechMs":700,"reportStored":true})", alice);
    ASSERT_EQ(clean.status, 200);
    // The clean-up request carried no round id, so the service chose one and reports it in this
    // header. Everything below refers to the round by it.
    const auto id = clean.headers["x-voxlet-round"];
    ASSERT_TRUE(service::is_round_id(id)) << id;
    httplib::Client c("127.0.0.1", s_service->port());
    const auto wav = service::encode_wav(std::vector<std::int16_t>(4000, 70), 16000);
    // Both users upload the same form with Alice's round id; only the token differs.
    auto form = [&](const std::string& token) {
        return c.Post("/api/round-audio", {{"Authorization", "Bearer " + token}},
            httplib::MultipartFormDataItems{{"audio", wav, "round.wav", "audio/wav"}, {"roundId", id, "", ""},
                {"raw", "alice keeps this", "", ""}, {"final", "Alice keeps this.", "", ""}});
    };
    auto up = form(alice);
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;

    // Bob gets the same plain answer on all three routes, and it does not let on that the round
    // exists for someone else.
    const json no_such = {{"error", "No such round."}};
    for (const auto& [path, body] : std::vector<std::pair<std::string, json>>{
             {"/api/delete-round", {{"roundId", id}}},
             {"/api/extract-audio", {{"roundId", id}}},
             {"/api/correct-round", {{"roundId", id}, {"corrected", "Bob was here."}}},
         }) {
        auto r = post(path, body.dump(), bob);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(json::parse(r.body(), nullptr, false), no_such) << path;
    }
    auto bobs_upload = form(bob);
    ASSERT_TRUE(bobs_upload);
    EXPECT_EQ(bobs_upload->status, 404) << bobs_upload->body;
    // Bob's clean-up under her id still gives him his text, and takes nothing from her.
    auto hijack =
        post("/api/clean", json{{"transcript", "bob was here"}, {"roundId", id}, {"reportStored", true}}.dump(), bob);
    EXPECT_EQ(hijack.status, 200);
    // With reportStored the reply is the text, then the separator 0x1e, then a JSON report.
    // Cutting at the separator leaves the text alone.
    EXPECT_EQ(hijack.body().substr(0, hijack.body().find('\x1e')), "Bob was here.");
    // The report is compared as text, so the order of its keys counts: "reason" comes before
    // "stored", the alphabetical order in which nlohmann::json writes an object by default.
    EXPECT_NE(
        hijack.body().find(R"({"reason":"The round id belongs to another round.","stored":false})"), std::string::npos)
        << hijack.body();
    // Storing a round brings its own id along, so an id already in use is a conflict, 409, where
    // the look-ups above answer 404.
    auto resend = post("/api/store-round", json{{"roundId", id}, {"at", 1}, {"final", "Bob."}}.dump(), bob);
    EXPECT_EQ(resend.status, 409) << resend.body();

    auto get = [&](const std::string& token) {
        return raw_exchange(s_service->port(),
            "GET /api/rounds HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + token
                + "\r\n\r\n");
    };
    // Bob has no round at all: neither his clean-up nor his resend was stored under this id or
    // quietly given another.
    EXPECT_EQ(json::parse(get(bob).body()), (json{{"rounds", json::array()}}));
    auto hers = json::parse(get(alice).body())["rounds"];
    // Still one round with Alice's own text. A "corrected" field would mean that Bob's correction
    // had reached it.
    ASSERT_EQ(hers.size(), 1u);
    EXPECT_EQ(hers[0]["roundId"], id);
    EXPECT_EQ(hers[0]["final"], "Alice keeps this.");
    EXPECT_FALSE(hers[0].contains("corrected"));
    // One clip, her own: Bob's refused upload was not added to her recordings.
    EXPECT_EQ(
        json::parse(post("/api/delete-my-data", "", alice).body()), (json{{"eventsDeleted", 1}, {"clipsDeleted", 1}}));
}

// A signed-in user's audio link never names the host the request claimed.
TEST_F(AccountsService, AudioLinkIsRelativeWithoutAPublicAddress)
{
    const auto user = sign(JWT_ALG_HS256, k_secret, "44444444-4444-4444-8444-444444444444");
    ASSERT_EQ(post("/api/clean", R"({"transcript":"link host check","speechMs":500})", user).status, 200);
    const auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    httplib::Client c("127.0.0.1", s_service->port());
    auto up = c.Post("/api/round-audio", {{"Authorization", "Bearer " + user}},
        httplib::MultipartFormDataItems{
            {"audio", service::encode_wav(std::vector<std::int16_t>(4000, 9), 16000), "round.wav", "audio/wav"},
            {"raw", "link host check", "", ""}, {"final", "Link host check.", "", ""}, {"totalMs", "250", "", ""}});
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    const std::string body = json{{"at", at}, {"final", "Link host check."}}.dump();
    // Written out by hand so that the Host header can name a host other than the service's own.
    // Content-Length has to match the body, hence the computed size.
    auto r = raw_exchange(s_service->port(),
        "POST /api/extract-audio HTTP/1.1\r\nHost: attacker.example\r\nConnection: close\r\n"
        "Authorization: Bearer "
            + user + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
            + body);
    ASSERT_EQ(r.status, 200) << r.body();
    auto url = json::parse(r.body())["url"].get<std::string>();
    // A link that starts with the path has neither scheme nor host in it, so the claimed Host
    // cannot have found its way in.
    EXPECT_TRUE(url.starts_with("/audio/")) << url;
    EXPECT_EQ(post("/api/delete-my-data", "", user).status, 200);
}

// One token cannot fill the disk: a clip is at most a long take, a clip no
// round claims is not kept, and each user has a storage quota.
TEST(AccountsLimits, ClipSizeUnclaimedClipsAndQuota)
{
    // The quota is fixed when the service starts, so this test needs a process of its own instead
    // of the fixture's.
    auto service = ServiceProcess::start({"--user-quota-bytes", "100000"},
        {{"SUPABASE_JWT_SECRET", k_secret}, {"VOXLET_STT_ENGINE", "openai"},
            {"VOXLET_STT_URL", "http://127.0.0.1:9/v1"}});
    ASSERT_TRUE(service);
    const auto user = sign(JWT_ALG_HS256, k_secret, "55555555-5555-4555-8555-555555555555");
    httplib::Client c("127.0.0.1", service->port());
    // Some of the uploads below are megabytes long, so an answer may take up to a minute before
    // the client gives up.
    c.set_read_timeout(60, 0);
    // The raw text repeats the transcript given to clean(), which ties the clip to its round. The
    // final text keeps its small first letter, unlike the cleaned texts seen in the tests above.
    auto upload = [&](const std::string& raw, const std::string& wav) {
        return c.Post("/api/round-audio", {{"Authorization", "Bearer " + user}},
            httplib::MultipartFormDataItems{{"audio", wav, "round.wav", "audio/wav"}, {"raw", raw, "", ""},
                {"final", raw + ".", "", ""}, {"totalMs", "1000", "", ""}});
    };
    auto clean = [&](const std::string& transcript) {
        return raw_exchange(service->port(),
            json_post("/api/clean", json{{"transcript", transcript}, {"speechMs", 900}}.dump(),
                {"Authorization: Bearer " + user}));
    };
    // 20000 samples of two bytes are 40,000 bytes of audio. Two such clips stay under the quota of
    // 100,000 bytes; a third would bring the audio to about 120,000.
    const auto clip = service::encode_wav(std::vector<std::int16_t>(20000, 7), 16000);  // 40 KB
    // The order of the steps matters, as they all fill one user's quota. The second clip fits only
    // if the unclaimed clip and the two oversized ones left nothing behind.
    struct Step {
        const char* name;
        std::string cleaned;  // empty: no clean-up before the upload
        std::string raw;
        std::string wav;
        int status;
        // Three different limits answer 413, so the text tells which one applied. Both oversized
        // clips would also pass the quota, yet must be refused for their size or length. The first
        // has 2,083,200 samples, or 4,166,400 bytes, against 4,160,000 for 130 s at 16 kHz. The
        // second is only 1,048,000 bytes but lasts 131 s.
        const char* answer_part;
    } steps[] = {
        {"claimed clip", "first note", "first note", clip, 200, "\"stored\":true"},
        {"unclaimed clip", "", "nobody said this", clip, 200, "\"stored\":false"},
        {"larger than a long take", "big note", "big note",
            // 43.4 s at 48 kHz: under the upload limit, over what a 130 s take at 16 kHz needs.
            service::encode_wav(std::vector<std::int16_t>(2'083'200, 7), 48000), 413, "too large to keep"},
        {"longer than a long take", "long note", "long note",
            service::encode_wav(std::vector<std::int16_t>(4000 * 131, 7), 4000), 413, "130 s"},
        {"second clip fits", "second note", "second note", clip, 200, "\"stored\":true"},
        {"third clip is over the quota", "third note", "third note", clip, 413, "quota"},
    };
    for (const auto& step : steps) {
        // Creates the round that the upload is to join; the unclaimed case leaves this out on
        // purpose.
        if (!step.cleaned.empty()) {
            ASSERT_EQ(clean(step.cleaned).status, 200) << step.name;
        }
        auto r = upload(step.raw, step.wav);
        ASSERT_TRUE(r) << step.name;
        EXPECT_EQ(r->status, step.status) << step.name << ": " << r->body;
        EXPECT_NE(r->body.find(step.answer_part), std::string::npos) << step.name << ": " << r->body;
    }
    auto deleted =
        raw_exchange(service->port(), json_post("/api/delete-my-data", "", {"Authorization: Bearer " + user}));
    // The clips of the first and second note are the two that were kept.
    EXPECT_EQ(json::parse(deleted.body())["clipsDeleted"], 2);
}

// Instances behind one load balancer share the token secret and the storage; an
// audio link handed out by one must work on the next.
TEST(AccountsInstances, AudioLinkFromOneInstanceWorksOnAnother)
{
    // Both processes get this folder and the same secret. The test owns the folder and removes it
    // at the end.
    auto data = make_temp_dir("shared-data");
    const std::map<std::string, std::string> env = {{"SUPABASE_JWT_SECRET", k_secret}, {"VOXLET_STT_ENGINE", "openai"},
        {"VOXLET_STT_URL", "http://127.0.0.1:" + std::to_string(refused_port()) + "/v1"}};
    auto a = ServiceProcess::start({"--data-dir", data.string()}, env);
    auto b = ServiceProcess::start({"--data-dir", data.string()}, env);
    ASSERT_TRUE(a && b) << "the services did not start";

    // The token is made once and used with instance a only; b never sees it.
    const auto user = sign(JWT_ALG_HS256, k_secret, "33333333-3333-4333-8333-333333333333");
    const std::vector<std::string> auth = {"Authorization: Bearer " + user};
    auto clean =
        raw_exchange(a->port(), json_post("/api/clean", R"({"transcript":"shared note","speechMs":600})", auth));
    ASSERT_EQ(clean.body(), "Shared note.");
    const auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto wav = service::encode_wav(std::vector<std::int16_t>(4000, 200), 16000);
    httplib::Client ca("127.0.0.1", a->port());
    auto up = ca.Post("/api/round-audio", {{"Authorization", "Bearer " + user}},
        httplib::MultipartFormDataItems{{"audio", wav, "round.wav", "audio/wav"}, {"raw", "shared note", "", ""},
            {"final", "Shared note.", "", ""}, {"language", "", "", ""}, {"totalMs", "300", "", ""},
            {"sttPath", "batch", "", ""}});
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;

    auto extract = raw_exchange(
        a->port(), json_post("/api/extract-audio", json{{"at", at}, {"final", "Shared note."}}.dump(), auth));
    ASSERT_EQ(extract.status, 200) << extract.body();
    auto url = json::parse(extract.body())["url"].get<std::string>();
    // Keeps only the path, since a link may begin with a scheme and host and the next request has
    // to go to b.
    auto path = url.substr(url.find("/audio/"));
    httplib::Client cb("127.0.0.1", b->port());
    // No Authorization header is sent: the link alone must be enough, even on the instance that
    // did not issue it.
    auto audio = cb.Get(path);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->status, 200);
    // The recording comes back byte for byte, WAV header included.
    EXPECT_EQ(audio->body, wav);

    // Both services must have stopped before the folder they store into is removed.
    a.reset();
    b.reset();
    std::filesystem::remove_all(data);
}

// PostgreSQL stopped under a running service, and started again: the text still
// reaches the user, the stream says it was not stored, round routes ask to try
// again later, and everything works again as soon as the database is back.
TEST(PostgresOutage, TextStillFlowsRoundsWaitAndAllRecovers)
{
    const char* url = std::getenv("VOXLET_TEST_DATABASE_URL");
    const char* stop = std::getenv("VOXLET_TEST_PG_STOP_COMMAND");
    const char* start = std::getenv("VOXLET_TEST_PG_START_COMMAND");
    // The test stops and starts a real database, so it runs only when all three variables are set;
    // the skip also ends the test here, before a null pointer is used.
    if (!url || !stop || !start)
        GTEST_SKIP() << "needs VOXLET_TEST_DATABASE_URL, VOXLET_TEST_PG_STOP_COMMAND and VOXLET_TEST_PG_START_COMMAND "
                        "(supabase/tests/run.sh sets them)";
    auto service = ServiceProcess::start({},
        {{"VOXLET_DATABASE_URL", url}, {"SUPABASE_JWT_SECRET", k_secret}, {"VOXLET_STT_ENGINE", "openai"},
            {"VOXLET_STT_URL", "http://127.0.0.1:" + std::to_string(refused_port()) + "/v1"}});
    ASSERT_TRUE(service) << "the service did not start";
    // The database outlives the test, so a fixed user could bring rounds from an earlier run into
    // the count below. A random one starts with none.
    const auto token = sign(JWT_ALG_HS256, k_secret, service::mint_round_id());
    const std::string auth = "Authorization: Bearer " + token;
    auto post = [&](const std::string& path, const json& body) {
        return raw_exchange(service->port(), json_post(path, body.dump(), {auth}));
    };
    auto history = [&] {
        return raw_exchange(service->port(),
            "GET /api/rounds HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + auth + "\r\n\r\n");
    };
    // Returns the JSON report that follows the text in a clean-up reply. Without a separator the
    // result is null, which equals none of the reports expected here.
    auto report = [](const RawResponse& r) {
        auto body = r.body();
        auto mark = body.find('\x1e');
        return mark == std::string::npos ? json() : json::parse(body.substr(mark + 1), nullptr, false);
    };
    // Stored while the database still runs: it proves that storage worked before the stop, and
    // gives the routes below a round that really exists.
    const auto first = service::mint_round_id();
    ASSERT_EQ(report(post("/api/clean", json{{"transcript", "before"}, {"roundId", first}, {"reportStored", true}})),
        (json{{"stored", true}}));

    ASSERT_EQ(std::system(stop), 0) << stop;
    // Plays the part of a client that keeps what the service could not store, with the id and time
    // of each round, and sends it again later.
    std::vector<json> unstored;
    for (int i = 0; i < 3; ++i) {
        const auto id = service::mint_round_id();
        const auto at = service::now_ms();
        auto r = post("/api/clean",
            json{{"transcript", "during " + std::to_string(i)}, {"roundId", id}, {"at", at}, {"reportStored", true}});
        EXPECT_EQ(r.status, 200);
        // Only the start is compared, because the storage report follows the text in the same
        // body.
        EXPECT_TRUE(r.body().starts_with("During " + std::to_string(i) + ".")) << r.body();
        auto said = report(r);
        EXPECT_EQ(said["stored"], false) << said;
        EXPECT_NE(said.value("reason", "").find("database"), std::string::npos) << said;
        unstored.push_back(json{{"roundId", id}, {"at", at}, {"raw", "during " + std::to_string(i)},
            {"final", "During " + std::to_string(i) + "."}});
    }
    // The first round exists, but nobody can look it up now. The answer has to be 503, "try
    // again", since a 404 would tell the client that the round is gone.
    for (const auto& [path, body] : std::vector<std::pair<std::string, json>>{
             {"/api/delete-round", {{"roundId", first}}},
             {"/api/extract-audio", {{"roundId", first}}},
             {"/api/correct-round", {{"roundId", first}, {"corrected", "Before!"}}},
             {"/api/store-round", unstored[0]},
         }) {
        auto r = post(path, body);
        EXPECT_EQ(r.status, 503) << path << ": " << r.body();
        // The client is told to wait five seconds before it tries again.
        EXPECT_EQ(r.headers["retry-after"], "5") << path;
        EXPECT_TRUE(json::parse(r.body(), nullptr, false).contains("error")) << path;
    }
    auto down = history();
    EXPECT_EQ(down.status, 503) << down.body();

    ASSERT_EQ(std::system(start), 0) << start;
    // No waiting: the first request after the database is back already works.
    for (const auto& round : unstored) {
        // The first of these was already sent once during the outage and refused with 503. The
        // second attempt under the same id has to succeed.
        auto r = post("/api/store-round", round);
        EXPECT_EQ(r.status, 200) << r.body();
    }
    auto up = history();
    ASSERT_EQ(up.status, 200) << up.body();
    auto rounds = json::parse(up.body())["rounds"];
    // One round from before the outage and three sent again make four. The one sent twice appears
    // once.
    EXPECT_EQ(rounds.size(), 4u) << rounds;
    EXPECT_EQ(post("/api/delete-round", json{{"roundId", first}}).status, 200);
    // Removes the test user's rounds from a database that other tests may use as well.
    EXPECT_EQ(post("/api/delete-my-data", json::object()).status, 200);

    const auto log = service->stderr_text();
    // Counts how often a text occurs in the log, moving on one character after each find.
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    // Eight requests met the stopped database: three clean-ups, four round routes and the history.
    // One line in the log means that the change is logged, not each failed request.
    EXPECT_EQ(count("storage unavailable"), 1u) << log;
    EXPECT_EQ(count("storage is available again"), 1u) << log;
}

// One user's words never reach another's take: the offline recogniser hears
// the second user's recording as it did before the first user's list, on the
// very decoder the first user's take left behind.
TEST(AccountsSpeech, AnotherUsersWordListNeverAffectsATake)
{
    // With a single worker every take goes through the same decoder, so anything left over from
    // one user would show up in the next user's text.
    auto service = ServiceProcess::start({"--sphinx-workers", "1"}, {{"SUPABASE_JWT_SECRET", k_secret}});
    ASSERT_TRUE(service);
    const auto sentence =
        read_file("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
    // Transcribes the same recording for the given user. The vocabulary is a list with one word a
    // line, and an empty one leaves the form field out altogether.
    auto transcribe = [&](const std::string& user, const std::string& vocabulary) {
        httplib::Client c("127.0.0.1", service->port());
        c.set_read_timeout(60, 0);
        httplib::MultipartFormDataItems items{{"audio", sentence, "recording", "audio/wav"}};
        if (!vocabulary.empty())
            items.push_back({"vocabulary", vocabulary, "", ""});
        auto r = c.Post("/api/transcribe", {{"Authorization", "Bearer " + sign(JWT_ALG_HS256, k_secret, user)}}, items);
        // A failed request is recorded here but does not end the test; the placeholder returned
        // below then stands in for the text in the comparisons.
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r ? json::parse(r->body, nullptr, false).value("text", "") : std::string("(no answer)");
    };
    // The yardstick for user-b, taken before any word list has reached the decoder.
    const auto before = transcribe("user-b", "");
    const auto listed = transcribe("user-a", "Dashwood\nprudently");
    // A listed word is in the text, so user-a's take has just gone through the decoder when
    // user-b's turn comes.
    EXPECT_NE(listed.find("prudently"), std::string::npos) << listed;
    EXPECT_EQ(transcribe("user-b", ""), before);
    EXPECT_EQ(transcribe("user-b", "Acme"), transcribe("user-b", "Acme")) << "B's own list, twice";
    // The other direction: user-b's takes, with and without a list, must not have changed what
    // user-a gets.
    EXPECT_EQ(transcribe("user-a", "Dashwood\nprudently"), listed);
}

}  // namespace
}  // namespace voxlet::test
