// /api/transcribe-stream on the real binary, with Beast's WebSocket client on
// 127.0.0.1: a take decoded while it is sent, and every way a stream can go
// wrong ending with a close reason and the decoder free again.
#include "audio/wav.h"
#include "service_process.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <httplib.h>
#include <jwt.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <variant>

namespace voxlet::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;

const char* k_goforward = "/usr/share/pocketsphinx/test/data/goforward.raw";
const std::string k_secret = "super-secret-jwt-token-with-at-least-32-characters-long";
// 85 ms at 16 kHz, about what the console sends per microphone chunk.
constexpr std::size_t k_piece_samples = 1360;

std::vector<std::int16_t> goforward()
{
    auto raw = read_file(k_goforward);
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

struct Closed {
    int code = 0;
    std::string reason;
};

// One stream as a client sees it. Every wait is bounded so a service that
// never answers fails the test instead of hanging it.
class StreamClient {
public:
    // The handshake's HTTP status: 101 when the stream is open.
    int open(int port, const std::string& origin = "")
    {
        beast::error_code ec;
        beast::get_lowest_layer(m_ws).connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
        if (ec)
            return 0;
        m_ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
            if (!origin.empty())
                r.set(beast::http::field::origin, origin);
        }));
        websocket::response_type response;
        m_ws.handshake(response, "127.0.0.1:" + std::to_string(port), "/api/transcribe-stream", ec);
        m_ws.binary(true);
        return static_cast<int>(response.result_int());
    }

    void start(const std::string& token = "", const std::string& language = "")
    {
        text(json{{"type", "start"}, {"token", token}, {"language", language}}.dump());
    }
    void text(const std::string& message)
    {
        beast::error_code ec;
        m_ws.text(true);
        m_ws.write(asio::buffer(message), ec);
    }
    void audio(std::span<const std::int16_t> samples)
    {
        beast::error_code ec;
        m_ws.binary(true);
        m_ws.write(asio::buffer(samples.data(), samples.size_bytes()), ec);
    }
    void bytes(const std::string& raw)
    {
        beast::error_code ec;
        m_ws.binary(true);
        m_ws.write(asio::buffer(raw), ec);
    }
    // Leaves without a close frame, as a crashed or disconnected client does.
    void drop()
    {
        beast::error_code ec;
        beast::get_lowest_layer(m_ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(m_ws).close();
    }

    // The next message, or how the stream was closed.
    std::variant<json, Closed> next(std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        beast::flat_buffer buffer;
        beast::error_code result = asio::error::timed_out;
        beast::get_lowest_layer(m_ws).expires_after(timeout);
        m_ws.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
        m_io.restart();
        m_io.run();
        if (result == websocket::error::closed)
            return Closed{m_ws.reason().code, std::string(m_ws.reason().reason.c_str())};
        if (result)
            return Closed{-1, result.message()};
        return json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    }

    // Reads until the stream closes; the partials and the final seen on the way.
    struct Outcome {
        std::vector<std::string> partials;
        std::optional<std::string> final_text;
        Closed closed;
    };
    Outcome until_closed()
    {
        Outcome out;
        for (;;) {
            auto m = next();
            if (auto* c = std::get_if<Closed>(&m)) {
                out.closed = *c;
                return out;
            }
            auto& message = std::get<json>(m);
            if (message.value("type", "") == "partial")
                out.partials.push_back(message.value("text", ""));
            else if (message.value("type", "") == "final") {
                out.final_text = message.value("text", "");
                // As the console does: the take is over, so the client closes.
                beast::error_code ec;
                m_ws.close(websocket::close_code::normal, ec);
                out.closed = Closed{ec ? -1 : 1000, "closed by the client"};
                return out;
            }
        }
    }

private:
    asio::io_context m_io;
    websocket::stream<beast::tcp_stream> m_ws{m_io};
};

long rss_kb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::atol(line.c_str() + 6);
    return -1;
}

std::string batch_text(int port, const std::vector<std::int16_t>& samples)
{
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    auto r = c.Post("/api/transcribe",
        httplib::MultipartFormDataItems{{"audio", service::encode_wav(samples, 16000), "recording", "audio/wav"}});
    return r && r->status == 200 ? json::parse(r->body, nullptr, false).value("text", "") : "(failed)";
}

// One decoder, a short wait for it and a short silence limit, so the limits
// are reached in a test's time.
class StreamService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_service = ServiceProcess::start(
            {"--sphinx-workers", "1", "--sphinx-wait-ms", "500", "--head-timeout-ms", "1500"}, {});
    }
    static void TearDownTestSuite() { s_service.reset(); }
    void SetUp() override { ASSERT_TRUE(s_service) << "the service did not start"; }
    int port() const { return s_service->port(); }

    static inline std::unique_ptr<ServiceProcess> s_service;
};

TEST_F(StreamService, StreamedTakeGivesTheBatchTranscriptWithPartialsOnTheWay)
{
    const auto samples = goforward();
    StreamClient client;
    ASSERT_EQ(client.open(port(), "voxlet-app://localhost"), 101);
    client.start("", "en");
    // At twice the speed of speech, so the service has time to say what it heard so far.
    for (std::size_t at = 0; at < samples.size(); at += k_piece_samples) {
        client.audio(std::span(samples).subspan(at, std::min(k_piece_samples, samples.size() - at)));
        std::this_thread::sleep_for(std::chrono::milliseconds(42));
    }
    client.text(R"({"type":"end"})");
    auto out = client.until_closed();
    ASSERT_TRUE(out.final_text) << out.closed.code << " " << out.closed.reason;
    EXPECT_EQ(*out.final_text, "go forward ten meters");
    EXPECT_EQ(*out.final_text, batch_text(port(), samples));
    EXPECT_EQ(out.closed.code, 1000) << out.closed.reason;
    ASSERT_FALSE(out.partials.empty());
    EXPECT_NE(out.partials.back(), "");
}

// A noisy take streamed comes out as it does whole: at its end it is heard again
// through the noise suppressor, from a clean decoder.
TEST_F(StreamService, StreamedNoisyTakeGivesTheBatchTranscript)
{
    auto dir = make_temp_dir("noisy-stream");
    const auto noisy = dir / "noisy.wav";
    // A read sentence under pink noise, made the same way every run (-R).
    const std::string cmd =
        "sox -R -m /usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav "
        "'|sox -R -n -r 16000 -c 1 -p synth 3.3 pinknoise vol 0.3' '"
        + noisy.string() + "' trim 0 3.29";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto wav = service::parse_wav(read_file(noisy));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(wav) << wav.error();
    const auto& samples = wav->samples;
    StreamClient client;
    ASSERT_EQ(client.open(port(), "voxlet-app://localhost"), 101);
    client.start("", "en");
    for (std::size_t at = 0; at < samples.size(); at += k_piece_samples)
        client.audio(std::span(samples).subspan(at, std::min(k_piece_samples, samples.size() - at)));
    client.text(R"({"type":"end"})");
    auto out = client.until_closed();
    ASSERT_TRUE(out.final_text) << out.closed.code << " " << out.closed.reason;
    EXPECT_NE(*out.final_text, "");
    EXPECT_EQ(*out.final_text, batch_text(port(), samples));
}

// A short take streamed gets the command grammar's second opinion at its end,
// and dictation the grammar alone turned into commands ("clear it", "replace
// send to report") stays dictation (commands_heard_test.cpp has the whole
// recordings, and what the opinion is worth).
TEST_F(StreamService, StreamedShortDictationStaysDictation)
{
    const auto dir = make_temp_dir("streamed-dictation");
    httplib::Client c("127.0.0.1", port());
    for (const char* voice : {"kal16", "slt"})
        for (const char* said : {"clearly", "please send the report", "see you tomorrow"}) {
            const auto file = dir / "take.wav";
            const auto cmd = "flite -voice " + std::string(voice) + " -t '" + said + "' -o '" + file.string() + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            auto wav = service::parse_wav(read_file(file));
            ASSERT_TRUE(wav && wav->sample_rate == 16000);
            StreamClient client;
            ASSERT_EQ(client.open(port(), "voxlet-app://localhost"), 101);
            client.start("", "en");
            for (std::size_t at = 0; at < wav->samples.size(); at += k_piece_samples)
                client.audio(std::span(wav->samples).subspan(at, std::min(k_piece_samples, wav->samples.size() - at)));
            client.text(R"({"type":"end"})");
            auto out = client.until_closed();
            ASSERT_TRUE(out.final_text) << out.closed.code << " " << out.closed.reason;
            auto r = c.Post("/api/command",
                json{{"transcript", *out.final_text}, {"current", "Hello world. It is late."}}.dump(),
                "application/json");
            ASSERT_TRUE(r && r->status == 200);
            EXPECT_FALSE(json::parse(r->body).value("command", true))
                << voice << ": " << said << " came out as " << *out.final_text;
        }
    std::filesystem::remove_all(dir);
}

// The caller's phrases hear a streamed take as they hear a whole recording:
// "four queen of clubs", which the language model alone hears as "for queen of clubs".
TEST_F(StreamService, StreamedTakeIsHeardThroughTheExpectedPhrases)
{
    const auto wav = service::parse_wav(read_file("/usr/share/pocketsphinx/test/data/cards/002.wav"));
    ASSERT_TRUE(wav && wav->sample_rate == 16000);
    json phrases = json::array();
    for (const char* rank : {"four", "five", "queen", "king"}) {
        phrases.push_back(rank);
        for (const char* suit : {"clubs", "hearts"})
            phrases.push_back(std::string(rank) + " of " + suit);
    }
    StreamClient client;
    ASSERT_EQ(client.open(port(), "voxlet-app://localhost"), 101);
    client.text(json{{"type", "start"}, {"phrases", phrases}, {"phrasesInARow", 2}}.dump());
    for (std::size_t at = 0; at < wav->samples.size(); at += k_piece_samples)
        client.audio(std::span(wav->samples).subspan(at, std::min(k_piece_samples, wav->samples.size() - at)));
    client.text(R"({"type":"end"})");
    auto out = client.until_closed();
    ASSERT_TRUE(out.final_text) << out.closed.code << " " << out.closed.reason;
    EXPECT_EQ(*out.final_text, "four queen of clubs");
}

TEST_F(StreamService, BadStreamsAreClosedWithAReason)
{
    const auto samples = goforward();
    const std::span<const std::int16_t> piece(samples.data(), k_piece_samples);
    struct Case {
        const char* name;
        std::function<void(StreamClient&)> send;
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {"audio before the start", [&](StreamClient& c) { c.audio(piece); }, 1008, "begins with its start"},
        {"garbage first", [](StreamClient& c) { c.text("hello"); }, 1008, "begins with its start"},
        {"token that is not text", [](StreamClient& c) { c.text(R"({"type":"start","token":5})"); }, 1008, "are text"},
        {"a word list that is not a list", [](StreamClient& c) { c.text(R"({"type":"start","vocabulary":"Bob"})"); },
            1008, "list of words"},
        {"a word list entry that is not text",
            [](StreamClient& c) { c.text(R"({"type":"start","vocabulary":["Bob",5]})"); }, 1008, "entries are text"},
        {"phrases that are not a list", [](StreamClient& c) { c.text(R"({"type":"start","phrases":"ten"})"); }, 1008,
            "phrases are a list"},
        {"a phrase with a grammar's syntax",
            [](StreamClient& c) { c.text(R"({"type":"start","phrases":["<rank> = ten;"]})"); }, 1008,
            "`phrases` are words of the letters a to z"},
        {"too many phrases in a row",
            [](StreamClient& c) { c.text(R"({"type":"start","phrases":["ten"],"phrasesInARow":9})"); }, 1008,
            "`phrasesInARow` must be a whole number from 1 to 5"},
        {"garbage during the take",
            [&](StreamClient& c) {
                c.start();
                c.audio(piece);
                c.text(R"({"type":"louder"})");
            },
            1008, "audio, end or discard"},
        {"half a sample",
            [&](StreamClient& c) {
                c.start();
                c.bytes("abc");
            },
            1008, "not audio"},
        {"no end",
            [&](StreamClient& c) {
                c.start();
                c.audio(piece);
            },
            1008, "No audio for 1500 ms"},
        {"discarded take",
            [&](StreamClient& c) {
                c.start();
                c.audio(piece);
                c.text(R"({"type":"discard"})");
            },
            1000, "discarded"},
        {"past the recording limit",
            [&](StreamClient& c) {
                c.start();
                // Silence decodes quickly; 131 s of it in 8 s messages.
                const std::vector<std::int16_t> eight_seconds(16000 * 8, 0);
                for (int i = 0; i < 17; ++i)
                    c.audio(eight_seconds);
            },
            1009, "longer than 130 s"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        StreamClient client;
        ASSERT_EQ(client.open(port()), 101);
        k.send(client);
        auto out = client.until_closed();
        EXPECT_FALSE(out.final_text);
        EXPECT_EQ(out.closed.code, k.code);
        EXPECT_NE(out.closed.reason.find(k.reason), std::string::npos) << out.closed.reason;
    }
    // Audio after the end: the final went out, then the stream is closed for what followed it.
    StreamClient client;
    ASSERT_EQ(client.open(port()), 101);
    client.start();
    client.audio(samples);
    client.text(R"({"type":"end"})");
    for (;;) {
        auto m = client.next();
        ASSERT_TRUE(std::holds_alternative<json>(m)) << std::get<Closed>(m).reason;
        if (std::get<json>(m).value("type", "") == "final")
            break;
    }
    client.audio(piece);
    auto after_end = client.next();
    ASSERT_TRUE(std::holds_alternative<Closed>(after_end));
    EXPECT_EQ(std::get<Closed>(after_end).code, 1008);
    EXPECT_NE(std::get<Closed>(after_end).reason.find("Nothing may follow"), std::string::npos)
        << std::get<Closed>(after_end).reason;
    // After all of them the one decoder is free: a whole recording is decoded at once.
    EXPECT_EQ(batch_text(port(), samples), "go forward ten meters");
}

TEST_F(StreamService, ForeignOriginsAreRefusedBeforeTheUpgrade)
{
    StreamClient client;
    EXPECT_EQ(client.open(port(), "https://evil.example"), 403);
}

// A stream holds its decoder for the whole take: with the only one held, the
// next stream waits the configured time and is told to come back, which the
// console takes as its cue to send the whole take instead.
TEST_F(StreamService, StreamsBeyondTheDecodersWaitThenAreRefused)
{
    const auto samples = goforward();
    StreamClient holder;
    ASSERT_EQ(holder.open(port()), 101);
    holder.start();
    // The holder has the decoder before the late stream asks for one.
    auto ready = holder.next();
    ASSERT_TRUE(std::holds_alternative<json>(ready));
    ASSERT_EQ(std::get<json>(ready).value("type", ""), "ready");
    holder.audio(std::span(samples).first(k_piece_samples));

    StreamClient late;
    ASSERT_EQ(late.open(port()), 101);
    late.start();
    auto refused = late.until_closed();
    EXPECT_EQ(refused.closed.code, 1013);
    EXPECT_NE(refused.closed.reason.find("busy"), std::string::npos) << refused.closed.reason;

    holder.audio(std::span(samples).subspan(k_piece_samples));
    holder.text(R"({"type":"end"})");
    auto held = holder.until_closed();
    ASSERT_TRUE(held.final_text) << held.closed.reason;
    EXPECT_EQ(*held.final_text, "go forward ten meters");
    // Its end freed the decoder for the next take.
    EXPECT_EQ(batch_text(port(), samples), "go forward ten meters");
}

// Streams opened and left without a word leave nothing behind: the decoder is
// free again each time and the service's memory stays where it was.
TEST_F(StreamService, AbandonedStreamsLeaveMemoryAndDecodersAsTheyWere)
{
    const auto samples = goforward();
    const std::span<const std::int16_t> piece(samples.data(), k_piece_samples);
    // `heard` of them get a piece of audio first; a decoder that heard audio is
    // reloaded before its next take (about a sixth of a second), one that heard
    // nothing is free again at once.
    auto abandon = [&](int count, int heard) {
        for (int i = 0; i < count; ++i) {
            StreamClient client;
            ASSERT_EQ(client.open(port()), 101);
            client.start();
            // Opened faster than decoders free up, streams would wait for one
            // and then be refused (the case above); each holds it here first.
            auto ready = client.next();
            ASSERT_TRUE(std::holds_alternative<json>(ready));
            ASSERT_EQ(std::get<json>(ready).value("type", ""), "ready");
            if (i < heard)
                client.audio(piece);
            client.drop();
        }
    };
    abandon(100, 10);
    // Past the first hundred the allocator has what a stream needs.
    const long before = rss_kb(s_service->pid());
    abandon(1000, 20);
    const long after = rss_kb(s_service->pid());
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 8 * 1024) << "RSS before " << before << " kB, after " << after << " kB";
    // The one decoder is not held by any of them: a take streams at once.
    StreamClient client;
    ASSERT_EQ(client.open(port()), 101);
    client.start();
    client.audio(samples);
    client.text(R"({"type":"end"})");
    auto out = client.until_closed();
    ASSERT_TRUE(out.final_text) << out.closed.reason;
    EXPECT_EQ(*out.final_text, "go forward ten meters");
}

TEST(StreamSettings, SwitchedOffTheRouteIsNotThere)
{
    auto service = ServiceProcess::start({"--stream-transcribe", "0"}, {});
    ASSERT_TRUE(service);
    StreamClient client;
    EXPECT_EQ(client.open(service->port()), 404);
}

std::string sign(const std::string& sub)
{
    jwt_t* jwt = nullptr;
    jwt_new(&jwt);
    jwt_add_grant(jwt, "sub", sub.c_str());
    jwt_add_grant(jwt, "role", "authenticated");
    jwt_add_grant_int(jwt, "exp",
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()
            + 3600);
    jwt_set_alg(
        jwt, JWT_ALG_HS256, reinterpret_cast<const unsigned char*>(k_secret.data()), static_cast<int>(k_secret.size()));
    char* s = jwt_encode_str(jwt);
    std::string out = s ? s : "";
    free(s);
    jwt_free(jwt);
    return out;
}

// With accounts the start message must carry a valid token. The upstream
// engine here takes whole recordings only, so a stream that passed the token
// check is refused for that, which the console falls back from.
TEST(StreamSettings, TokensAreCheckedAtTheStartAndUpstreamEnginesRefuse)
{
    auto service = ServiceProcess::start({},
        {{"SUPABASE_JWT_SECRET", k_secret}, {"VOXLET_STT_ENGINE", "openai"},
            {"VOXLET_STT_URL", "http://127.0.0.1:" + std::to_string(refused_port()) + "/v1"}});
    ASSERT_TRUE(service);
    struct Case {
        const char* name;
        std::string token;
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {"no token", "", 1008, ""},
        {"forged token", sign("user-1") + "x", 1008, ""},
        {"valid token", sign("user-1"), 1011, "whole recordings"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        StreamClient client;
        ASSERT_EQ(client.open(service->port()), 101);
        client.start(k.token);
        auto out = client.until_closed();
        EXPECT_EQ(out.closed.code, k.code) << out.closed.reason;
        EXPECT_NE(out.closed.reason.find(k.reason), std::string::npos) << out.closed.reason;
        EXPECT_FALSE(out.closed.reason.empty());
    }
}

}  // namespace
}  // namespace voxlet::test
