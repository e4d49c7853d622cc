// Fuzzes what the service reads from strangers: WAV files directly, and whole
// multipart uploads and JSON bodies through the real routes of an in-process
// server on 127.0.0.1. The first input byte picks the target.
#include "audio/wav.h"
#include "core/auth.h"
#include "core/rounds.h"
#include "engines/cleanup.h"
#include "engines/speech_to_text.h"
#include "http/server.h"
#include "storage/sqlite_store.h"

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
    switch (data[0] % 4) {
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
    }
    return 0;
}
