// Speech-to-text engines, chosen by configuration.
#pragma once

#include "audio/wav.h"
#include "engines/engine_error.h"
#include "engines/expected_phrases.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace voxlet::service {

// The user's recent final texts, read from the store only by an engine that
// uses them. `allowed` says whether the user consents to their content being
// stored, asked at every take so that a consent withdrawn counts at once;
// `read` reads the texts, which an engine may do less often than every take.
// Either may be empty: no texts.
struct RecentTexts {
    std::function<bool()> allowed;
    std::function<std::vector<std::string>()> read;
};

// What the recogniser may know about the speaker's words: the user's word list
// and, with the user's consent to store content, the user's recent final texts.
struct SpeechHints {
    std::string user;
    std::vector<std::string> words;
    RecentTexts texts;
    // Phrases the caller knows the take holds; an engine that can, hears only them.
    ExpectedPhrases expected;
};

// One take decoded while it is spoken: 16 kHz pieces go in as they arrive, the
// best guess so far can be read between them, and finish() gives the transcript.
// It holds the engine's decoder until it is destroyed, whether finished or not.
class SpeechStream {
public:
    virtual ~SpeechStream() = default;
    virtual void feed(std::span<const std::int16_t> samples) = 0;
    [[nodiscard]] virtual std::string partial() = 0;
    [[nodiscard]] virtual std::expected<std::string, EngineError> finish() = 0;
};

class SpeechToText {
public:
    virtual ~SpeechToText() = default;
    // `language` is a two-letter code, or empty for automatic detection. An
    // engine that cannot do the language says so instead of guessing.
    [[nodiscard]] virtual std::expected<std::string, EngineError> transcribe(
        const Wav& wav, const std::string& language) = 0;
    // The same with the speaker's words; an engine that has no use for them
    // transcribes as above.
    [[nodiscard]] virtual std::expected<std::string, EngineError> transcribe(
        const Wav& wav, const std::string& language, const SpeechHints& hints)
    {
        (void)hints;
        return transcribe(wav, language);
    }
    // The user's data is gone (or no longer to be used): nothing the engine
    // keeps of the user's texts may hear another take.
    virtual void forget(const std::string& user) { (void)user; }
    // A take decoded while it is spoken. An engine that can only take whole
    // recordings refuses, and the client sends the whole take instead.
    [[nodiscard]] virtual std::expected<std::unique_ptr<SpeechStream>, EngineError> start_stream(
        const std::string& language, const SpeechHints& hints)
    {
        (void)language;
        (void)hints;
        return std::unexpected(EngineError{EngineFailure::Unavailable,
            "This speech engine only transcribes whole recordings; send the take to /api/transcribe."});
    }
};

struct SphinxSettings {
    std::string model_dir;  // holds en-us/, en-us.lm.bin and cmudict-en-us.dict
    int workers = 2;  // decoders at most, each loaded on first use; each takes about 100 MB
    // How long a request waits for a busy decoder before it is told to come back.
    std::chrono::milliseconds max_wait{10000};
    // Short takes also go through a grammar of the spoken commands (command_grammar.h).
    bool command_grammar = true;
};

// Checks the model's files before returning so a missing model is reported at
// start; the decoders themselves are loaded by the transcriptions that need them.
[[nodiscard]] std::expected<std::unique_ptr<SpeechToText>, std::string> make_sphinx_stt(const SphinxSettings& s);

struct OpenAiSttSettings {
    std::string base_url;  // such as https://api.openai.com/v1
    std::string api_key;
    std::string model;
    long timeout_ms = 30000;
};

[[nodiscard]] std::unique_ptr<SpeechToText> make_openai_stt(const OpenAiSttSettings& s);

}  // namespace voxlet::service
