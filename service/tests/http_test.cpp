// The real voxlet-service binary over real HTTP on 127.0.0.1: one local user,
// the sphinx speech engine and the rules clean-up.
#include "audio/wav.h"
#include "core/rounds.h"
#include "service_process.h"
#include "storage/sqlite_store.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace voxlet::test {
namespace {

using nlohmann::json;
using service::encode_wav;

// Headerless 16-bit samples from the pocketsphinx test data; goforward_wav() has to add a WAV
// header before the service can take them. The tests that read it need that data installed at this
// path.
const char* k_goforward = "/usr/share/pocketsphinx/test/data/goforward.raw";
// Given to the shared service as --max-upload-bytes, so tests can go one byte over it (2,000,001
// declared) or stay under it. The 131 s recording used for the duration limit holds 1,048,000
// bytes of samples and has to fit below this number.
constexpr std::size_t k_upload_limit = 2'000'000;

// Wraps the reference recording in a WAV header at 16000 Hz. The tests rely on its decoding to
// exactly "go forward ten meters".
std::string goforward_wav()
{
    auto raw = read_file(k_goforward);
    // The division drops an odd last byte, and the copy below takes samples.size() * 2 bytes, so
    // it never reads past the end of raw.
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return encode_wav(samples, 16000);
}

// A sine tone for tests that need well-formed audio but no words. The default 0.5 s gives 8000
// samples; a step of 0.05 radians per sample at 16000 Hz is about 127 Hz, and the peak of 3000
// stays well inside 16 bits.
std::string tone_wav(double seconds = 0.5)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(16000 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(3000 * std::sin(static_cast<double>(i) * 0.05));
    return encode_wav(samples, 16000);
}

// Builds the form /api/round-audio expects. The order of the fields matters to
// RoundAudioChecksItsForm, which overwrites items[4], here totalMs; put new fields at the end or
// change that index too.
httplib::MultipartFormDataItems round_form(
    const std::string& wav, const std::string& raw, const std::string& final_text)
{
    return {{"audio", wav, "round.wav", "audio/wav"}, {"raw", raw, "", ""}, {"final", final_text, "", ""},
        {"language", "en", "", ""}, {"totalMs", "812", "", ""}, {"sttPath", "batch", "", ""}};
}

// One service process is shared by all the tests of this suite, so rounds stored by one test are
// still there for the next. A test that counts rounds or looks one up first posts
// /api/delete-my-data and then makes its own.
class LocalService : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the first test of the suite. The console folder is filled
    // before the service starts, with a small page or asset for each path the page test later asks
    // for.
    static void SetUpTestSuite()
    {
        s_dist = make_temp_dir("dist");
        write_file(s_dist / "app" / "index.html", "<!doctype html><title>app</title>");
        write_file(s_dist / "route" / "index.html", "<!doctype html><title>route</title>");
        write_file(s_dist / "auth" / "desktop" / "index.html", "<!doctype html><title>hand-off</title>");
        // The length is passed because the bytes end in a NUL: built from a plain C string, this
        // would be three bytes long, and the next file, which begins with a NUL, would be empty.
        write_file(s_dist / "vad" / "silero_vad_legacy.onnx", std::string("\x08\x01\x12\x00", 4));
        write_file(s_dist / "vad" / "ort-wasm-simd-threaded.wasm", std::string("\0asm", 4));
        write_file(s_dist / "assets" / "app-1234.js", "console.log(1)");
        write_file(s_dist / "404.html", "<!doctype html><title>lost</title>");
        // This file lies beside the console folder, not in it, so removing s_dist does not remove
        // it and TearDownTestSuite() deletes it by the same composed name.
        write_file(s_dist.parent_path() / (s_dist.filename().string() + "-secret.txt"), "secret");
        // The sign-in address goes in through the environment and comes out again in /config.js,
        // whose whole body ServesConsolePagesAndVadFiles compares. Changing it here means changing
        // it there.
        s_service = ServiceProcess::start(
            {"--console-dir", s_dist.string(), "--max-upload-bytes", std::to_string(k_upload_limit)},
            {{"VOXLET_SUPABASE_URL", "https://example.supabase.co"}});
    }

    // The process is stopped before the folder it serves is deleted. The error_code overloads keep
    // a failed deletion from throwing out of the teardown.
    static void TearDownTestSuite()
    {
        s_service.reset();
        std::error_code ec;
        std::filesystem::remove_all(s_dist, ec);
        std::filesystem::remove(s_dist.parent_path() / (s_dist.filename().string() + "-secret.txt"), ec);
    }

    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can dereference
    // s_service without checking it again.
    void SetUp() override { ASSERT_TRUE(s_service) << "the service did not start"; }

    // Each call gives a client of its own, so no connection is shared between tests. Transcription
    // happens while the request waits, hence the read timeout of 60 s.
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", s_service->port());
        c.set_read_timeout(60, 0);
        return c;
    }

    // No answer gives a null value and a body that is not JSON gives a discarded one, since the
    // last argument of json::parse turns exceptions off. is_object() is false for both, so callers
    // should test it, or the result itself, before taking fields.
    static json parse(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }

    static inline std::unique_ptr<ServiceProcess> s_service;
    static inline std::filesystem::path s_dist;
};

TEST_F(LocalService, SphinxDecodesTheReferenceRecordingExactly)
{
    auto c = client();
    // No language field is sent here: the service must decode English without being told. The
    // second request below names it and expects the same text.
    auto r = c.Post(
        "/api/transcribe", httplib::MultipartFormDataItems{{"audio", goforward_wav(), "recording", "audio/wav"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(parse(r)["text"], "go forward ten meters");
    ASSERT_TRUE(r->has_header("x-stt-ms"));
    EXPECT_GE(std::stol(r->get_header_value("x-stt-ms")), 0);

    // Every answer names its round: a new id, or the one the request gave.
    const auto minted = parse(r)["roundId"].get<std::string>();
    // is_round_id() comes from the service's own code, so the id is held to the rule the service
    // itself uses and not to a pattern copied into the test.
    EXPECT_TRUE(service::is_round_id(minted)) << minted;

    // English chosen explicitly is fine too.
    const std::string given = "0b6f3c1e-5a4d-4c2b-9e8f-7a6b5c4d3e2f";
    r = c.Post("/api/transcribe",
        httplib::MultipartFormDataItems{{"audio", goforward_wav(), "recording", "audio/wav"},
            {"language", "en", "", ""}, {"roundId", given, "", ""}});
    ASSERT_TRUE(r);
    EXPECT_EQ(parse(r)["text"], "go forward ten meters");
    EXPECT_EQ(parse(r)["roundId"], given);
    EXPECT_NE(parse(r)["roundId"], minted);
}

// Runs speech the pocketsphinx data does not contain through the recogniser. Only a non-empty text
// is demanded, not the exact words. espeak-ng and sox must be installed.
TEST_F(LocalService, SphinxTranscribesSynthesisedSpeech)
{
    auto dir = make_temp_dir("espeak");
    auto wav22 = dir / "speech22.wav", wav16 = dir / "speech.wav";
    // sox turns the synthesiser's output into 16000 Hz, one channel, 16 bits. The && makes a
    // failure of either program show in the exit status checked below.
    std::string cmd = "espeak-ng -w '" + wav22.string() + "' 'please call me tomorrow morning' && sox '"
        + wav22.string() + "' -r 16000 -c 1 -b 16 '" + wav16.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto c = client();
    auto r = c.Post(
        "/api/transcribe", httplib::MultipartFormDataItems{{"audio", read_file(wav16), "recording", "audio/wav"}});
    // The folder goes before the assertions, so a failed request leaves nothing behind; the form
    // already held the file's bytes.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_FALSE(parse(r)["text"].get<std::string>().empty());
}

// Each refusal must be a 400 with a JSON error that says what was wrong, so the cases check a
// piece of the message and not just the status.
TEST_F(LocalService, TranscribeRefusesWhatItCannotDo)
{
    auto wav = tone_wav();
    std::string stereo = wav;
    // In the standard WAV header the channel count is the 16-bit little-endian number at offset
    // 22. Writing 2 into its low byte makes the header claim stereo and leaves the rest as it was,
    // which is why the message must say "2 channels".
    stereo[22] = 2;
    // The two truncated cases cut at different places: 30 bytes end inside the format chunk, which
    // runs from byte 12 to byte 35, while dropping the last 100 bytes leaves a whole header that
    // promises 50 more samples than follow.
    struct Case {
        const char* name;
        httplib::MultipartFormDataItems items;
        const char* error_part;
    } cases[] = {
        {"portuguese", {{"audio", wav, "recording", "audio/wav"}, {"language", "pt", "", ""}}, "English"},
        {"bad language code", {{"audio", wav, "recording", "audio/wav"}, {"language", "english", "", ""}},
            "two-letter"},
        {"malformed round id", {{"audio", wav, "recording", "audio/wav"}, {"roundId", "round-7", "", ""}}, "`roundId`"},
        {"no audio field", {{"language", "en", "", ""}}, "no `audio`"},
        {"not a wav", {{"audio", "ID3\x03 this is an mp3", "recording", "audio/mpeg"}}, "not a WAV"},
        {"truncated wav", {{"audio", wav.substr(0, 30), "recording", "audio/wav"}}, "truncated"},
        {"truncated data", {{"audio", wav.substr(0, wav.size() - 100), "recording", "audio/wav"}}, "truncated"},
        {"stereo wav", {{"audio", stereo, "recording", "audio/wav"}}, "2 channels"},
    };
    auto c = client();
    for (auto& tc : cases) {
        auto r = c.Post("/api/transcribe", tc.items);
        ASSERT_TRUE(r) << tc.name;
        EXPECT_EQ(r->status, 400) << tc.name;
        auto j = parse(r);
        // The shape is asserted first because get<std::string>() below throws when the value is
        // not a string.
        ASSERT_TRUE(j.is_object() && j["error"].is_string()) << tc.name << ": " << r->body;
        EXPECT_NE(j["error"].get<std::string>().find(tc.error_part), std::string::npos)
            << tc.name << ": " << j["error"];
    }
    // The same well-formed WAV sent as the bare body, not as a form field, is refused too, and the
    // message has to point to multipart.
    auto r = c.Post("/api/transcribe", wav, "audio/wav");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("multipart"), std::string::npos);
}

// Uses raw_exchange() because the test needs to see the separate chunks, which an HTTP client
// would join into one body.
TEST_F(LocalService, CleanStreamsInPieces)
{
    // The transcript exercises the spoken rules together: "um" is dropped, "new line" becomes a
    // line break, each "period" becomes a full stop and the word after it gets a capital. That
    // gives "So", a break, and two sentences.
    json body = {{"transcript",
                     "um so new line this is the first sentence period and here comes the second one "
                     "which is a little longer than the first period"},
        {"vocabulary", json::array({"Voxlet"})}, {"replacements", json::array()}, {"speechMs", 2100}};
    auto r = raw_exchange(s_service->port(), json_post("/api/clean", body.dump()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_TRUE(r.complete);
    // Two chunks or more show that the text was sent piece by piece. r.complete above tells that
    // the stream also reached its proper end, which the joined text alone would not show.
    EXPECT_GE(r.chunks.size(), 2u);
    EXPECT_EQ(r.body(),
        "So\nThis is the first sentence. And here comes the second one which is a little longer than "
        "the first.");
}

// Clean-ups answered in several pieces at once leave a kept-alive connection
// ready for the next request: each answer ends where it should.
TEST_F(LocalService, CleanUpsFollowOneAnotherOnOneConnection)
{
    std::string long_text;
    // 400 numbered sentences make 13,890 bytes of transcript, enough for a long streamed answer.
    // The numbers let the test recognise the first sentence (0) and the last (399) without
    // comparing everything between them.
    for (int i = 0; i < 400; ++i)
        long_text += "this is sentence number " + std::to_string(i) + " period ";
    struct Case {
        std::string transcript;
        std::string starts_with;
        std::string ends_with;
    };
    // The empty transcript has empty expectations, which any text meets, so that case checks only
    // the status 200 and that an empty answer leaves the connection usable. Putting it between
    // others makes the next request prove the second part.
    const std::vector<Case> cases = {
        {"um hello comma world", "Hello, world.", "Hello, world."},
        {long_text, "This is sentence number 0. This", "sentence number 399."},
        {"", "", ""},
        {"new line first period new paragraph second", "First.\n\nSecond.", "Second."},
    };
    httplib::Client c("127.0.0.1", s_service->port());
    c.set_keep_alive(true);
    // The second pass sends the first case again after the last case and a /healthz, so every kind
    // of answer is followed by another request on the same connection.
    for (int round = 0; round < 2; ++round) {
        for (const auto& tc : cases) {
            auto r = c.Post("/api/clean", json{{"transcript", tc.transcript}}.dump(), "application/json");
            ASSERT_TRUE(r) << tc.starts_with;
            EXPECT_EQ(r->status, 200) << r->body;
            EXPECT_TRUE(r->body.starts_with(tc.starts_with)) << r->body.substr(0, 200);
            // std::min keeps the start position from going below zero: for a body of 50 bytes it
            // is 50 - 50 = 0, while without it the unsigned subtraction would wrap and substr()
            // would throw.
            EXPECT_TRUE(r->body.ends_with(tc.ends_with))
                << r->body.substr(r->body.size() - std::min<std::size_t>(r->body.size(), 200));
        }
        auto health = c.Get("/healthz");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);
    }
}

// Every bad body must end in a 400 whose message names the field at fault. The table keeps apart a
// field that is missing, one of the wrong type (null counts as that, not as missing) and a number
// outside its range, such as an `at` of -5.
TEST_F(LocalService, CleanAndCommandRejectWrongTypes)
{
    struct Case {
        const char* path;
        std::string body;
        const char* error_part;
    } cases[] = {
        {"/api/clean", "not json", "not valid JSON"},
        {"/api/clean", "[1,2]", "JSON object"},
        {"/api/clean", R"({"vocabulary":[]})", "`transcript` is missing"},
        {"/api/clean", R"({"transcript":42})", "`transcript` must be a string"},
        {"/api/clean", R"({"transcript":"a","vocabulary":"x"})", "`vocabulary`"},
        {"/api/clean", R"({"transcript":"a","vocabulary":[1]})", "`vocabulary`"},
        {"/api/clean", R"({"transcript":"a","replacements":[{"from":1,"to":"b"}]})", "`replacements`"},
        {"/api/clean", R"({"transcript":"a","speechMs":"long"})", "`speechMs`"},
        {"/api/clean", R"({"transcript":"a","context":{}})", "`context`"},
        {"/api/command", R"({"transcript":"clear"})", "`current` is missing"},
        {"/api/command", R"({"transcript":null,"current":"x"})", "`transcript` must be a string"},
        {"/api/delete-round", R"({"at":"yesterday","final":"x"})", "`at` must be a number"},
        {"/api/delete-round", R"({"at":1})", "`final` is missing"},
        {"/api/extract-audio", R"({"at":-5,"final":"x"})", "out of range"},
        {"/api/correct-round", R"({"at":1,"final":"x","corrected":false})", "`corrected` must be a string"},
    };
    for (auto& tc : cases) {
        // Each case has an exchange of its own, so a refusal cannot disturb the case after it.
        auto r = raw_exchange(s_service->port(), json_post(tc.path, tc.body));
        EXPECT_EQ(r.status, 400) << tc.path << " " << tc.body;
        auto j = json::parse(r.body(), nullptr, false);
        ASSERT_TRUE(j.is_object() && j["error"].is_string()) << tc.path << " " << tc.body << " -> " << r.body();
        EXPECT_NE(j["error"].get<std::string>().find(tc.error_part), std::string::npos) << j["error"];
    }
}

// A phrase that is not a command the rules know is no error: the answer is still 200, with
// "command" false. Callers have to look at that field and not at the status.
TEST_F(LocalService, CommandAnswersResultOrDeclines)
{
    auto r = raw_exchange(
        s_service->port(), json_post("/api/command", R"({"transcript":"make it uppercase","current":"hello world"})"));
    EXPECT_EQ(r.status, 200);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside json{...} would otherwise split it into several macro arguments.
    EXPECT_EQ(json::parse(r.body()), (json{{"command", true}, {"result", "HELLO WORLD"}}));
    r = raw_exchange(
        s_service->port(), json_post("/api/command", R"({"transcript":"make it sound friendlier","current":"hello"})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body())["command"], false);
}

// The 30,000 repeated words make a transcript of 60,014 bytes. The expected answer is 400 and not
// 413: the body passes the JSON size limit, and the length of the transcript itself is what is
// refused.
TEST_F(LocalService, LongCommandTranscriptIsRefusedAndTheServiceStaysUp)
{
    std::string words;
    for (int i = 0; i < 30000; ++i)
        words += "a ";
    auto r = raw_exchange(s_service->port(),
        json_post("/api/command", json{{"transcript", "replace " + words + "with b"}, {"current", "a"}}.dump()));
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body().find("`transcript` is too long"), std::string::npos) << r.body();
    auto health =
        raw_exchange(s_service->port(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // Asked over a new connection after the refusal, so a crash while the long text was handled
    // would show here.
    EXPECT_EQ(health.status, 200);
}

// Follows one round through all the calls that touch it: clean, look up, store audio, fetch,
// correct, delete, then erase everything. The steps depend on each other, so a new step has to
// keep the stored state the later counts expect.
TEST_F(LocalService, RoundLifecycleFromCleanToDeletion)
{
    auto c = client();
    ASSERT_TRUE(c.Post("/api/delete-my-data", "", "application/json"));  // start empty

    // The clean-up itself stores a round, under the text it answered, "Ship it friday." with a
    // small f.
    auto clean = raw_exchange(s_service->port(),
        json_post("/api/clean", R"({"transcript":"ship it friday","vocabulary":[],"replacements":[],"speechMs":900})"));
    ASSERT_EQ(clean.body(), "Ship it friday.");
    // Taken after the clean-up has answered, so it is close to the time the service gave the round
    // but need not equal it. The later calls name the round by this time and its final text.
    const auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The capital F differs from the text the clean-up produced, so the first look-up must find
    // nothing. Only after /api/round-audio has brought this final text does the same request
    // succeed.
    const json round = {{"at", at}, {"final", "Ship it Friday."}};

    // Nothing stored yet under that text: the console's snippet expansion made it.
    auto r = c.Post("/api/extract-audio", round.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_TRUE(parse(r)["error"].is_string());

    auto wav = tone_wav();
    // Carries the raw transcript together with the changed final text. From here on the round is
    // found under "Ship it Friday." and has a clip.
    r = c.Post("/api/round-audio", round_form(wav, "ship it friday", "Ship it Friday."));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(parse(r)["stored"], true);

    r = c.Post("/api/extract-audio", round.dump(), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto url = parse(r)["url"].get<std::string>();
    ASSERT_TRUE(url.starts_with(s_service->base_url() + "/audio/")) << url;
    // The link is absolute, while the client wants a path; the assertion above has made sure that
    // the part cut off is the service's own address.
    auto path = url.substr(s_service->base_url().size());
    auto audio = c.Get(path);  // a plain GET, no headers of the console's
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->status, 200);
    EXPECT_EQ(audio->get_header_value("Content-Type"), "audio/wav");
    // The clip has to come back byte for byte, header included.
    EXPECT_EQ(audio->body, wav);

    // An altered link is refused.
    auto forged = path;
    // An 'A' becomes a 'B' and anything else an 'A', so the path surely differs from the real one
    // while its length and shape stay the same. The refusal is a 404, like that of a link that
    // does not exist.
    forged[forged.size() - 12] = forged[forged.size() - 12] == 'A' ? 'B' : 'A';
    auto bad = c.Get(forged);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 404);

    // A correction is stored against the round.
    r = c.Post("/api/correct-round",
        json{{"at", at}, {"final", "Ship it Friday."}, {"corrected", "Ship it on Friday."}}.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);

    // Deleting the round has to remove its audio as well: below, no new link can be asked for, the
    // link handed out earlier stops working, and a second deletion finds nothing.
    r = c.Post("/api/delete-round", round.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    r = c.Post("/api/extract-audio", round.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    audio = c.Get(path);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->status, 404);
    r = c.Post("/api/delete-round", round.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);

    // Two more rounds, one with audio, then erase everything.
    for (auto* t : {"first one", "second one"})
        raw_exchange(s_service->port(), json_post("/api/clean", json{{"transcript", t}}.dump()));
    // The raw and final texts match the round the clean-up has just stored for "first one", so
    // this adds a clip to it and not a third round.
    ASSERT_EQ(c.Post("/api/round-audio", round_form(wav, "first one", "First one."))->status, 200);
    r = c.Post("/api/delete-my-data", "", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Two events and one clip also show that nothing is left of the round deleted above and that
    // storing audio did not add a round of its own.
    EXPECT_EQ(parse(r), (json{{"eventsDeleted", 2}, {"clipsDeleted", 1}}));
    // Erasing when there is nothing left is a success with zero counts, not an error.
    r = c.Post("/api/delete-my-data", "", "application/json");
    EXPECT_EQ(parse(r), (json{{"eventsDeleted", 0}, {"clipsDeleted", 0}}));
}

TEST_F(LocalService, RoundAudioChecksItsForm)
{
    auto c = client();
    auto items = round_form(tone_wav(), "a", "A.");
    // Index 4 is totalMs in round_form(). "soon" is no number, and the message must name the
    // field.
    items[4].content = "soon";
    auto r = c.Post("/api/round-audio", items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("totalMs"), std::string::npos);
    // This starts with the RIFF mark of a WAV but is only eight bytes long, so a check of the
    // first four bytes alone would let it through.
    items = round_form("RIFFnope", "a", "A.");
    r = c.Post("/api/round-audio", items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("WAV"), std::string::npos);
}

// Sends what an ordinary client library would not: broken forms, wrong lengths and oversized
// bodies, mostly as hand-written requests. Each must get a JSON error with the right status, and
// the service must still answer at the end.
TEST_F(LocalService, BadInputGetsClearJsonErrors)
{
    const int port = s_service->port();
    // Only EXPECT checks are used, so one wrong answer is reported under its label and the
    // remaining cases still run.
    auto expect_json_error = [](const RawResponse& r, int status, const char* what) {
        EXPECT_EQ(r.status, status) << what;
        auto j = json::parse(r.body(), nullptr, false);
        EXPECT_TRUE(j.is_object() && j.contains("error") && j["error"].is_string()) << what << ": " << r.body();
    };
    // Malformed multipart: a boundary that never appears, and one that is never closed.
    std::string bad_multipart = "POST /api/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: 20\r\n\r\n"
                                "garbage garbage !!!!";
    // The declared 20 bytes are exactly the length of the body, so the request is complete and
    // only the missing boundary is wrong.
    expect_json_error(raw_exchange(port, bad_multipart), 400, "malformed multipart");
    // The part is opened but the closing "--XYZ--" never comes. The length is computed from the
    // text, so the body arrives whole and it is the form that is unfinished.
    std::string open_part = "--XYZ\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a\"\r\n\r\nRIFF";
    expect_json_error(raw_exchange(port,
                          "POST /api/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: "
                              + std::to_string(open_part.size()) + "\r\n\r\n" + open_part),
        400, "unterminated multipart");
    // The header gives no boundary parameter, so the service has nothing to split the body by.
    expect_json_error(raw_exchange(port,
                          "POST /api/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: multipart/form-data\r\nContent-Length: 4\r\n\r\nabcd"),
        400, "multipart without boundary");

    // Bodies over the limits are refused from their declared length, before reading them.
    std::string big_upload = "POST /api/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                             "Content-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: "
        + std::to_string(k_upload_limit + 1) + "\r\n\r\n";
    // Only the head is sent, with a declared 2,000,001 bytes, one over the limit. A service that
    // waited for the body before checking would not answer this.
    expect_json_error(raw_exchange(port, big_upload), 413, "upload over the limit");
    // Spaces between two braces are valid JSON for an empty object, so size is the only reason to
    // refuse this: within the limit it would get a 400 for the missing transcript.
    std::string ten_mb(10 * 1024 * 1024, ' ');
    ten_mb.front() = '{';
    ten_mb.back() = '}';
    expect_json_error(raw_exchange(port, json_post("/api/clean", ten_mb)), 413, "10 MB of JSON");
    // Without a declared length (chunked), the limit still holds.
    std::string chunked = "POST /api/clean HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Three chunks of 1 MiB, 3,145,728 bytes in all. The total is declared nowhere, so the service
    // has to count while it reads.
    std::string piece(1024 * 1024, ' ');
    for (int i = 0; i < 3; ++i) {
        char size[32];
        // Chunk sizes are written in hexadecimal: 1,048,576 becomes "100000".
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    expect_json_error(raw_exchange(port, chunked), 413, "chunked JSON over the limit");
    // Deep nesting inside the limit is just not an object.
    std::string deep(200000, '[');
    // 200,000 opening and as many closing brackets are valid JSON of 400,000 bytes. The expected
    // 400 means it passes the size limit and then fails as a non-object; a parser that recursed
    // once per bracket could run out of stack first.
    deep += std::string(200000, ']');
    expect_json_error(raw_exchange(port, json_post("/api/clean", deep)), 400, "deeply nested JSON");

    // Unknown paths under /api/ answer with a JSON error, unlike unknown page paths, which get the
    // console's 404 page.
    expect_json_error(raw_exchange(port, json_post("/api/no-such-thing", "{}")), 404, "unknown api path");
    // /api/clean exists for POST, yet GET is expected to give 404 like an unknown path.
    expect_json_error(raw_exchange(port, "GET /api/clean HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
        404, "GET on an api path");
    expect_json_error(
        raw_exchange(port, "GET /audio/nonsense/round.wav HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
        404, "unknown audio link");
    // The service is still there.
    auto c = client();
    auto r = c.Get("/healthz");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// Checks the origin rules in both forms a browser uses, the preflight and the request itself, and
// the Host rule that also holds when no Origin is sent.
TEST_F(LocalService, CorsOnlyForTheDesktopOrigin)
{
    const int port = s_service->port();
    // Asks as a browser does before a cross-origin POST with a JSON body and an authorization
    // header.
    auto preflight = [&](const std::string& origin) {
        return raw_exchange(port,
            "OPTIONS /api/clean HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nOrigin: " + origin
                + "\r\nAccess-Control-Request-Method: POST\r\n"
                  "Access-Control-Request-Headers: authorization, content-type\r\n\r\n");
    };
    auto ok = preflight("voxlet-app://localhost");
    EXPECT_EQ(ok.status, 204);
    EXPECT_EQ(ok.headers["access-control-allow-origin"], "voxlet-app://localhost");
    // Header names in RawResponse are looked up in lower case, but values keep the case the
    // service sent, so the capital A matters here.
    EXPECT_NE(ok.headers["access-control-allow-headers"].find("Authorization"), std::string::npos);
    auto refused = preflight("https://evil.example");
    EXPECT_EQ(refused.status, 403);
    // count() tells a header that was not sent from one sent empty, which looking it up with []
    // would not.
    EXPECT_EQ(refused.headers.count("access-control-allow-origin"), 0u);

    auto post = raw_exchange(
        port, json_post("/api/command", R"({"transcript":"clear","current":"x"})", {"Origin: voxlet-app://localhost"}));
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.headers["access-control-allow-origin"], "voxlet-app://localhost");
    // Script in a page of another origin can read a header of this kind only if the answer exposes
    // it, so without this the desktop app could not see the decoding time.
    EXPECT_NE(post.headers["access-control-expose-headers"].find("x-stt-ms"), std::string::npos);

    // Another web site cannot make the local user's service act, even with a simple request.
    auto cross = raw_exchange(port,
        "POST /api/delete-my-data HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Origin: https://evil.example\r\nContent-Length: 0\r\n\r\n");
    // A browser sends a POST without special headers straight away, with no preflight, so the
    // refusal has to happen on the request itself and before any data is deleted.
    EXPECT_EQ(cross.status, 403);
    // Nor through a host name of its own that resolves here.
    auto rebound = raw_exchange(port,
        "POST /api/delete-my-data HTTP/1.1\r\nHost: evil.example:8787\r\n"
        "Connection: close\r\nContent-Length: 0\r\n\r\n");
    // No Origin is sent in this request, so the Host name alone has to be enough to refuse it.
    EXPECT_EQ(rebound.status, 403);
    // The service's own pages are same-origin.
    auto own = raw_exchange(port,
        json_post("/api/command", R"({"transcript":"clear","current":"x"})",
            {"Origin: http://127.0.0.1:" + std::to_string(port)}));
    EXPECT_EQ(own.status, 200);
}

// Without tokens only literal loopback addresses and localhost count as this
// machine, and the allowed origins are fixed at start, never read from Host.
TEST_F(LocalService, LoopbackGuardParsesTheHostAndFixesTheOrigins)
{
    const int port = s_service->port();
    const std::string own = std::to_string(port);
    struct Case {
        const char* name;
        std::string host;
        std::string origin;  // empty: none sent
        int status;
    } cases[] = {
        {"rebinding name starting with 127.", "127.0.0.1.attacker.example:" + own, "", 403},
        {"rebinding name with its own origin", "127.0.0.1.attacker.example:" + own,
            "http://127.0.0.1.attacker.example:" + own, 403},
        {"short rebinding name", "127.evil.example", "", 403},
        {"localhost as a prefix", "localhost.attacker.example", "", 403},
        {"other loopback port as origin", "127.0.0.1:" + own, "http://127.0.0.1:1", 403},
        {"origin copied from a loopback Host", "127.0.0.2:" + own, "http://127.0.0.2:" + own, 403},
        {"literal address", "127.0.0.1:" + own, "", 200},
        {"other 127/8 address", "127.1.2.3:" + own, "", 200},
        {"localhost", "localhost:" + own, "http://localhost:" + own, 200},
        {"localhost in capitals", "LOCALHOST", "", 200},
        {"ipv6 loopback", "[::1]:" + own, "http://[::1]:" + own, 200},
        {"desktop origin", "127.0.0.1:" + own, "voxlet-app://localhost", 200},
    };
    const std::string body = R"({"transcript":"clear","current":"x"})";
    for (const auto& c : cases) {
        // The head is put together by hand so that Host can be any text, whatever address the
        // connection really goes to.
        std::string req = "POST /api/command HTTP/1.1\r\nHost: " + c.host
            + "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n";
        // An empty origin leaves the header out altogether, which is how a client other than a
        // browser usually asks.
        if (!c.origin.empty())
            req += "Origin: " + c.origin + "\r\n";
        auto r = raw_exchange(port, req + "\r\n" + body);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status != 200) {
            auto j = json::parse(r.body(), nullptr, false);
            EXPECT_TRUE(j.is_object() && j["error"].is_string()) << c.name << ": " << r.body();
        }
    }
}

// HTTP/1.1 reads a POST without Content-Length as one with an empty body.
TEST_F(LocalService, PostWithoutContentLengthHasAnEmptyBody)
{
    // The same empty body has two right outcomes: deleting needs no input and succeeds, while the
    // JSON routes must answer that nothing is not valid JSON. The first row really empties the
    // shared service's data.
    struct Case {
        const char* path;
        int status;
        const char* body_part;
    } cases[] = {
        {"/api/delete-my-data", 200, "\"eventsDeleted\""},
        {"/api/clean", 400, "not valid JSON"},
        {"/api/command", 400, "not valid JSON"},
    };
    for (const auto& c : cases) {
        auto r = raw_exchange(s_service->port(),
            std::string("POST ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_NE(r.body().find(c.body_part), std::string::npos) << c.path << ": " << r.body();
    }
}

// Text that storage cannot keep as it is (invalid UTF-8, NUL) is refused with
// the field's name, in JSON bodies and in forms alike.
TEST_F(LocalService, TextFieldsMustBeUtf8WithoutNul)
{
    const int port = s_service->port();
    struct JsonCase {
        const char* path;
        std::string body;
        const char* field;
    } json_cases[] = {
        {"/api/clean", R"({"transcript":"fin\u0000al"})", "`transcript`"},
        {"/api/clean", R"({"transcript":"a","vocabulary":["x\u0000"]})", "`vocabulary`"},
        {"/api/clean", R"({"transcript":"a","replacements":[{"from":"a","to":"\u0000"}]})", "`replacements`"},
        {"/api/command", R"({"transcript":"clear","current":"Nul\u0000 byte here."})", "`current`"},
        {"/api/delete-round", R"({"at":1,"final":"fin\u0000al"})", "`final`"},
        {"/api/correct-round", R"({"at":1,"final":"a","corrected":"b\u0000"})", "`corrected`"},
    };
    for (const auto& c : json_cases) {
        auto r = raw_exchange(port, json_post(c.path, c.body));
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_NE(r.body().find(c.field), std::string::npos) << c.body << ": " << r.body();
    }
    auto c = client();
    ASSERT_TRUE(c.Post("/api/delete-my-data", "", "application/json"));
    // Gives the forms below a round to belong to: its clean text is "Text check.", which they send
    // as the final text.
    raw_exchange(port, json_post("/api/clean", R"({"transcript":"text check","speechMs":500})"));
    // The values break UTF-8 in different ways: bytes that can never occur in it, a NUL in the
    // middle (hence the explicit length of 10), and a lead byte with nothing after it. The last
    // row is valid, with 15 letters and a two-byte character, 17 bytes in all, and must be
    // accepted.
    struct FormCase {
        const char* field;
        std::string value;
        int status;
    } form_cases[] = {
        {"final", "\xff\xfe broken", 400},
        {"raw", std::string("text\0check", 10), 400},
        {"language", "\xc3", 400},
        // Sixteen bytes would end inside "é": the cut falls before it.
        {"language", "abcdefghijklmno\xc3\xa9", 200},
    };
    for (const auto& fc : form_cases) {
        // A fresh form for each case, so a bad value from one row does not carry over into the
        // next.
        auto items = round_form(tone_wav(0.2), "text check", "Text check.");
        // The field is found by its name, so unlike the items[4] in RoundAudioChecksItsForm this
        // does not depend on the order in round_form().
        for (auto& item : items)
            if (item.name == fc.field)
                item.content = fc.value;
        auto r = c.Post("/api/round-audio", items);
        ASSERT_TRUE(r) << fc.field;
        EXPECT_EQ(r->status, fc.status) << fc.field << ": " << r->body;
        if (fc.status == 400) {
            // The backquotes are part of what is searched for, so a message that merely uses a
            // word such as "final" does not pass.
            EXPECT_NE(r->body.find(std::string("`") + fc.field + "`"), std::string::npos) << r->body;
        }
    }
}

// Audio links point at the service's own loopback address, whatever Host said.
TEST_F(LocalService, AudioLinksIgnoreTheRequestHost)
{
    auto c = client();
    ASSERT_TRUE(c.Post("/api/delete-my-data", "", "application/json"));
    // Stores the round whose clip is uploaded in the next step; without the clip there would be no
    // link to hand out.
    raw_exchange(s_service->port(), json_post("/api/clean", R"({"transcript":"link check","speechMs":500})"));
    ASSERT_EQ(c.Post("/api/round-audio", round_form(tone_wav(0.2), "link check", "Link check."))->status, 200);
    const std::string body = json{{"at", service::now_ms()}, {"final", "Link check."}}.dump();
    // "localhost:1" is a Host the loopback guard accepts, so the request gets through, but its
    // port is not the service's. A link built from Host would therefore begin with the wrong
    // address and fail the check below.
    auto r = raw_exchange(s_service->port(),
        "POST /api/extract-audio HTTP/1.1\r\nHost: localhost:1\r\nConnection: close\r\n"
        "Content-Type: application/json\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(r.status, 200) << r.body();
    EXPECT_TRUE(json::parse(r.body())["url"].get<std::string>().starts_with(s_service->base_url() + "/audio/"))
        << r.body();
}

// Audio over the longest take the console records is refused before decoding.
TEST_F(LocalService, RecordingsOverTheDurationLimitAreRefused)
{
    // 131 s at 4 kHz fits the upload limit but not the duration limit.
    std::vector<std::int16_t> samples(4000 * 131, 100);
    // 4000 samples a second for 131 seconds is 524,000 samples or 1,048,000 bytes, about half of
    // k_upload_limit. The 413 can therefore come only from the duration, one second over the 130 s
    // named in the message.
    const auto wav = encode_wav(samples, 4000);
    auto c = client();
    auto r = c.Post("/api/transcribe", httplib::MultipartFormDataItems{{"audio", wav, "recording", "audio/wav"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_NE(r->body.find("130 s"), std::string::npos) << r->body;
    // The limit also holds where the recording is merely stored and not decoded.
    r = c.Post("/api/round-audio", round_form(wav, "a", "A."));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_NE(r->body.find("130 s"), std::string::npos) << r->body;
}

// A take never hears what the take before it left in the decoder: with one
// decoder serving every take, a noisy recording comes out the same the first
// time, right after itself and after another recording. (The decoder's noise
// estimate used to carry over: this recording came out as "they will", then
// as "they have to know".)
TEST(ServiceDecoders, TheSameRecordingGivesTheSameTextWhateverCameBefore)
{
    // The folder is needed only until sox's output has been read into memory.
    auto dir = make_temp_dir("noisy");
    const auto noisy = dir / "noisy.wav";
    // A read sentence under loud pink noise, made the same way every run (-R).
    const std::string sentence =
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
    // With -m sox mixes its inputs, and the second input is itself a sox command whose output is
    // piped in: 3.3 s of pink noise at volume 0.3. Trimming to 3.29 s cuts the mix just before the
    // noise ends.
    const std::string cmd = "sox -R -m '" + sentence + "' '|sox -R -n -r 16000 -c 1 -p synth 3.3 pinknoise vol 0.3' '"
        + noisy.string() + "' trim 0 3.29";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto noisy_wav = read_file(noisy);
    std::filesystem::remove_all(dir);

    // One worker forces every take through the same decoder. With more, a take could land on
    // another one and hide what was left behind.
    auto service = ServiceProcess::start({"--sphinx-workers", "1"}, {});
    ASSERT_TRUE(service);
    httplib::Client c("127.0.0.1", service->port());
    c.set_read_timeout(60, 0);
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one. When there is no answer the placeholder text makes the comparisons fail
    // instead of following a null result.
    auto transcribe = [&](const std::string& wav) {
        auto r = c.Post("/api/transcribe", httplib::MultipartFormDataItems{{"audio", wav, "recording", "audio/wav"}});
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r ? json::parse(r->body, nullptr, false).value("text", "") : std::string("(no answer)");
    };
    // The noisy text itself is not written down, since what matters is that it stays the same.
    // This first take, on a decoder that has heard nothing yet, is what the later ones are
    // measured against.
    const auto first = transcribe(noisy_wav);
    EXPECT_EQ(transcribe(noisy_wav), first) << "right after itself";
    EXPECT_EQ(transcribe(goforward_wav()), "go forward ten meters");
    EXPECT_EQ(transcribe(noisy_wav), first) << "after another recording";
    // The clear recording is decoded after the noisy one as well, so the order is tested both
    // ways.
    EXPECT_EQ(transcribe(goforward_wav()), "go forward ten meters");
}

// The word list reaches the recogniser: a word the general model misses
// ("prudently", heard as "crudely") is heard with the list, and a take without the list afterwards is heard as it
// was before, on whichever decoder it lands.
TEST(ServiceDecoders, TheWordListIsHeardAndLeavesNoTrace)
{
    const auto sentence =
        read_file("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
    // One worker again, so the takes with and without the list share a decoder and anything the
    // list left behind would show.
    auto service = ServiceProcess::start({"--sphinx-workers", "1"}, {});
    ASSERT_TRUE(service);
    httplib::Client c("127.0.0.1", service->port());
    c.set_read_timeout(60, 0);
    auto transcribe = [&](const std::string& vocabulary) {
        httplib::MultipartFormDataItems items{{"audio", sentence, "recording", "audio/wav"}};
        // An empty argument leaves the field out entirely, so this is a take without a list and
        // not one with an empty list.
        if (!vocabulary.empty())
            items.push_back({"vocabulary", vocabulary, "", ""});
        auto r = c.Post("/api/transcribe", items);
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r ? json::parse(r->body, nullptr, false).value("text", "") : std::string("(no answer)");
    };
    const auto plain = transcribe("");
    // The general model hears "crudely" there; the word list makes it "prudently".
    EXPECT_EQ(plain.find("prudently"), std::string::npos) << plain;
    // The list is sent as one field with a word on each line.
    const auto listed = transcribe("Dashwood\nprudently");
    // The neighbouring words are part of the check: the word has to be heard in its place in the
    // sentence, not just somewhere in the text.
    EXPECT_NE(listed.find("be prudently in"), std::string::npos) << listed;
    // The three takes from here go list, no list, list. Together they cover the same list kept,
    // the list dropped and the list brought back, and each must match its earlier text exactly.
    EXPECT_EQ(transcribe("Dashwood\nprudently"), listed) << "the same list again";
    EXPECT_EQ(transcribe(""), plain) << "without the list after a take with it";
    EXPECT_EQ(transcribe("Dashwood\nprudently"), listed) << "with it once more";
}

// With the consent to store content, the user's own recent texts teach the
// recogniser their words as the word list does; without it they are not read.
TEST(ServiceDecoders, RecentTextsAreHeardOnlyWithTheConsentToStoreThem)
{
    const auto sentence =
        read_file("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
    // Both passes are set up alike except for the consent, so a difference in the text can come
    // only from that.
    for (const bool consent : {true, false}) {
        SCOPED_TRACE(consent ? "consent to store content" : "no consent");
        auto data = make_temp_dir("texts");
        {
            // A round the user dictated before, as the service stores it.
            auto store = service::make_sqlite_store(data / "voxlet.db");
            // The test writes to the database through the service's own storage code before the
            // process starts. The store goes out of scope at the end of this block, so the service
            // then opens a file nobody else is using.
            ASSERT_TRUE(store) << store.error().message;
            ASSERT_TRUE((*store)->set_consents("local", service::Consents{std::nullopt, consent, std::nullopt}));
            ASSERT_TRUE((*store)->add_round(
                service::NewRound{"local", 1700000000000, "spend it prudently", "Spend it prudently.", 3, 900, ""}));
        }
        auto service = ServiceProcess::start({"--data-dir", data.string(), "--sphinx-workers", "1"}, {});
        ASSERT_TRUE(service);
        httplib::Client c("127.0.0.1", service->port());
        c.set_read_timeout(60, 0);
        auto r =
            c.Post("/api/transcribe", httplib::MultipartFormDataItems{{"audio", sentence, "recording", "audio/wav"}});
        ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        const auto text = json::parse(r->body, nullptr, false).value("text", "");
        // One comparison for both passes: with the consent the word must be there, without it the
        // word must be missing.
        EXPECT_EQ(text.find("prudently") != std::string::npos, consent) << text;
    }
}

// The recogniser keeps the model it made of the user's texts from take to
// take, yet a consent withdrawn or the data deleted takes the texts out of the
// very next take, and a word added to the list is heard at the next take.
TEST(ServiceDecoders, KeptTextsGoAtTheTakeTheConsentOrTheDataGoesAndNewWordsCountAtOnce)
{
    const auto sentence =
        read_file("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
    // take_them_away is the one step in which the cases differ. An ASSERT inside it ends only that
    // function and not the test, so the takes that follow it still run.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& data, httplib::Client& c)> take_them_away;
    };
    const Case cases[] = {
        {"consent withdrawn",
            [](const std::filesystem::path& data, httplib::Client&) {
                // Opens the same database a second time while the service is running. The change
                // does not pass through the service, so it has to look at the stored consent at
                // each take and not rely on what it knew when it built the model.
                auto store = service::make_sqlite_store(data / "voxlet.db");
                ASSERT_TRUE(store) << store.error().message;
                ASSERT_TRUE((*store)->set_consents("local", service::Consents{std::nullopt, false, std::nullopt}));
            }},
        {"data deleted",
            [](const std::filesystem::path&, httplib::Client& c) {
                // Here the change goes through the service's own API, the other way the texts can
                // disappear.
                auto r = c.Post("/api/delete-my-data", "", "application/json");
                ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
            }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto data = make_temp_dir("kept-texts");
        {
            auto store = service::make_sqlite_store(data / "voxlet.db");
            ASSERT_TRUE(store) << store.error().message;
            // No consent is set in this database, yet the first take below must hear the word: a
            // user who has made no choice is treated as having agreed.
            ASSERT_TRUE((*store)->add_round(
                service::NewRound{"local", 1700000000000, "spend it prudently", "Spend it prudently.", 3, 900, ""}));
        }
        auto service = ServiceProcess::start({"--data-dir", data.string(), "--sphinx-workers", "1"}, {});
        ASSERT_TRUE(service);
        httplib::Client c("127.0.0.1", service->port());
        c.set_read_timeout(60, 0);
        auto transcribe = [&](const std::string& vocabulary) {
            httplib::MultipartFormDataItems items{{"audio", sentence, "recording", "audio/wav"}};
            if (!vocabulary.empty())
                items.push_back({"vocabulary", vocabulary, "", ""});
            auto r = c.Post("/api/transcribe", items);
            EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
            return r ? json::parse(r->body, nullptr, false).value("text", "") : std::string("(no answer)");
        };
        const auto with_texts = transcribe("");
        EXPECT_NE(with_texts.find("prudently"), std::string::npos) << with_texts;
        // The second take must equal the first, so the comparison after take_them_away() starts
        // from a result known to repeat.
        EXPECT_EQ(transcribe(""), with_texts) << "the kept model, at the next take";
        test.take_them_away(data, c);
        // This is the first take after the change. A service that refreshed its model only later
        // would still write the word here.
        const auto without = transcribe("");
        EXPECT_EQ(without.find("prudently"), std::string::npos) << without;
        // Without the texts the word is back in the list: heard at the next take.
        const auto listed = transcribe("prudently");
        EXPECT_NE(listed.find("prudently"), std::string::npos) << listed;
        std::filesystem::remove_all(data);
    }
}

// Decoders are loaded by the transcriptions that need them, at most as many as
// configured. With every one busy a transcription waits a bounded time and is
// then told to come back, while the rest of the service keeps answering.
TEST(ServiceLoad, BusyDecodersAnswer503WithARetryHint)
{
    // Speech keeps a decoder busy far longer than the 50 ms wait (a tone decodes almost at once).
    auto raw = read_file(k_goforward);
    std::vector<std::int16_t> speech;
    // Repeats the whole recording until there are at least 320,000 samples, 20 s at 16000 Hz. It
    // always ends on a full repetition, so the result may be somewhat longer.
    while (speech.size() < 16000 * 20) {
        const auto at = speech.size();
        speech.resize(at + raw.size() / 2);
        // raw.size() / 2 * 2 rounds an odd size down to whole samples, matching the room the
        // resize above has just made.
        std::memcpy(speech.data() + at, raw.data(), raw.size() / 2 * 2);
    }
    const auto wav = encode_wav(speech, 16000);
    for (const int workers : {1, 2}) {
        SCOPED_TRACE("decoders: " + std::to_string(workers));
        auto service =
            ServiceProcess::start({"--sphinx-workers", std::to_string(workers), "--sphinx-wait-ms", "50"}, {});
        ASSERT_TRUE(service);
        // The first decoder is loaded at the first transcription after start.
        {
            httplib::Client c("127.0.0.1", service->port());
            c.set_read_timeout(60, 0);
            // This short take runs alone, so loading the first decoder is over before the uploads
            // compete for it.
            auto r = c.Post("/api/transcribe",
                httplib::MultipartFormDataItems{{"audio", goforward_wav(), "recording", "audio/wav"}});
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 200) << r->body;
            EXPECT_EQ(json::parse(r->body, nullptr, false)["text"], "go forward ten meters");
        }
        // Two uploads more than there are decoders: 3 for one decoder, 4 for two.
        const int uploads_count = workers + 2;
        struct Answer {
            // Stays -1 when a connection gives no answer at all, which then fails the 503 check
            // below instead of passing unseen.
            int status = -1;
            std::string retry_after, body;
        };
        // Sized before the threads start and not changed afterwards. Each thread writes only its
        // own element and the results are read after join(), so no lock is needed.
        std::vector<Answer> answers(static_cast<std::size_t>(uploads_count));
        std::vector<std::thread> uploads;
        for (int i = 0; i < uploads_count; ++i) {
            // i is captured by value because the loop goes on changing it. Each thread has a
            // client of its own, so the uploads really run side by side and do not queue on one
            // connection.
            uploads.emplace_back([&, i] {
                httplib::Client c("127.0.0.1", service->port());
                c.set_read_timeout(120, 0);
                auto r = c.Post(
                    "/api/transcribe", httplib::MultipartFormDataItems{{"audio", wav, "recording", "audio/wav"}});
                if (r)
                    answers[static_cast<std::size_t>(i)] = {r->status, r->get_header_value("Retry-After"), r->body};
            });
        }
        httplib::Client c("127.0.0.1", service->port());
        c.set_read_timeout(30, 0);
        // Asked before the threads are joined, so that the uploads can still be occupying the
        // decoders.
        auto health = c.Get("/healthz");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);
        for (auto& t : uploads)
            t.join();
        int decoded = 0, busy = 0;
        for (const auto& a : answers) {
            if (a.status == 200) {
                ++decoded;
            } else {
                EXPECT_EQ(a.status, 503) << a.body;
                EXPECT_EQ(a.retry_after, "5");
                EXPECT_NE(a.body.find("busy"), std::string::npos) << a.body;
                ++busy;
            }
        }
        // Every configured decoder works at once; the uploads beyond them are turned away.
        EXPECT_GE(decoded, workers);
        EXPECT_GE(busy, 1);
    }
}

// The database holds what the user dictated: its files are the owner's alone,
// also when an older version left one readable by others.
TEST(ServiceFiles, DatabaseFilesAreReadableByTheOwnerOnly)
{
    // Runs once with no database and once with a file that is already there, because setting the
    // mode only when creating a file would miss the second case.
    for (const bool existing : {false, true}) {
        auto data = make_temp_dir("perms");
        if (existing) {
            // SQLite takes an empty file for a new database, so the service can start on it. The
            // mode is then set explicitly, since the one a new file gets depends on the umask.
            write_file(data / "voxlet.db", "");
            std::filesystem::permissions(data / "voxlet.db", std::filesystem::perms(0644));
        }
        auto service = ServiceProcess::start({"--data-dir", data.string(), "--stt-engine", "openai"}, {});
        ASSERT_TRUE(service);
        // The clean-up stores a round, so the database has been written to before its side files
        // are checked.
        auto r = raw_exchange(service->port(), json_post("/api/clean", R"({"transcript":"private","speechMs":5})"));
        ASSERT_EQ(r.status, 200);
        // The -wal and -shm files hold recent changes beside the main file and need the same
        // protection. They are checked while the service runs, because SQLite normally removes
        // them when the last connection closes.
        for (const char* name : {"voxlet.db", "voxlet.db-wal", "voxlet.db-shm"}) {
            std::error_code ec;
            auto perms = std::filesystem::status(data / name, ec).permissions();
            ASSERT_FALSE(ec) << name;
            // The mask leaves only the read, write and execute bits. The result must be exactly
            // 0600, so a missing owner right fails as well.
            EXPECT_EQ(perms & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
                << name << (existing ? " (existing file)" : "");
        }
        // The process has to end before its data folder is removed.
        service.reset();
        std::filesystem::remove_all(data);
    }
}

TEST_F(LocalService, ServesConsolePagesAndVadFiles)
{
    auto c = client();
    // A null type means only the status is checked further, not the header or the content. An
    // empty body_part is found in any text, so for the two binary files the type is what counts.
    struct Case {
        const char* path;
        int status;
        const char* type;
        const char* body_part;
    } cases[] = {
        {"/app/", 200, "text/html; charset=utf-8", "<title>app</title>"},
        {"/route/", 200, "text/html; charset=utf-8", "<title>route</title>"},
        {"/vad/silero_vad_legacy.onnx", 200, "application/octet-stream", ""},
        {"/vad/ort-wasm-simd-threaded.wasm", 200, "application/wasm", ""},
        {"/assets/app-1234.js", 200, "text/javascript; charset=utf-8", "console.log"},
        {"/no/such/page", 404, "text/html; charset=utf-8", "<title>lost</title>"},
        {"/../secret.txt", 404, nullptr, nullptr},
        {"/%2e%2e/secret.txt", 404, nullptr, nullptr},
        {"/app/../../secret.txt", 404, nullptr, nullptr},
    };
    for (auto& tc : cases) {
        auto r = c.Get(tc.path);
        ASSERT_TRUE(r) << tc.path;
        EXPECT_EQ(r->status, tc.status) << tc.path;
        EXPECT_EQ(r->body.find("secret"), std::string::npos) << tc.path;
        if (tc.type) {
            EXPECT_EQ(r->get_header_value("Content-Type"), tc.type) << tc.path;
            EXPECT_NE(r->body.find(tc.body_part), std::string::npos) << tc.path;
        }
    }
    // "//app/" would send a browser to the host "app": one leading slash only. The query stays, so
    // a sign-in's code survives the move to the folder's page.
    struct Redirect {
        // The query is expected to come back unchanged, still escaped: %2F and %20 must not be
        // decoded on the way.
        const char* target;
        const char* location;
    };
    const Redirect redirects[] = {
        {"/app", "/app/"},
        {"//app", "/app/"},
        {"///app", "/app/"},
        {"/app?code=abc", "/app/?code=abc"},
        {"//app?code=abc&x=%2F", "/app/?code=abc&x=%2F"},
        {"/auth/desktop?code=abc", "/auth/desktop/?code=abc"},
        {"/auth/desktop?error_description=Denied%20here", "/auth/desktop/?error_description=Denied%20here"},
    };
    // The request line is written out here, so a target such as "//app" reaches the service as it
    // stands and the redirect itself can be looked at.
    for (const auto& r : redirects) {
        auto redirect = raw_exchange(s_service->port(),
            std::string("GET ") + r.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(redirect.status, 301) << r.target;
        EXPECT_EQ(redirect.headers["location"], r.location) << r.target;
    }
    auto home = raw_exchange(s_service->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // "/" gives a temporary redirect and the folders a permanent one, which browsers may remember.
    EXPECT_EQ(home.status, 302);
    EXPECT_EQ(home.headers["location"], "/app/");

    auto config = c.Get("/config.js");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->status, 200);
    // location.origin stands outside quotes: it is evaluated in the browser, so the same file is
    // right for whichever address the page was loaded from. The second value is the one
    // SetUpTestSuite() put into the environment.
    EXPECT_EQ(config->body,
        "window.__VOXLET_CONFIG__ = {\"serviceBaseUrl\": location.origin, "
        "\"supabaseUrl\": \"https://example.supabase.co\"};\n");
}

TEST(ServiceStartup, HelpListsEverySettingAndBadSettingsFailClearly)
{
    auto dir = make_temp_dir("help");
    auto out = dir / "help.txt";
    ASSERT_EQ(std::system((std::string(VOXLET_SERVICE_BINARY) + " --help > " + out.string()).c_str()), 0);
    auto help = read_file(out);
    // Settings are looked for by environment name, by option and, for a few, by default value. A
    // new setting is covered only if its name is added here.
    for (auto* name :
        {"VOXLET_LISTEN", "--listen", "127.0.0.1:8787", "VOXLET_DATA_DIR", "--data-dir", "SUPABASE_JWT_SECRET",
            "VOXLET_JWT_PUBLIC_KEY_FILE", "VOXLET_STT_ENGINE", "VOXLET_CLEAN_ENGINE", "VOXLET_STT_API_KEY",
            "VOXLET_LLM_API_KEY", "VOXLET_DATABASE_URL", "VOXLET_ALLOWED_ORIGINS", "voxlet-app://localhost"})
        EXPECT_NE(help.find(name), std::string::npos) << name;

    // The messages for --stt-engine and --threads are expected to name the environment form of the
    // setting, although the value came from the command line.
    struct Case {
        std::string args;
        const char* message;
    } cases[] = {
        {"--stt-engine whisperx", "VOXLET_STT_ENGINE"},
        {"--listen nowhere", "HOST:PORT"},
        {"--listen 0.0.0.0:0", "127.0.0.1 only"},
        {"--threads 0", "VOXLET_THREADS"},
        {"--no-such-option 1", "unknown option"},
    };
    for (auto& tc : cases) {
        auto err = dir / "err.txt";
        // std::system() waits for the program to end, so a service that started in spite of the
        // bad setting would hang the test. The data folder is a temporary one, and only the error
        // output is kept.
        int rc = std::system((std::string(VOXLET_SERVICE_BINARY) + " " + tc.args + " --data-dir " + (dir / "d").string()
            + " > /dev/null 2> " + err.string())
                                 .c_str());
        EXPECT_NE(rc, 0) << tc.args;
        EXPECT_NE(read_file(err).find(tc.message), std::string::npos) << tc.args << ": " << read_file(err);
    }
    std::filesystem::remove_all(dir);
}

TEST(ServiceStartup, VersionComesFromTheVersionFile)
{
    auto dir = make_temp_dir("version");
    auto out = dir / "version.txt";
    ASSERT_EQ(std::system((std::string(VOXLET_SERVICE_BINARY) + " --version > " + out.string()).c_str()), 0);
    std::string version = read_file(VOXLET_VERSION_FILE);
    ASSERT_FALSE(version.empty());
    // Compared byte for byte without trimming: a line break at the end of the version file must
    // also be printed.
    EXPECT_EQ(read_file(out), "voxlet-service " + version);
    std::filesystem::remove_all(dir);
}

// Covers the settings file, with its comment line and quoted value, and then an orderly stop.
TEST(ServiceStartup, ConfigFileAndSigterm)
{
    auto dir = make_temp_dir("conf");
    write_file(dir / "service.conf", "# settings\nVOXLET_CLEAN_ENGINE=rules\nVOXLET_SUPABASE_ANON_KEY=\"anon-key\"\n");
    auto service = ServiceProcess::start({"--config", (dir / "service.conf").string()}, {});
    ASSERT_TRUE(service);
    auto r = raw_exchange(service->port(), "GET /config.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The quotes around the value in the settings file must be taken off. If they were kept, the
    // script would show them escaped inside its own quotes and this search would fail.
    EXPECT_NE(r.body().find("\"supabaseAnonKey\": \"anon-key\""), std::string::npos) << r.body();
    // A requested stop must count as success, with an exit status of 0.
    EXPECT_EQ(service->terminate(), 0);
    std::filesystem::remove_all(dir);
}

namespace {

// What arrives on a socket until the service closes it or the deadline passes.
struct Ending {
    std::string received;
    bool closed = false;
};
// Collects what arrives until the other side closes or the deadline passes. `closed` tells the two
// apart, and what was received so far is returned in both cases.
Ending read_until_closed(int fd, std::chrono::steady_clock::time_point deadline)
{
    Ending e;
    for (;;) {
        // The time left is worked out anew on every pass, so a peer that sends a byte now and then
        // cannot push the deadline back.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return e;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return e;
        char buf[4096];
        auto n = recv(fd, buf, sizeof buf, 0);
        // 0 is an orderly close and a negative result an error such as a reset. Both count as
        // closed, since a service cutting off a client may cause either.
        if (n <= 0) {
            e.closed = true;
            return e;
        }
        e.received.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

// Slow and oversized clients are cut off by the head deadline, the connection
// caps and the body and head limits, while /healthz and a clean-up keep answering.
TEST(ServiceConnections, SlowAndOversizedClientsAreBounded)
{
    // The limits are small so the test reaches them quickly: 1.5 s for a head, 40 connections per
    // address and 65,536 bytes of JSON. The counts and messages below repeat these numbers.
    auto service = ServiceProcess::start({},
        {{"VOXLET_HEAD_TIMEOUT_MS", "1500"}, {"VOXLET_MAX_CLIENT_CONNECTIONS", "40"},
            {"VOXLET_MAX_JSON_BYTES", "65536"}});
    ASSERT_TRUE(service);
    const int port = service->port();

    // 100 slow clients from 127.0.0.2, each a byte into its head.
    constexpr int k_slow = 100;
    std::vector<int> slow;
    const auto opened = std::chrono::steady_clock::now();
    for (int i = 0; i < k_slow; ++i) {
        int fd = connect_from("127.0.0.2", port);
        ASSERT_GE(fd, 0);
        // MSG_NOSIGNAL turns a write to a connection the service has already closed into an error
        // result; otherwise SIGPIPE would end the whole test program.
        ASSERT_EQ(send(fd, "G", 1, MSG_NOSIGNAL), 1);
        slow.push_back(fd);
    }
    auto health = raw_exchange(port, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(health.status, 200);
    auto clean = raw_exchange(port, json_post("/api/clean", R"({"transcript":"um hello world"})"));
    EXPECT_EQ(clean.status, 200);
    // Leaves out the first letter, so the check does not depend on whether it is a capital.
    EXPECT_NE(clean.body().find("ello world"), std::string::npos) << clean.body();

    // Past the per-address cap a client is told 503 at once; the rest are closed
    // when the head deadline passes, not before.
    int refused = 0, cut_off = 0;
    for (int fd : slow) {
        auto e = read_until_closed(fd, std::chrono::steady_clock::now() + std::chrono::seconds(20));
        EXPECT_TRUE(e.closed);
        if (e.received.starts_with("HTTP/1.1 503")) {
            EXPECT_NE(e.received.find("\"error\""), std::string::npos) << e.received;
            ++refused;
        } else {
            EXPECT_EQ(e.received, "");
            // The clock started before the first connection, and 1400 ms leaves a little slack
            // below the configured 1500. A client cut off clearly too early fails here.
            EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(1400));
            ++cut_off;
        }
        close(fd);
    }
    // The counts are exact: an admitted client keeps its place until the head deadline, so of 100
    // clients 40 are held and 60 refused.
    EXPECT_EQ(cut_off, 40);
    EXPECT_EQ(refused, k_slow - 40);

    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"header line over the limit",
            "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"head of many lines over the limit",
            [] {
                // 2000 lines of 17 to 20 bytes make 38,890 bytes. Each line is short, so this
                // reaches the limit on the head as a whole, where the case before it has a single
                // line of over 20,000 bytes.
                std::string r = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";
                for (int i = 0; i < 2000; ++i)
                    r += "X-" + std::to_string(i) + ": 0123456789\r\n";
                return r + "\r\n";
            }(),
            431},
        {"not HTTP", "HELLO\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        auto r = raw_exchange(port, c.request);
        EXPECT_EQ(r.status, c.status) << c.name;
        auto j = json::parse(r.body(), nullptr, false);
        EXPECT_TRUE(j.is_object() && j["error"].is_string()) << c.name << ": " << r.body();
    }

    // A chunked body over the route's limit is answered at the limit, long before
    // the 24 MB the client would send.
    int fd = connect_from("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    std::string head = "POST /api/clean HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n";
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // 10000 is hexadecimal for 65,536, so the first chunk just fills the limit and the second goes
    // over it. Sending all 24 MiB would take about 384 of them.
    const std::string piece = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    std::size_t sent = 0;
    bool answered = false;
    while (sent < 24u * 1024 * 1024) {
        pollfd pfd{fd, POLLIN, 0};
        // A timeout of 0 only looks whether an answer has come and does not wait, so the client
        // goes on sending until the service reacts.
        if (poll(&pfd, 1, 0) > 0) {
            answered = true;
            break;
        }
        auto n = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        // A failed send also ends the loop: the service may have closed the connection before the
        // poll above saw its answer.
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    auto e = read_until_closed(fd, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    close(fd);
    EXPECT_TRUE(answered || sent < 24u * 1024 * 1024) << sent;
    // The bound is far above 65,536 because the socket buffers on both sides take in data the
    // service has not read. It is still only a third of what the client meant to send.
    EXPECT_LT(sent, 8u * 1024 * 1024);
    EXPECT_TRUE(e.received.starts_with("HTTP/1.1 413")) << e.received.substr(0, 200);
    EXPECT_NE(e.received.find("at most 65536 bytes"), std::string::npos) << e.received.substr(0, 400);

    // Asks once more after all the cut-off connections, to show that they left the service able to
    // answer.
    health = raw_exchange(port, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(health.status, 200);
}

// Folder redirects keep the query (sign-in links carry their code in it) and
// never start with two slashes.
TEST(ServiceConnections, RedirectsKeepTheQuery)
{
    auto console = make_temp_dir("console");
    for (const char* dir : {"app", "auth/desktop"}) {
        std::filesystem::create_directories(console / dir);
        std::ofstream(console / dir / "index.html") << "<!doctype html><title>page</title>";
    }
    auto service = ServiceProcess::start({"--console-dir", console.string()}, {});
    ASSERT_TRUE(service);
    struct Case {
        const char* target;
        int status;
        const char* location;
    };
    const Case cases[] = {
        {"/auth/desktop?code=abc", 301, "/auth/desktop/?code=abc"},
        {"/app?code=x&state=y", 301, "/app/?code=x&state=y"},
        {"//app?code=x", 301, "/app/?code=x"},
        {"/app", 301, "/app/"},
        {"/?code=z", 302, "/app/?code=z"},
    };
    for (const auto& c : cases) {
        auto r = raw_exchange(service->port(),
            std::string("GET ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.headers["location"], c.location) << c.target;
    }
}

// The site offers the packages in its download folder by plain file name: nothing
// else in that folder, nothing below or beside it, and never one of the pages.
TEST(ServiceDownloads, OnlyPackagesStraightInsideTheDownloadFolder)
{
    auto base = make_temp_dir("downloads");
    auto folder = base / "download";
    // Creates the download folder along with the one inside it.
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "voxlet_1.2.3_amd64.deb") << "package bytes";
    std::ofstream(folder / "notes.txt") << "not a package";
    // It has the right ending but a leading dot, so the ending alone must not be enough for a file
    // to be offered.
    std::ofstream(folder / ".hidden.deb") << "hidden";
    std::ofstream(folder / "sub" / "inner.deb") << "below";
    std::ofstream(base / "beside.deb") << "beside";
    std::filesystem::create_directories(base / "console");
    std::ofstream(base / "console" / "index.html") << "<!doctype html><title>home</title>";
    auto service =
        ServiceProcess::start({"--console-dir", (base / "console").string(), "--download-dir", folder.string()}, {});
    ASSERT_TRUE(service);
    struct Case {
        const char* target;
        int status;
    };
    // The paths that climb out come plain and escaped: ..%2F decodes to ../ and %2E%2E to two
    // dots, so a check made only before decoding would miss them. The last two rows make sure the
    // folder gives neither a listing nor a page.
    const Case cases[] = {
        {"/download/voxlet_1.2.3_amd64.deb", 200},
        {"/download/voxlet_9.9.9_amd64.deb", 404},
        {"/download/notes.txt", 404},
        {"/download/.hidden.deb", 404},
        {"/download/sub/inner.deb", 404},
        {"/download/../beside.deb", 404},
        {"/download/..%2Fbeside.deb", 404},
        {"/download/%2E%2E/beside.deb", 404},
        {"/download/", 404},
        {"/download/index.html", 404},
    };
    for (const auto& c : cases) {
        auto r = raw_exchange(service->port(),
            std::string("GET ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(r.body(), "package bytes");
            EXPECT_EQ(r.headers["content-type"], "application/vnd.debian.binary-package");
            // Sent as an attachment, so the browser saves the package under its own name.
            EXPECT_EQ(r.headers["content-disposition"], "attachment; filename=\"voxlet_1.2.3_amd64.deb\"");
        }
    }
}

}  // namespace
}  // namespace voxlet::test
