// The offline speech engine: CMU PocketSphinx with its US English model.
#include "audio/denoise.h"
#include "engines/speech_to_text.h"
#include "engines/sphinx_commands.h"
#include "engines/sphinx_stream.h"
#include "engines/user_lm.h"
#include "text/text.h"

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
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
        "-lm", files->lm.c_str(), "-dict", files->dict.c_str(), "-logfn", "/dev/null",
        // Eight Gaussians per frame scored instead of four: 29.3 % to 28.0 % word
        // errors on the bench's read sentences, for about 19 % more time. (The
        // model's feat.params sets only the front end, so this one takes effect.)
        "-topn", "8",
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

// The user's model's share when it is interpolated with the general one. On
// the bench's read sentences with their rare words listed, 0.05 and 0.1 both
// took the word errors from 28.0 % to 18.3 %; more lets the few listed words
// crowd out the rest.
constexpr float k_user_model_weight = 0.08F;

struct NgramFree {
    void operator()(ngram_model_t* m) const { ngram_model_free(m); }
};
using Ngram = std::unique_ptr<ngram_model_t, NgramFree>;

// Puts the user's words into this decoder for one take: the words its
// dictionary lacks, with their generated pronunciations, and a search over the
// general model interpolated with the user's. The pool reloads the decoder
// after the take, which takes all of it out again. False when the decoder
// would not take it; the take is then heard with the general model.
bool use_user_model(ps_decoder_t* ps, const UserModel& model)
{
    for (const auto& [word, phones] : model.pronunciations) {
        char* known = ps_lookup_word(ps, word.c_str());
        if (known)
            std::free(known);  // NOLINT(cppcoreguidelines-no-malloc): pocketsphinx allocates it so
        else
            ps_add_word(ps, word.c_str(), phones.c_str(), FALSE);
    }
    cmd_ln_t* config = ps_get_config(ps);
    Ngram user(ngram_model_read(config, model.arpa.c_str(), NGRAM_ARPA, ps_get_logmath(ps)));
    ngram_model_t* general = ps_get_lm(ps, "_default");
    if (!user || !general)
        return false;
    // The set takes a reference of its own to each model it is given (this
    // sphinxbase retains them in ngram_model_set_init and lets them go when the
    // set is freed), so none is retained here: a reference more on the general
    // model kept all 47 MB of it alive after every reload, and a service taking
    // takes with word lists grew by about 100 MB a take until it was killed.
    ngram_model_t* models[] = {general, user.get()};
    char general_name[] = "general", user_name[] = "user";
    char* names[] = {general_name, user_name};
    const float32 weights[] = {1.0F - k_user_model_weight, k_user_model_weight};
    Ngram set(ngram_model_set_init(config, models, names, weights, 2));
    if (!set)
        return false;
    // The decoder keeps a reference of its own to the set.
    return ps_set_lm(ps, "user", set.get()) >= 0 && ps_set_search(ps, "user") >= 0;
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
// new one, and no take waits for the reload it did not cause. Cheaper resets
// were measured and do not do it: with `ps_start_stream` (which resets the
// noise estimate) before each take, and even with the cepstral mean put back
// as it was at load, 62 of 64 decodes of noisy and clean recordings in a row
// scored otherwise than on a freshly reloaded decoder, some with other words.
//
// A take asks for a decoder ready with one user's model (or with the general
// model alone). Putting a user's model in costs about a quarter of a second,
// so the refresher puts the model of a decoder's last take back in after the
// reload: that user's next take, which usually comes next, finds it ready. A
// decoder ready for one model never serves a take that wants another as it is:
// it is reloaded first.
class DecoderPool {
public:
    using Model = std::shared_ptr<const UserModel>;  // none: the general model alone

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

    // A decoder as clean as a new one with `model` in it, or why there is none within the wait.
    std::expected<Decoder, EngineError> acquire(const Model& model)
    {
        auto slot = take(model);
        if (!slot)
            return std::unexpected(slot.error());
        if (slot->model == model)
            return std::move(slot->decoder);
        if (slot->model && ps_reinit(slot->decoder.get(), nullptr) < 0) {
            lose();
            return std::unexpected(
                EngineError{EngineFailure::Unavailable, "The speech engine could not be made ready."});
        }
        if (model && !use_user_model(slot->decoder.get(), *model)
            && ps_reinit(slot->decoder.get(), nullptr) < 0) {  // the general model alone, then
            lose();
            return std::unexpected(
                EngineError{EngineFailure::Unavailable, "The speech engine could not be made ready."});
        }
        return std::move(slot->decoder);
    }

    // Hands back a decoder after a take with `model`; it is reloaded before it is handed out again.
    void release(Decoder d, Model model)
    {
        {
            std::lock_guard lock(m_mutex);
            m_used.push_back(Slot{std::move(d), std::move(model)});
            ++m_refreshing;
        }
        m_refreshed.notify_one();
    }

    // Hands back a decoder that decoded nothing since it was lent (a stream
    // opened and dropped before any audio): there is nothing of a take in it to
    // clean away, so it is free again at once.
    void release_unused(Decoder d, Model model)
    {
        {
            std::lock_guard lock(m_mutex);
            m_idle.push_back(Slot{std::move(d), std::move(model)});
        }
        m_free.notify_one();
    }

private:
    // Decoding runs at several times real time, so a busy decoder frees up
    // within seconds for the recordings the duration limit lets through.
    static constexpr int k_busy_retry_seconds = 5;

    struct Slot {
        Decoder decoder;
        Model model;  // what the decoder is ready with
    };

    // An idle decoder, the one ready with `model` first, then a clean one;
    // else a new one while there is room; else waits.
    std::expected<Slot, EngineError> take(const Model& model)
    {
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + m_max_wait;
        for (;;) {
            if (!m_idle.empty()) {
                auto best = m_idle.end() - 1;
                for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
                    if (it->model == model) {
                        best = it;
                        break;
                    }
                    if (!it->model)
                        best = it;
                }
                Slot slot = std::move(*best);
                m_idle.erase(best);
                return slot;
            }
            if (m_created < m_size) {
                ++m_created;
                lock.unlock();
                auto d = load_decoder(m_model_dir);
                if (!d) {
                    lose();
                    return std::unexpected(EngineError{EngineFailure::Unavailable, d.error()});
                }
                return Slot{std::move(*d), nullptr};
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

    // A decoder taken out could not be made ready and is gone; the next take loads one in its place.
    void lose()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_created;
        }
        m_free.notify_all();
    }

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
            auto slot = std::move(m_used.back());
            m_used.pop_back();
            lock.unlock();
            bool ok = ps_reinit(slot.decoder.get(), nullptr) >= 0;
            if (ok && slot.model && !use_user_model(slot.decoder.get(), *slot.model)) {
                slot.model = nullptr;
                ok = ps_reinit(slot.decoder.get(), nullptr) >= 0;
            }
            if (!ok)
                slot.decoder.reset();  // the next acquire loads a new one in its place
            lock.lock();
            if (ok)
                m_idle.push_back(std::move(slot));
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
    std::vector<Slot> m_idle;
    std::vector<Slot> m_used;
    int m_created = 0;
    int m_refreshing = 0;  // handed back and not yet reloaded
    // Last, so that it stops before the state it works on goes away.
    std::jthread m_refresher;
};

class SphinxStt final : public SpeechToText {
public:
    SphinxStt(const SphinxSettings& settings, std::unique_ptr<UserModels> user_models)
        : m_command_grammar(settings.command_grammar),
          m_user_models(std::move(user_models)),
          m_pool(settings.model_dir, settings.workers, settings.max_wait)
    { }

    std::expected<std::string, EngineError> transcribe(const Wav& wav, const std::string& language) override
    {
        return transcribe(wav, language, SpeechHints{});
    }

    std::expected<std::string, EngineError> transcribe(
        const Wav& wav, const std::string& language, const SpeechHints& hints) override
    {
        if (auto refused = refuse_language(language))
            return std::unexpected(*refused);
        // Built (or found) before a decoder is taken, so no decoder waits for it.
        // A take heard through the caller's phrases has no use for it.
        auto model = hints.expected.empty() ? m_user_models->model(hints) : nullptr;
        auto decoder = m_pool.acquire(model);
        if (!decoder)
            return std::unexpected(decoder.error());
        auto result = decode(decoder->get(), wav, hints, m_command_grammar);
        m_pool.release(std::move(*decoder), std::move(model));
        return result;
    }

    void forget(const std::string& user) override { m_user_models->forget(user); }

    // The stream holds its decoder for the whole take, as a recording does while it is decoded.
    std::expected<std::unique_ptr<SpeechStream>, EngineError> start_stream(
        const std::string& language, const SpeechHints& hints) override
    {
        if (auto refused = refuse_language(language))
            return std::unexpected(*refused);
        auto model = m_user_models->model(hints);
        auto decoder = m_pool.acquire(model);
        if (!decoder)
            return std::unexpected(decoder.error());
        auto lent = std::make_shared<Decoder>(std::move(*decoder));
        // A noisy take is heard again as if it had come whole: from a decoder
        // made as clean as the pool makes them, with the same user's model.
        auto rehear = [this, lent, model, hints](
                          const std::vector<std::int16_t>& take) -> std::expected<std::string, EngineError> {
            ps_decoder_t* ps = lent->get();
            if (ps_reinit(ps, nullptr) < 0 || (model && !use_user_model(ps, *model) && ps_reinit(ps, nullptr) < 0))
                return std::unexpected(
                    EngineError{EngineFailure::Unavailable, "The speech engine could not be made ready."});
            return decode(ps, Wav{k_model_rate, take}, hints, m_command_grammar);
        };
        return make_sphinx_stream(
            lent->get(),
            [this, lent, model = std::move(model)](bool heard) {
                if (heard)
                    m_pool.release(std::move(*lent), model);
                else
                    m_pool.release_unused(std::move(*lent), model);
            },
            m_command_grammar ? std::optional(hints.words) : std::nullopt, hints.expected, std::move(rehear));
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

    // The take through the decoder's language model and, unless switched off,
    // the command grammar's second opinion.
    static std::expected<std::string, EngineError> decode(
        ps_decoder_t* ps, const Wav& wav, const SpeechHints& hints, bool use_grammar)
    {
        // Noisy takes only; a clean one goes to the decoder as it came (see audio/denoise.cpp):
        // read sentences with pink noise at 48 kHz 36.6 % to 29.3 % word errors, clean ones unchanged.
        auto samples = suppress_noise(resample(wav.samples, wav.sample_rate, k_model_rate), k_model_rate).samples;
        if (samples.empty())
            return std::string();
        // A take the caller knows is one of its phrases is heard through their grammar alone.
        if (!hints.expected.empty())
            return with_expected_phrases(ps, samples, hints.expected);
        if (ps_start_utt(ps) < 0)
            return std::unexpected(EngineError{EngineFailure::Unavailable, "The speech engine could not start."});
        ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE);
        ps_end_utt(ps);
        int32 score = 0;
        const char* hyp = ps_get_hyp(ps, &score);
        std::string heard = hyp ? hyp : "";
        if (!use_grammar)
            return heard;
        return with_command_grammar(ps, samples, text::split_whitespace(heard), hints.words);
    }

    bool m_command_grammar;
    std::unique_ptr<UserModels> m_user_models;
    DecoderPool m_pool;
};

}  // namespace

std::expected<std::unique_ptr<SpeechToText>, std::string> make_sphinx_stt(const SphinxSettings& s)
{
    if (auto files = model_files(s.model_dir); !files)
        return std::unexpected(files.error());
    auto user_models = UserModels::create();
    if (!user_models)
        return std::unexpected(user_models.error());
    SphinxSettings settings = s;
    settings.workers = std::max(1, settings.workers);
    return std::make_unique<SphinxStt>(settings, std::move(*user_models));
}

}  // namespace voxlet::service
