// The offline speech engine: CMU PocketSphinx with its US English model.
#include "engines/speech_to_text.h"
#include "engines/sphinx_stream.h"

#include <pocketsphinx.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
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

// The model's files; checked at start so a missing model is reported there and
// not at the first transcription.
struct ModelFiles {
    std::string hmm, lm, dict;
};

std::expected<ModelFiles, std::string> model_files(const std::string& model_dir)
{
    namespace fs = std::filesystem;
    const fs::path dir = model_dir;
    ModelFiles files{(dir / "en-us").string(), (dir / "en-us.lm.bin").string(), (dir / "cmudict-en-us.dict").string()};
    for (const auto* p : {&files.hmm, &files.lm, &files.dict}) {
        if (!fs::exists(*p))
            return std::unexpected("the speech model is missing: " + *p);
    }
    return files;
}

std::expected<Decoder, std::string> load_decoder(const std::string& model_dir)
{
    auto files = model_files(model_dir);
    if (!files)
        return std::unexpected(files.error());
    std::unique_ptr<cmd_ln_t, ConfigFree> config(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files->hmm.c_str(),
        "-lm", files->lm.c_str(), "-dict", files->dict.c_str(), "-logfn", "/dev/null",
        // No second pass over the whole take at its end, neither the flat search
        // nor the lattice's best path: together they cost about a thirtieth of the
        // take's length after the last word (0.7 s and 0.12 s for 30 s), which a
        // take decoded while it is spoken would still wait for. Whole recordings
        // go the same way, so both give the same words.
        "-fwdflat", "no", "-bestpath", "no", nullptr));
    if (!config)
        return std::unexpected("the speech model's configuration was refused");
    Decoder decoder(ps_init(config.get()));
    if (!decoder)
        return std::unexpected("the speech model could not be loaded from " + model_dir);
    return decoder;
}

// At most `workers` decoders shared by the request threads. Each is loaded when
// a request first needs it (a decoder holds the model, most of the service's
// memory), so an idle service that never transcribes never pays for one. A
// request waits a bounded time for a free decoder.
class SphinxStt final : public SpeechToText {
public:
    explicit SphinxStt(SphinxSettings settings) : m_settings(std::move(settings)) { }

    std::expected<std::string, EngineError> transcribe(const Wav& wav, const std::string& language) override
    {
        if (auto refused = refuse_language(language))
            return std::unexpected(*refused);
        auto decoder = acquire();
        if (!decoder)
            return std::unexpected(decoder.error());
        auto result = decode(decoder->get(), wav);
        release(std::move(*decoder));
        return result;
    }

    // The stream holds its decoder for the whole take, as a recording does while it is decoded.
    std::expected<std::unique_ptr<SpeechStream>, EngineError> start_stream(const std::string& language) override
    {
        if (auto refused = refuse_language(language))
            return std::unexpected(*refused);
        auto decoder = acquire();
        if (!decoder)
            return std::unexpected(decoder.error());
        auto lent = std::make_shared<Decoder>(std::move(*decoder));
        return make_sphinx_stream(lent->get(), [this, lent] { release(std::move(*lent)); });
    }

private:
    static std::optional<EngineError> refuse_language(const std::string& language)
    {
        if (language.empty() || language == "en")
            return std::nullopt;
        return EngineError{EngineFailure::BadRequest,
            "The offline speech engine understands English only; choose English or automatic detection, "
            "or ask the administrator for another engine."};
    }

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
    if (auto files = model_files(s.model_dir); !files)
        return std::unexpected(files.error());
    SphinxSettings settings = s;
    settings.workers = std::max(1, settings.workers);
    return std::make_unique<SphinxStt>(std::move(settings));
}

}  // namespace voxlet::service
