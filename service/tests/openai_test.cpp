// The openai engines against a fake OpenAI-compatible server on 127.0.0.1.
#include "audio/wav.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

namespace voxlet::test {
namespace {

using nlohmann::json;

// The same value is the service's key for both upstreams and is echoed in the fake's 401 answer,
// so tests can check that it arrives as a Bearer token and that it stays out of error texts and
// the log.
const std::string k_key = "sk-test-0123456789abcdef";

// Refuse, Slow and Garbage are handled in answer_failure() and hit both routes. Break and Huge
// change the chat route alone; a transcription in those modes is answered as in Ok.
enum class Mode { Ok, Refuse, Slow, Garbage, Break, Huge };

// Answers like an OpenAI-compatible API and remembers what it was sent.
class FakeUpstream {
public:
    FakeUpstream()
    {
        m_server.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock ends with this inner block because answer_failure() calls mode(), which
                // takes the same non-recursive mutex; holding it further would deadlock.
                std::lock_guard lock(m_mutex);
                m_auth = req.get_header_value("Authorization");
                // Fields of the request before must go, or a `language` or `prompt` sent earlier
                // would still be there when a test checks that this request had none.
                m_fields.clear();
                for (auto& [name, f] : req.files)
                    m_fields[name] = f;
            }
            if (answer_failure(res))
                return;
            // The spaces around the text are deliberate: the test expects "hello from the fake",
            // so the service has to trim what it gets.
            res.set_content(R"({"text":"  hello from the fake  "})", "application/json");
        });
        m_server.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            auto body = json::parse(req.body, nullptr, false);
            {
                std::lock_guard lock(m_mutex);
                m_auth = req.get_header_value("Authorization");
                m_chat = body;
            }
            if (answer_failure(res))
                return;
            const std::string huge(100'000, 'H');  // Mode::Huge: far more than the text asked about
            // Without `stream` this is the command route's request. The message content is itself
            // a JSON object written out as a string, so the service has to parse twice: the
            // envelope, then the content.
            if (!body.value("stream", false)) {
                json content = {{"command", true}, {"result", mode() == Mode::Huge ? huge : "HELLO THERE"}};
                res.set_content(
                    json{{"choices",
                             json::array({json{{"message", {{"role", "assistant"}, {"content", content.dump()}}}}})}}
                        .dump(),
                    "application/json");
                return;
            }
            // Both flags are copied into the provider, which runs after this handler has returned.
            // A set_mode() in between then cannot change the behaviour of an answer already begun.
            const bool breaks = mode() == Mode::Break;
            const bool floods = mode() == Mode::Huge;
            res.set_chunked_content_provider(
                "text/event-stream", [this, breaks, floods](std::size_t, httplib::DataSink& sink) {
                    // Writes one server-sent event holding one delta. The result is false once the
                    // service has hung up, which ends the flood loop below before its 100 pieces
                    // are out.
                    auto event = [&](const std::string& piece) {
                        std::string e = "data: "
                            + json{{"choices", json::array({json{{"delta", {{"content", piece}}}}})}}.dump() + "\n\n";
                        return sink.write(e.data(), e.size());
                    };
                    if (floods) {
                        // A kilobyte a piece, far past what a two-letter transcript may become.
                        for (int i = 0; i < 100 && event(std::string(1000, 'H')); ++i) { }
                        sink.done();
                        return true;
                    }
                    event("Hello");
                    // Returning false without sink.done() drops the connection with no closing
                    // chunk, so the service can tell this from an answer that merely was short.
                    if (breaks)
                        return false;  // the upstream dies mid-answer
                    // Hold the rest back until the test has seen the first piece, so
                    // only a relaying service can pass.
                    {
                        // Waiting gives the mutex back, so the test can call gate_open() and
                        // open_gate() meanwhile. After 5 seconds the rest is sent even if nobody
                        // opened the gate, so the handler cannot hang for ever.
                        std::unique_lock lock(m_mutex);
                        m_gate.wait_for(lock, std::chrono::seconds(5), [&] { return m_open; });
                    }
                    event(", wor");
                    // One event written in two parts that split a character: the
                    // service must join lines before reading them.
                    std::string e = "data: "
                        + json{{"choices", json::array({json{{"delta", {{"content", "ld \xC3\xA9t\xC3\xA9."}}}}})}}
                              .dump()
                        + "\n\n";
                    // The cut falls between the two bytes of the first é: the first write ends
                    // with C3, the second starts with A9. Neither half is valid UTF-8 or a whole
                    // line by itself.
                    auto cut = e.find("\xC3") + 1;
                    sink.write(e.data(), cut);
                    // The pause makes it likely that the two halves reach the service in separate
                    // reads; written back to back they could arrive as one.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    sink.write(e.data() + cut, e.size() - cut);
                    std::string done = "data: [DONE]\n\n";
                    sink.write(done.data(), done.size());
                    sink.done();
                    return true;
                });
        });
        // Binding happens here and not on the thread, so port() is right as soon as the
        // constructor returns and the fixture can build the service's settings from it.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    // Both gates open first: a handler still waiting on one would otherwise hold up the join, for
    // as much as a minute in Mode::Slow. Then stop() ends the listening loop, and the thread can
    // be joined.
    ~FakeUpstream()
    {
        open_gate();
        release_slow();
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    // Changing the mode also shuts the gate, so a test that wants no piece held back has to call
    // open_gate() after this. The slow gate is not shut again: once release_slow() has run,
    // Mode::Slow answers at once for the rest of this object's life.
    void set_mode(Mode m)
    {
        std::lock_guard lock(m_mutex);
        m_mode = m;
        m_open = false;
    }
    void open_gate()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_gate.notify_all();
    }
    // Lets every answer held back in Mode::Slow go, now and from then on.
    void release_slow()
    {
        {
            std::lock_guard lock(m_mutex);
            m_slow_released = true;
        }
        m_slow_gate.notify_all();
    }
    bool gate_open()
    {
        std::lock_guard lock(m_mutex);
        return m_open;
    }
    std::string auth()
    {
        std::lock_guard lock(m_mutex);
        return m_auth;
    }
    // Hands out a copy made under the lock. Tests can use operator[] on it, which inserts missing
    // names, without changing what the fake has recorded.
    std::map<std::string, httplib::MultipartFormData> fields()
    {
        std::lock_guard lock(m_mutex);
        return m_fields;
    }
    json chat()
    {
        std::lock_guard lock(m_mutex);
        return m_chat;
    }

private:
    // Takes the mutex itself, so it must not be called with the mutex held.
    Mode mode()
    {
        std::lock_guard lock(m_mutex);
        return m_mode;
    }

    // Returns true when it has filled in the whole answer and the route must stop. False means the
    // route goes on, which covers Ok as well as Break and Huge.
    bool answer_failure(httplib::Response& res)
    {
        switch (mode()) {
        case Mode::Refuse:
            // The message repeats the key on purpose: a service that passed upstream error texts
            // through unfiltered would show it to the client, and
            // UpstreamFailuresBecomeClearErrors would fail.
            res.status = 401;
            res.set_content(
                json{{"error", {{"message", "Incorrect API key provided: " + k_key}}}}.dump(), "application/json");
            return true;
        case Mode::Slow: {
            // Answers only once the test has seen the service give up (or after a minute), so
            // the service's time-out always comes first however slow the machine is.
            std::unique_lock lock(m_mutex);
            m_slow_gate.wait_for(lock, std::chrono::seconds(60), [&] { return m_slow_released; });
            res.set_content(R"({"text":"late"})", "application/json");
            return true;
        }
        case Mode::Garbage:
            res.set_content("<html>proxy error</html>", "text/html");
            return true;
        default:
            return false;
        }
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    // Guards the gates' flags, the mode and the recorded request, which the server's threads and
    // the test's thread share. m_port needs no lock: it is set before the listening thread starts.
    std::mutex m_mutex;
    std::condition_variable m_gate;
    bool m_open = false;
    std::condition_variable m_slow_gate;
    bool m_slow_released = false;
    Mode m_mode = Mode::Ok;
    std::string m_auth;
    std::map<std::string, httplib::MultipartFormData> m_fields;
    json m_chat;
};

class OpenAiEngines : public ::testing::Test {
protected:
    // One fake and one service serve all tests of the suite. The fake has to exist first because
    // its port goes into the service's environment.
    static void SetUpTestSuite()
    {
        s_fake = std::make_unique<FakeUpstream>();
        const std::string base = "http://127.0.0.1:" + std::to_string(s_fake->port()) + "/v1";
        // The speech address has no slash at its end and the chat address has one; both must lead
        // to the fake's /v1 routes. The time-out of 1000 ms is far below the 60 seconds Mode::Slow
        // holds an answer, and its number appears in the error text the failure test looks for.
        s_service = ServiceProcess::start({},
            {{"VOXLET_STT_ENGINE", "openai"}, {"VOXLET_STT_URL", base}, {"VOXLET_STT_API_KEY", k_key},
                {"VOXLET_STT_MODEL", "whisper-test"}, {"VOXLET_CLEAN_ENGINE", "openai"}, {"VOXLET_LLM_URL", base + "/"},
                {"VOXLET_LLM_API_KEY", k_key}, {"VOXLET_LLM_MODEL", "chat-test"},
                {"VOXLET_UPSTREAM_TIMEOUT_MS", "1000"}});
    }
    static void TearDownTestSuite()
    {
        s_service.reset();
        s_fake.reset();
    }
    // Tests share the fake, so each starts by putting it back to normal answers with the gate
    // shut, even if the test before stopped early at a failed ASSERT.
    void SetUp() override
    {
        ASSERT_TRUE(s_service) << "the service did not start";
        s_fake->set_mode(Mode::Ok);
    }

    // Sends one second of silence (16000 samples at 16000 Hz); the fake's text does not depend on
    // the sound. An empty language or vocabulary leaves its field out altogether instead of
    // sending it empty.
    RawResponse transcribe(const std::string& language, const std::string& vocabulary = "")
    {
        httplib::Client c("127.0.0.1", s_service->port());
        c.set_read_timeout(30, 0);
        std::vector<std::int16_t> samples(16000, 0);
        httplib::MultipartFormDataItems items{{"audio", service::encode_wav(samples, 16000), "recording", "audio/wav"}};
        if (!language.empty())
            items.push_back({"language", language, "", ""});
        if (!vocabulary.empty())
            items.push_back({"vocabulary", vocabulary, "", ""});
        auto r = c.Post("/api/transcribe", items);
        RawResponse out;
        if (r) {
            out.status = r->status;
            out.chunks.push_back(r->body);
            // This is the one header carried over, so a test that needs another must add it here.
            out.headers["x-stt-ms"] = r->get_header_value("x-stt-ms");
        }
        return out;
    }

    static inline std::unique_ptr<FakeUpstream> s_fake;
    static inline std::unique_ptr<ServiceProcess> s_service;
};

// What the service says its recogniser hears, for the console's language list:
// the offline one English only, an upstream what its settings name.
TEST(ServiceDeployment, ReportsTheLanguagesItsRecogniserHears)
{
    // `languages` is JSON because the answer has two shapes: a list of codes, or the plain string
    // "any".
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        json languages;
        bool auto_detect;
    } cases[] = {
        {"offline", {}, json::array({"en"}), false},
        {"offline whatever the list says", {{"VOXLET_STT_LANGUAGES", "de,fr"}}, json::array({"en"}), false},
        {"upstream by default", {{"VOXLET_STT_ENGINE", "openai"}}, "any", true},
        {"upstream with a list",
            {{"VOXLET_STT_ENGINE", "openai"}, {"VOXLET_STT_LANGUAGES", "en,de,pt-BR"}, {"VOXLET_STT_AUTODETECT", "0"}},
            json::array({"en", "de", "pt-BR"}), false},
    };
    for (auto& c : cases) {
        // emplace() adds the address just where a case has none of its own. Nothing has to listen
        // there, since the test asks for the settings and sends no sound.
        c.env.emplace("VOXLET_STT_URL", "http://127.0.0.1:9/v1");
        auto service = ServiceProcess::start({}, c.env);
        ASSERT_TRUE(service) << c.name;
        httplib::Client client("127.0.0.1", service->port());
        auto r = client.Get("/api/deployment");
        ASSERT_TRUE(r && r->status == 200) << c.name;
        const auto speech = json::parse(r->body).at("speech");
        EXPECT_EQ(speech.at("languages"), c.languages) << c.name;
        EXPECT_EQ(speech.at("autoDetect"), c.auto_detect) << c.name;
        // The answer does not repeat the setting's value: "openai" is reported as "upstream", and
        // no setting at all as "offline".
        EXPECT_EQ(speech.at("engine"), c.env.contains("VOXLET_STT_ENGINE") ? "upstream" : "offline") << c.name;
    }
}

TEST_F(OpenAiEngines, TranscriptionSendsTheExpectedRequest)
{
    auto r = transcribe("pt");
    ASSERT_EQ(r.status, 200) << r.body();
    EXPECT_EQ(json::parse(r.body())["text"], "hello from the fake");
    EXPECT_FALSE(r.headers["x-stt-ms"].empty());
    EXPECT_EQ(s_fake->auth(), "Bearer " + k_key);
    auto fields = s_fake->fields();
    EXPECT_EQ(fields["model"].content, "whisper-test");
    EXPECT_EQ(fields["language"].content, "pt");
    EXPECT_EQ(fields["file"].content_type, "audio/wav");
    EXPECT_TRUE(service::parse_wav(fields["file"].content).has_value());

    transcribe("");
    EXPECT_EQ(s_fake->fields().count("language"), 0u);  // automatic detection: no language
    EXPECT_EQ(s_fake->fields().count("prompt"), 0u);  // no word list: no prompt

    // The word list reaches the upstream recogniser as its prompt, blank lines left out.
    transcribe("en", "Voxlet\n\n  Joana Araújo \nNorthpier");
    EXPECT_EQ(s_fake->fields()["prompt"].content, "Voxlet, Joana Araújo, Northpier");
}

TEST_F(OpenAiEngines, CleanUpRelaysPiecesAsTheyArrive)
{
    json body = {{"transcript", "um hello world"}, {"vocabulary", json::array({"Voxlet", "Joana"})},
        {"replacements", json::array({json{{"from", "btw"}, {"to", "by the way"}}})}, {"context", "Slack"},
        {"speechMs", 1234}};
    bool first_before_rest = false;
    // The gate is still shut when the first piece comes in, and opening it here is what lets the
    // fake send the rest. Later pieces find it open and leave the flag as it is.
    auto r = raw_exchange(s_service->port(), json_post("/api/clean", body.dump()), [&](const std::string&) {
        if (!s_fake->gate_open()) {
            first_before_rest = true;
            s_fake->open_gate();
        }
    });
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(first_before_rest) << "the first piece only came after the upstream had finished";
    EXPECT_GE(r.chunks.size(), 2u);
    // The fake's pieces "Hello", ", wor" and "ld été." joined, with the character that was split
    // between two writes whole again.
    EXPECT_EQ(r.body(), "Hello, world \xC3\xA9t\xC3\xA9.");

    auto chat = s_fake->chat();
    EXPECT_EQ(chat["model"], "chat-test");
    EXPECT_EQ(chat["stream"], true);
    EXPECT_EQ(s_fake->auth(), "Bearer " + k_key);
    // All messages are joined, so the check holds whichever of them carries the vocabulary, the
    // replacements, the application or the speech time.
    std::string prompt;
    for (auto& m : chat["messages"])
        prompt += m["content"].get<std::string>() + "\n";
    for (auto* part : {"um hello world", "Voxlet", "Joana", "btw", "by the way", "Slack", "1234"})
        EXPECT_NE(prompt.find(part), std::string::npos) << part;
}

// The application's kind reaches the model as one style line; other applications get none.
TEST_F(OpenAiEngines, CleanUpPromptNamesTheApplicationsStyle)
{
    // SetUp() has just shut the gate; left shut, the fake would hold each answer back for up to 5
    // seconds, longer than the service's own time-out.
    s_fake->open_gate();  // no piece is held back here
    struct Case {
        const char* context;
        std::vector<const char*> style_parts;  // empty: no style line at all
    } cases[] = {
        {"kitty", {"terminal command line", "no closing period", "\"cd /etc\"", "\"ls -la\""}},
        {"Code", {"code editor", "no closing period", "\"src/main.cpp\""}},
        {"Slack", {"chat message", "single sentence gets no closing period"}},
        {"Firefox", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        json body = {{"transcript", "cd slash etc"}};
        if (*c.context)
            body["context"] = c.context;
        auto r = raw_exchange(s_service->port(), json_post("/api/clean", body.dump()));
        ASSERT_EQ(r.status, 200) << c.context << ": " << r.body();
        auto user = s_fake->chat()["messages"][1]["content"].get<std::string>();
        auto line_at = user.find("Style: ");
        if (c.style_parts.empty()) {
            EXPECT_EQ(line_at, std::string::npos) << c.context << ": " << user;
            continue;
        }
        ASSERT_NE(line_at, std::string::npos) << c.context << ": " << user;
        // Cuts out the style line alone, so that a match elsewhere in the message does not count.
        // If it is the last line, find() gives npos and substr() stops at the end of the text.
        auto line = user.substr(line_at, user.find('\n', line_at) - line_at);
        for (auto* part : c.style_parts)
            EXPECT_NE(line.find(part), std::string::npos) << c.context << ": " << line;
    }
}

// Rules the user changed reach the model in words; an application the user added to a kind
// gets that kind's line.
TEST_F(OpenAiEngines, CleanUpPromptCarriesTheUsersStyle)
{
    s_fake->open_gate();
    struct Case {
        const char* context;
        json style;
        std::vector<const char*> style_parts;
    } cases[] = {
        {"Slack", {{"chat", {{"period", "always"}}}},
            {"chat message", "End the text with a closing period", "Capitalise the first word",
                "Keep spoken \"dash\", \"slash\" and \"dot\" as words"}},
        {"foot", {{"terminal", {{"apps", {"foot"}}}}}, {"terminal command line", "\"ls -la\""}},
        {"Firefox", {{"other", {{"capitals", false}, {"symbols", true}}}},
            {"ordinary text", "Do not capitalise", "\"src/main.cpp\""}},
    };
    for (const auto& c : cases) {
        json body = {{"transcript", "cd slash etc"}, {"context", c.context}, {"style", c.style}};
        auto r = raw_exchange(s_service->port(), json_post("/api/clean", body.dump()));
        ASSERT_EQ(r.status, 200) << c.context << ": " << r.body();
        auto user = s_fake->chat()["messages"][1]["content"].get<std::string>();
        auto line_at = user.find("Style: ");
        ASSERT_NE(line_at, std::string::npos) << c.context << ": " << user;
        auto line = user.substr(line_at, user.find('\n', line_at) - line_at);
        for (auto* part : c.style_parts)
            EXPECT_NE(line.find(part), std::string::npos) << c.context << ": " << line;
    }
}

TEST_F(OpenAiEngines, CommandComesBackAsJson)
{
    auto r = raw_exchange(
        s_service->port(), json_post("/api/command", R"({"transcript":"make it loud","current":"hello there"})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body()), (json{{"command", true}, {"result", "HELLO THERE"}}));
    // The search runs over the messages as dumped JSON. That works because neither phrase holds a
    // character JSON would escape.
    auto prompt = s_fake->chat()["messages"].dump();
    EXPECT_NE(prompt.find("make it loud"), std::string::npos);
    EXPECT_NE(prompt.find("hello there"), std::string::npos);
}

TEST_F(OpenAiEngines, UpstreamFailuresBecomeClearErrors)
{
    struct Case {
        Mode mode;
        int status;
        const char* error_part;
    } cases[] = {
        {Mode::Refuse, 502, "HTTP 401"},
        {Mode::Slow, 504, "did not answer within 1000 ms"},
        {Mode::Garbage, 502, "could not be read"},
    };
    for (auto& tc : cases) {
        s_fake->set_mode(tc.mode);
        // The three requests run one after the other in the same mode, so each route has to turn
        // the failure into the same status and wording by itself.
        auto stt = transcribe("en");
        auto clean = raw_exchange(s_service->port(), json_post("/api/clean", R"({"transcript":"hi"})"));
        auto command =
            raw_exchange(s_service->port(), json_post("/api/command", R"({"transcript":"x","current":"y"})"));
        // Release comes after all three requests have given up. Any earlier, the fake could answer
        // "late" in time and the 504 would not show.
        if (tc.mode == Mode::Slow)
            s_fake->release_slow();
        for (auto* r : {&stt, &clean, &command}) {
            EXPECT_EQ(r->status, tc.status) << tc.error_part << ": " << r->body();
            auto j = json::parse(r->body(), nullptr, false);
            ASSERT_TRUE(j.is_object() && j["error"].is_string()) << r->body();
            auto error = j["error"].get<std::string>();
            EXPECT_NE(error.find(tc.error_part), std::string::npos) << error;
            EXPECT_EQ(error.find(k_key), std::string::npos) << "the key leaked: " << error;
        }
    }
    // Nothing the service printed holds the key either.
    EXPECT_EQ(s_service->stderr_text().find(k_key), std::string::npos);
}

// An upstream's answer is held to the same size rule as the rules engine's: a
// command's result past it is 413 naming the rule, and a clean-up stream is
// cut off (the client sees it break) once it passes it.
TEST_F(OpenAiEngines, UpstreamAnswersOverTheSizeRuleAreRefused)
{
    s_fake->set_mode(Mode::Huge);
    auto command = raw_exchange(s_service->port(), json_post("/api/command", R"({"transcript":"x","current":"y"})"));
    EXPECT_EQ(command.status, 413) << command.body();
    EXPECT_NE(command.body().find("4 times the size"), std::string::npos) << command.body();

    auto clean = raw_exchange(s_service->port(), json_post("/api/clean", R"({"transcript":"hi"})"));
    // The status went out with the first piece, before the answer grew too long, so a broken
    // stream is the one sign left to give the client.
    EXPECT_EQ(clean.status, 200);
    EXPECT_FALSE(clean.complete) << "a stream cut off must not end like a finished one";
    // The transcript "hi" has 2 bytes, so four times its size is 8, with 4096 on top: 4104 bytes
    // at most out of the 100,000 the fake tries to send.
    EXPECT_LE(clean.body().size(), 2 * 4 + 4096u);
    s_fake->set_mode(Mode::Ok);
}

TEST_F(OpenAiEngines, BrokenUpstreamStreamBreaksTheAnswer)
{
    s_fake->set_mode(Mode::Break);
    // "Hello" is relayed before the upstream breaks off, so the answer has already begun with 200
    // and its missing end must tell the client.
    auto r = raw_exchange(s_service->port(), json_post("/api/clean", R"({"transcript":"hi"})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.complete) << "a broken stream must not end like a finished one";
}

}  // namespace
}  // namespace voxlet::test
