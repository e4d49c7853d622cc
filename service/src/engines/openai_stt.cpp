// Speech-to-text through any OpenAI-compatible /audio/transcriptions endpoint.
#include "engines/speech_to_text.h"
#include "engines/upstream.h"

#include <nlohmann/json.hpp>

namespace voxlet::service {
namespace {

// Upstreams read only the end of a long prompt (Whisper keeps its last 224
// tokens), so the list is cut well before that rather than sent whole.
constexpr std::size_t k_max_prompt_bytes = 800;

std::string words_prompt(const std::vector<std::string>& words)
{
    std::string prompt;
    for (const auto& w : words) {
        if (prompt.size() + w.size() + 2 > k_max_prompt_bytes)
            break;
        if (!prompt.empty())
            prompt += ", ";
        prompt += w;
    }
    return prompt;
}

class OpenAiStt final : public SpeechToText {
public:
    explicit OpenAiStt(OpenAiSttSettings s) : m_settings(std::move(s)) { }

    std::expected<std::string, EngineError> transcribe(const Wav& wav, const std::string& language) override
    {
        return transcribe(wav, language, SpeechHints{});
    }

    std::expected<std::string, EngineError> transcribe(
        const Wav& wav, const std::string& language, const SpeechHints& hints) override
    {
        upstream::Request r;
        r.url = m_settings.base_url + "/audio/transcriptions";
        r.api_key = m_settings.api_key;
        r.timeout_ms = m_settings.timeout_ms;
        r.what = "speech-to-text service";
        r.files.push_back({"file", "audio.wav", "audio/wav", encode_wav(wav.samples, wav.sample_rate)});
        r.fields.emplace_back("model", m_settings.model);
        if (!language.empty())
            r.fields.emplace_back("language", language);
        r.fields.emplace_back("response_format", "json");
        // The OpenAI-compatible way to tell a recogniser which spellings to expect.
        if (auto prompt = words_prompt(hints.words); !prompt.empty())
            r.fields.emplace_back("prompt", std::move(prompt));
        auto body = upstream::perform(r);
        if (!body)
            return std::unexpected(body.error());
        auto j = nlohmann::json::parse(*body, nullptr, false);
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
