// Fuzzes what the service reads from strangers: WAV files, the request
// decoders (multipart forms and JSON bodies, as the routes call them) and the
// rules engine's clean-up and commands on long, repetitive text. The first input
// byte picks the target.
#include "audio/wav.h"
#include "engines/cleanup.h"
#include "engines/rules_words.h"
#include "http/decode.h"
#include "text/text.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace voxlet::service;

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

}  // namespace

// The rules engine's word lists, from the source tree, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    auto words = load_rule_words(VOXLET_RULES_DIR);
    if (!words) {
        std::fprintf(stderr, "%s\n", words.error().c_str());
        std::abort();
    }
    install_rule_words(std::move(*words));
    return 0;
}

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
        constexpr std::string_view type = "multipart/form-data; boundary=fuzzboundary";
        auto refused = [](const http::Refusal& r) {
            if (r.message.empty() || (r.status != 400 && r.status != 413))
                std::abort();  // every refusal names its reason and is the client's fault
        };
        if (data[0] % 4 == 1) {
            auto r = http::decode_transcribe(type, body);
            if (!r)
                refused(r.error());
        } else {
            auto r = http::decode_round_audio(type, body);
            if (!r)
                refused(r.error());
            else if (!text::is_storable_text(r->final_text) || r->total_ms < 0)
                std::abort();  // what is stored is clean
        }
        break;
    }
    case 3: {
        auto clean = http::decode_clean(body);
        if (!clean && clean.error().message.empty())
            std::abort();
        if (clean && !text::is_storable_text(clean->transcript))
            std::abort();
        (void)http::decode_command(body);
        (void)http::decode_round_ref(body, http::Correction::Required);
        if (auto round = http::decode_clean_round(body); round && round->round_id && !is_round_id(*round->round_id))
            std::abort();  // a clean-up names its round by a well-formed id or none
        if (auto kept = http::decode_store_round(body); kept && !is_round_id(kept->id))
            std::abort();
        (void)http::decode_history_limit(body);
        break;
    }
    case 4: {
        // A command over the text it edits: the input's halves, the first repeated.
        const auto half = body.size() / 2;
        auto result = command_with_rules(repeated(std::string_view(body).substr(0, half)), body.substr(half));
        if (result && !result->command && !result->result.empty())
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
        // Each kind of application shapes the text its own way; the input's length picks
        // one, so every run still cleans only once.
        constexpr std::array<const char*, 4> contexts = {"", "kitty", "code", "Slack"};
        request.context = contexts[body.size() % contexts.size()];
        (void)clean_with_rules(request);
        break;
    }
    }
    return 0;
}
