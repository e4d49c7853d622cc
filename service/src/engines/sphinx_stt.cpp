// The offline speech engine: CMU PocketSphinx with its US English model.
#include "engines/speech_to_text.h"

#include <pocketsphinx.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>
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
        "-lm", files->lm.c_str(), "-dict", files->dict.c_str(), "-logfn", "/dev/null", nullptr));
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
//
// A decoder keeps what it learnt from a take: the front end's noise estimate
// (the spectral subtraction of the next take starts from it), and anything a
// take added to it. The same recording then came out as different text
// depending on who was heard before it, and one user's audio shaped another's
// result. So a decoder handed back goes to the refresher thread, which loads it
// afresh from its configuration (`ps_reinit`, about 170 ms, its memory reused)
// before any take gets it again: every take starts from a decoder as clean as a
// new one, and no take waits for the reload it did not cause.
class DecoderPool {
public:
    DecoderPool(std::string model_dir, int size, std::chrono::milliseconds max_wait)
        : m_model_dir(std::move(model_dir)),
          m_size(size),
          m_max_wait(max_wait),
          m_refresher([this](std::stop_token stop) { refresh_loop(stop); })
    { }

    ~DecoderPool()
    {
        m_refresher.request_stop();
        m_refreshed.notify_all();
    }

    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // A clean decoder, or why there is none within the wait.
    std::expected<Decoder, EngineError> acquire()
    {
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + m_max_wait;
        for (;;) {
            if (!m_idle.empty()) {
                auto d = std::move(m_idle.back());
                m_idle.pop_back();
                return d;
            }
            if (m_created < m_size) {
                ++m_created;
                lock.unlock();
                auto d = load_decoder(m_model_dir);
                if (!d) {
                    lock.lock();
                    --m_created;
                    return std::unexpected(EngineError{EngineFailure::Unavailable, d.error()});
                }
                return std::move(*d);
            }
            // A decoder being reloaded is not busy with a recording: it is back
            // within a fraction of a second, so that is worth waiting for.
            if (std::chrono::steady_clock::now() >= deadline) {
                if (m_refreshing == 0)
                    return std::unexpected(EngineError{EngineFailure::Unavailable,
                        "Every speech decoder is busy with other recordings; try again in a few seconds.",
                        k_busy_retry_seconds});
                m_free.wait(lock);
            } else {
                m_free.wait_until(lock, deadline);
            }
        }
    }

    // Hands back a decoder after a take; it is reloaded before it is handed out again.
    void release(Decoder d)
    {
        {
            std::lock_guard lock(m_mutex);
            m_used.push_back(std::move(d));
            ++m_refreshing;
        }
        m_refreshed.notify_one();
    }

private:
    // Decoding runs at several times real time, so a busy decoder frees up
    // within seconds for the recordings the duration limit lets through.
    static constexpr int k_busy_retry_seconds = 5;

    void refresh_loop(const std::stop_token& stop)
    {
        // The pool may be made before the service routes its signals to the one
        // thread that waits for them; this thread must never be the one a
        // SIGTERM kills.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_refreshed.wait(lock, [&] { return stop.stop_requested() || !m_used.empty(); });
            if (stop.stop_requested())
                return;
            auto d = std::move(m_used.back());
            m_used.pop_back();
            lock.unlock();
            const bool ok = ps_reinit(d.get(), nullptr) >= 0;
            if (!ok)
                d.reset();  // the next acquire loads a new one in its place
            lock.lock();
            if (ok)
                m_idle.push_back(std::move(d));
            else
                --m_created;
            --m_refreshing;
            // Every waiter looks again: one takes the decoder, and those past
            // their deadline with nothing left to wait for give up.
            m_free.notify_all();
        }
    }

    std::string m_model_dir;
    int m_size;
    std::chrono::milliseconds m_max_wait;
    std::mutex m_mutex;
    std::condition_variable m_free;  // a decoder became idle, or room to load one
    std::condition_variable m_refreshed;  // a decoder came back to be reloaded
    std::vector<Decoder> m_idle;
    std::vector<Decoder> m_used;
    int m_created = 0;
    int m_refreshing = 0;  // handed back and not yet reloaded
    // Last, so that it stops before the state it works on goes away.
    std::jthread m_refresher;
};

class SphinxStt final : public SpeechToText {
public:
    explicit SphinxStt(const SphinxSettings& settings) : m_pool(settings.model_dir, settings.workers, settings.max_wait)
    { }

    std::expected<std::string, EngineError> transcribe(const Wav& wav, const std::string& language) override
    {
        if (!language.empty() && language != "en")
            return std::unexpected(EngineError{EngineFailure::BadRequest,
                "The offline speech engine understands English only; choose English or automatic detection, "
                "or ask the administrator for another engine."});
        auto decoder = m_pool.acquire();
        if (!decoder)
            return std::unexpected(decoder.error());
        auto result = decode(decoder->get(), wav);
        m_pool.release(std::move(*decoder));
        return result;
    }

private:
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

    DecoderPool m_pool;
};

}  // namespace

std::expected<std::unique_ptr<SpeechToText>, std::string> make_sphinx_stt(const SphinxSettings& s)
{
    if (auto files = model_files(s.model_dir); !files)
        return std::unexpected(files.error());
    SphinxSettings settings = s;
    settings.workers = std::max(1, settings.workers);
    return std::make_unique<SphinxStt>(settings);
}

}  // namespace voxlet::service
