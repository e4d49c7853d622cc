// The offline speech engine: CMU PocketSphinx with its US English model.
#include "engines/speech_to_text.h"

#include <pocketsphinx.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

namespace voxlet::service {
namespace {

constexpr std::uint32_t k_model_rate = 16000;

struct ConfigFree {
    void operator()(cmd_ln_t* c) const { cmd_ln_free_r(c); }
};
struct DecoderFree {
    void operator()(ps_decoder_t* d) const { ps_free(d); }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderFree>;

std::expected<Decoder, std::string> load_decoder(const std::string& model_dir)
{
    namespace fs = std::filesystem;
    const fs::path dir = model_dir;
    const auto hmm = (dir / "en-us").string();
    const auto lm = (dir / "en-us.lm.bin").string();
    const auto dict = (dir / "cmudict-en-us.dict").string();
    for (const auto& p : {hmm, lm, dict}) {
        if (!fs::exists(p))
            return std::unexpected("the speech model is missing: " + p);
    }
    std::unique_ptr<cmd_ln_t, ConfigFree> config(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm",
        lm.c_str(), "-dict", dict.c_str(), "-logfn", "/dev/null", nullptr));
    if (!config)
        return std::unexpected("the speech model's configuration was refused");
    Decoder decoder(ps_init(config.get()));
    if (!decoder)
        return std::unexpected("the speech model could not be loaded from " + model_dir);
    return decoder;
}

// A fixed number of decoders shared by the request threads. A request waits
// for a free decoder; decoders beyond the first are loaded when first needed.
class SphinxStt final : public SpeechToText {
public:
    SphinxStt(SphinxSettings settings, Decoder first) : m_settings(std::move(settings))
    {
        m_idle.push_back(std::move(first));
        m_created = 1;
    }

    std::expected<std::string, EngineError> transcribe(const Wav& wav, const std::string& language) override
    {
        if (!language.empty() && language != "en")
            return std::unexpected(EngineError{EngineFailure::BadRequest,
                "The offline speech engine understands English only; choose English or automatic detection, "
                "or ask the administrator for another engine."});
        auto decoder = acquire();
        if (!decoder)
            return std::unexpected(decoder.error());
        auto result = decode(decoder->get(), wav);
        release(std::move(*decoder));
        return result;
    }

private:
    // Decoding runs at several times real time, so a busy decoder frees up
    // within seconds for the recordings the duration limit lets through.
    static constexpr int k_busy_retry_seconds = 5;

    std::expected<Decoder, EngineError> acquire()
    {
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + m_settings.max_wait;
        for (;;) {
            if (!m_idle.empty()) {
                auto d = std::move(m_idle.back());
                m_idle.pop_back();
                return d;
            }
            if (m_created < m_settings.workers) {
                ++m_created;
                lock.unlock();
                auto d = load_decoder(m_settings.model_dir);
                if (!d) {
                    lock.lock();
                    --m_created;
                    return std::unexpected(EngineError{EngineFailure::Unavailable, d.error()});
                }
                return std::move(*d);
            }
            if (m_free.wait_until(lock, deadline) == std::cv_status::timeout && m_idle.empty()
                && m_created >= m_settings.workers)
                return std::unexpected(EngineError{EngineFailure::Unavailable,
                    "Every speech decoder is busy with other recordings; try again in a few seconds.",
                    k_busy_retry_seconds});
        }
    }

    void release(Decoder d)
    {
        {
            std::lock_guard lock(m_mutex);
            m_idle.push_back(std::move(d));
        }
        m_free.notify_one();
    }

    static std::expected<std::string, EngineError> decode(ps_decoder_t* ps, const Wav& wav)
    {
        auto samples = resample(wav.samples, wav.sample_rate, k_model_rate);
        if (samples.empty())
            return std::string();
        if (ps_start_utt(ps) < 0)
            return std::unexpected(EngineError{EngineFailure::Unavailable, "The speech engine could not start."});
        ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE);
        ps_end_utt(ps);
        int32 score = 0;
        const char* hyp = ps_get_hyp(ps, &score);
        return std::string(hyp ? hyp : "");
    }

    SphinxSettings m_settings;
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::vector<Decoder> m_idle;
    int m_created = 0;
};

}  // namespace

std::expected<std::unique_ptr<SpeechToText>, std::string> make_sphinx_stt(const SphinxSettings& s)
{
    auto first = load_decoder(s.model_dir);
    if (!first)
        return std::unexpected(first.error());
    SphinxSettings settings = s;
    settings.workers = std::max(1, settings.workers);
    return std::make_unique<SphinxStt>(std::move(settings), std::move(*first));
}

}  // namespace voxlet::service
