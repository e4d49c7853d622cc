// Fuzzes what the service reads from strangers: WAV files directly, whole
// multipart uploads and JSON bodies through the real routes of an in-process
// server on 127.0.0.1, and the rules engine's clean-up and commands on long,
// repetitive text. The first input byte picks the target.
#include "audio/wav.h"
#include "core/auth.h"
#include "core/rounds.h"
#include "engines/cleanup.h"
#include "engines/speech_to_text.h"
#include "http/server.h"
#include "storage/sqlite_store.h"
#include "text/text.h"

#include <httplib.h>

#include <cstdlib>
#include <thread>

namespace {

using namespace voxlet::service;

// Answers at once so the fuzzer exercises the parsing, not a speech model.
class EchoStt final : public SpeechToText {
public:
    std::expected<std::string, EngineError> transcribe(const Wav& wav, const std::string&) override
    {
        return std::to_string(wav.samples.size());
    }
};

struct Harness {
    std::unique_ptr<Store> store;
    EchoStt stt;
    std::unique_ptr<Cleaner> cleaner = make_rules_cleaner();
    std::unique_ptr<Authenticator> auth = std::make_unique<Authenticator>(AuthSettings{});
    LinkSigner links{"fuzz-link-secret", std::chrono::seconds(60)};
    std::unique_ptr<Server> server;
    std::thread thread;
    int port = 0;

    Harness()
    {
        store = std::move(*make_sqlite_store(":memory:"));
        ServerSettings settings;
        settings.config.max_upload_bytes = 1 << 20;
        settings.config.max_json_bytes = 1 << 16;
        settings.config.threads = 4;
        settings.config.console_dir = "/nonexistent";
        server = std::make_unique<Server>(ServerParts{*store, stt, *cleaner, *auth, links}, settings);
        port = *server->bind("127.0.0.1", 0);
        thread = std::thread([this] { server->run(); });
    }
};

// The fuzzer's inputs stay short; repeating one many times gives the long and
// repetitive text ("a a a a ...") that once overflowed the stack. The first
// byte says how often, up to about 64 KB.
std::string repeated(std::string_view input)
{
    if (input.empty())
        return {};
    const std::size_t times = 1 + static_cast<unsigned char>(input[0]) * 4;
    input.remove_prefix(1);
    std::string out;
    for (std::size_t i = 0; i < times && out.size() < 64 * 1024; ++i)
        out += input;
    return out;
}

Harness& harness()
{
    static Harness* h = new Harness;  // lives until exit; the server thread never stops
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0: {
        auto wav = parse_wav(body);
        if (wav && wav->sample_rate == 0)
            std::abort();  // a parsed WAV always has a usable rate
        break;
    }
    case 1:
    case 2: {
        static thread_local httplib::Client client("127.0.0.1", harness().port);
        const char* path = data[0] % 4 == 1 ? "/api/transcribe" : "/api/round-audio";
        auto r = client.Post(path, body, "multipart/form-data; boundary=fuzzboundary");
        if (r && r->status >= 500)
            std::abort();  // bad input must never look like a service failure
        break;
    }
    case 3: {
        static thread_local httplib::Client client("127.0.0.1", harness().port);
        auto r = client.Post("/api/clean", body, "application/json");
        if (r && r->status >= 500)
            std::abort();
        break;
    }
    case 4: {
        // A command over the text it edits: the input's halves, the first repeated.
        const auto half = body.size() / 2;
        auto result = command_with_rules(repeated(std::string_view(body).substr(0, half)), body.substr(half));
        if (!result.command && !result.result.empty())
            std::abort();  // a declined command changes nothing
        break;
    }
    case 5: {
        // Clean-up with the input's words as vocabulary and as replacements.
        CleanRequest request;
        request.transcript = repeated(body);
        for (const auto& w : voxlet::service::text::split_whitespace(body.substr(0, 512))) {
            request.vocabulary.push_back(w);
            request.replacements.push_back({w, w + w});
        }
        (void)clean_with_rules(request);
        break;
    }
    }
    return 0;
}
