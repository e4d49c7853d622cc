// Incremental decoding: each piece goes through the acoustic model and the
// first search pass as it arrives, so at the end of the take only the last
// piece and the best path are left to work out.
#include "engines/sphinx_stream.h"

#include <pocketsphinx.h>

namespace voxlet::service {
namespace {

class SphinxStream final : public SpeechStream {
public:
    SphinxStream(ps_decoder_t* decoder, std::function<void(bool)> give_back)
        : m_decoder(decoder),
          m_give_back(std::move(give_back))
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
        int32 score = 0;
        const char* hyp = ps_get_hyp(m_decoder, &score);
        return std::string(hyp ? hyp : "");
    }

private:
    ps_decoder_t* m_decoder;
    std::function<void(bool)> m_give_back;
    bool m_finished = false;
    bool m_heard = false;
};

}  // namespace

std::expected<std::unique_ptr<SpeechStream>, EngineError> make_sphinx_stream(
    ps_decoder_s* decoder, std::function<void(bool)> give_back)
{
    if (ps_start_utt(decoder) < 0) {
        give_back(false);
        return std::unexpected(EngineError{EngineFailure::Unavailable, "The speech engine could not start."});
    }
    return std::make_unique<SphinxStream>(decoder, std::move(give_back));
}

}  // namespace voxlet::service
