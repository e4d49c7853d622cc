// Speech-to-text through any OpenAI-compatible /audio/transcriptions endpoint.
#include "engines/speech_to_text.h"
#include "engines/upstream.h"

#include <nlohmann/json.hpp>

namespace voxlet::service {
namespace {

// Sends a recording as a WAV file with a few form fields and returns the text from the JSON reply;
// transcribe waits for the whole answer and hands back an upstream failure unchanged.
class OpenAiStt final : public SpeechToText {
public:
    explicit OpenAiStt(OpenAiSttSettings s) : m_settings(std::move(s)) { }

    std::expected<std::string, EngineError> transcribe(const Wav& wav, const std::string& language) override
    {
        upstream::Request r;
        r.url = m_settings.base_url + "/audio/transcriptions";
        r.api_key = m_settings.api_key;
        r.timeout_ms = m_settings.timeout_ms;
        r.what = "speech-to-text service";
        r.files.push_back({"file", "audio.wav", "audio/wav", encode_wav(wav.samples, wav.sample_rate)});
        r.fields.emplace_back("model", m_settings.model);
        // With no language given, the field is left out instead of being sent empty.
        if (!language.empty())
            r.fields.emplace_back("language", language);
        r.fields.emplace_back("response_format", "json");
        auto body = upstream::perform(r);
        if (!body)
            return std::unexpected(body.error());
        auto j = nlohmann::json::parse(*body, nullptr, false);
        // An object without "text" passes and becomes an empty transcript at the return below. A
        // "text" of another type is refused here because value would throw on it, and bad JSON
        // fails the object test.
        if (!j.is_object() || (j.contains("text") && !j["text"].is_string()))
            return std::unexpected(EngineError{
                EngineFailure::Upstream, "The speech-to-text service sent an answer that could not be read."});
        return j.value("text", std::string());
    }

private:
    OpenAiSttSettings m_settings;
};

}  // namespace

std::unique_ptr<SpeechToText> make_openai_stt(const OpenAiSttSettings& s) { return std::make_unique<OpenAiStt>(s); }

}  // namespace voxlet::service
