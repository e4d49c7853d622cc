// Incremental decoding: each piece goes through the acoustic model and the
// first search pass as it arrives, so at the end of the take only the last
// piece and the best path are left to work out.
#include "engines/sphinx_stream.h"
#include "audio/denoise.h"
#include "engines/sphinx_commands.h"
#include "text/text.h"

#include <pocketsphinx.h>

namespace voxlet::service {
namespace {

// Streamed audio comes at the recogniser's rate.
constexpr std::uint32_t k_stream_rate = 16000;

class SphinxStream final : public SpeechStream {
public:
    SphinxStream(ps_decoder_t* decoder, std::function<void(bool)> give_back,
        std::optional<std::vector<std::string>> user_words, ExpectedPhrases expected, Rehear rehear)
        : m_decoder(decoder),
          m_give_back(std::move(give_back)),
          m_user_words(std::move(user_words)),
          m_expected(std::move(expected)),
          m_rehear(std::move(rehear))
    { }

    ~SphinxStream() override
    {
        // An abandoned take leaves its utterance open; the next user of the
        // decoder must find it closed, as after a whole-recording decode.
        if (!m_finished)
            ps_end_utt(m_decoder);
        m_give_back(m_heard);
    }

    SphinxStream(const SphinxStream&) = delete;
    SphinxStream& operator=(const SphinxStream&) = delete;

    void feed(std::span<const std::int16_t> samples) override
    {
        if (m_finished || samples.empty())
            return;
        m_heard = true;
        // Not the whole utterance: the decoder keeps its running normalisation
        // and search state for the pieces that follow.
        ps_process_raw(m_decoder, samples.data(), samples.size(), FALSE, FALSE);
        // The whole take: heard again whole when it proves noisy, and through a
        // grammar when it is short enough to be a command or one of the caller's
        // phrases (the route bounds a take's length).
        m_take.insert(m_take.end(), samples.begin(), samples.end());
    }

    std::string partial() override
    {
        if (m_finished)
            return {};
        int32 score = 0;
        const char* hyp = ps_get_hyp(m_decoder, &score);
        return hyp ? hyp : "";
    }

    std::expected<std::string, EngineError> finish() override
    {
        if (m_finished)
            return std::unexpected(EngineError{EngineFailure::BadRequest, "The take has already ended."});
        m_finished = true;
        if (ps_end_utt(m_decoder) < 0)
            return std::unexpected(EngineError{EngineFailure::Unavailable, "The speech engine could not finish."});
        if (needs_noise_suppression(m_take, k_stream_rate))
            return m_rehear(m_take);
        int32 score = 0;
        const char* hyp = ps_get_hyp(m_decoder, &score);
        std::string heard = hyp ? hyp : "";
        if (!m_expected.empty() && m_take.size() <= k_longest_expected_samples)
            return with_expected_phrases(m_decoder, m_take, m_expected);
        if (!m_expected.empty())
            return heard;
        if (!m_user_words || m_take.size() > k_longest_command_samples)
            return heard;
        return with_command_grammar(m_decoder, m_take, text::split_whitespace(heard), *m_user_words);
    }

private:
    ps_decoder_t* m_decoder;
    std::function<void(bool)> m_give_back;
    std::optional<std::vector<std::string>> m_user_words;  // none: no command grammar
    ExpectedPhrases m_expected;
    Rehear m_rehear;
    std::vector<std::int16_t> m_take;
    bool m_finished = false;
    bool m_heard = false;
};

}  // namespace

std::expected<std::unique_ptr<SpeechStream>, EngineError> make_sphinx_stream(ps_decoder_s* decoder,
    std::function<void(bool)> give_back, std::optional<std::vector<std::string>> user_words, ExpectedPhrases expected,
    Rehear rehear)
{
    if (ps_start_utt(decoder) < 0) {
        give_back(false);
        return std::unexpected(EngineError{EngineFailure::Unavailable, "The speech engine could not start."});
    }
    return std::make_unique<SphinxStream>(
        decoder, std::move(give_back), std::move(user_words), std::move(expected), std::move(rehear));
}

}  // namespace voxlet::service
