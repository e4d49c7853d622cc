#include "core/rounds.h"

#include "core/auth.h"
#include "text/text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <cstdio>

namespace voxlet::service {
namespace {

// An uploaded recording belongs to the clean-up of the same transcript that
// finished shortly before; this bounds how far back that round may lie.
constexpr std::int64_t k_round_audio_window_ms = std::int64_t{10} * 60 * 1000;
// A retry's deletion follows its clean-up as soon as the answer is read.
constexpr std::int64_t k_retry_window_ms = std::int64_t{2} * 60 * 1000;

ApiError storage_error(const StoreError& e)
{
    std::fprintf(stderr, "voxlet-service: storage error: %s\n", e.message.c_str());
    return ApiError{500, "The service could not reach its storage; try again."};
}

}  // namespace

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string LinkSigner::mac(const std::string& message) const { return hmac_sha256_base64url(m_secret, message); }

std::string LinkSigner::sign(const std::string& clip_id, const std::string& user_id) const
{
    auto expires = std::to_string(now_ms() / 1000 + m_ttl.count());
    auto body = base64url_encode(clip_id) + "." + expires;
    return body + "." + mac(body + "." + user_id);
}

std::optional<std::string> LinkSigner::clip_of(const std::string& token) const
{
    auto a = token.find('.');
    auto b = a == std::string::npos ? std::string::npos : token.find('.', a + 1);
    if (b == std::string::npos)
        return std::nullopt;
    std::int64_t expires = 0;
    auto exp_text = std::string_view(token).substr(a + 1, b - a - 1);
    auto [p, ec] = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), expires);
    if (ec != std::errc{} || p != exp_text.data() + exp_text.size() || expires < now_ms() / 1000)
        return std::nullopt;
    auto clip = base64url_decode(std::string_view(token).substr(0, a));
    if (!clip || clip->empty())
        return std::nullopt;
    return *clip;
}

bool LinkSigner::verify(const std::string& token, const std::string& user_id) const
{
    auto b = token.rfind('.');
    if (b == std::string::npos)
        return false;
    auto expected = mac(token.substr(0, b) + "." + user_id);
    auto given = token.substr(b + 1);
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

ApiResult<Rounds::Effective> Rounds::consents_of(const std::string& user)
{
    auto c = m_store.consents(user);
    if (!c)
        return std::unexpected(storage_error(c.error()));
    return Effective{c->storage.value_or(true), c->audio_eval.value_or(false)};
}

Rounds::Rounds(Store& store, const LinkSigner& links, std::int64_t quota_bytes)
    : m_store(store),
      m_links(links),
      m_quota_bytes(quota_bytes),
      m_writer([this] { write_clean_ups(); })
{ }

Rounds::~Rounds()
{
    {
        std::lock_guard lock(m_pending_mutex);
        m_stopping = true;
    }
    m_pending_changed.notify_all();
    m_writer.join();
}

void Rounds::record_clean(const std::string& user, const std::string& raw, const std::string& final_text,
    std::optional<std::int64_t> speech_ms)
{
    {
        std::unique_lock lock(m_pending_mutex);
        // A store slower than the clean-ups slows them down rather than let the queue grow without bound.
        m_pending_changed.wait(lock, [&] { return m_pending.size() < k_max_pending_clean_ups; });
        m_pending.push_back(PendingClean{user, raw, final_text, speech_ms, now_ms()});
        ++m_recorded;
    }
    m_pending_changed.notify_all();
}

void Rounds::write_clean_ups()
{
    std::vector<PendingClean> batch;
    std::unique_lock lock(m_pending_mutex);
    for (;;) {
        m_pending_changed.wait(lock, [&] { return !m_pending.empty() || m_stopping; });
        if (m_pending.empty())
            return;  // stopping, and nothing is left to keep
        batch.swap(m_pending);
        const auto through = m_recorded;
        lock.unlock();
        m_pending_changed.notify_all();  // room in the queue again
        for (const auto& clean : batch) {
            try {
                keep_clean(clean);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "voxlet-service: recording a clean-up failed: %s\n", e.what());
            }
        }
        batch.clear();
        lock.lock();
        m_kept = through;
        m_pending_changed.notify_all();
    }
}

void Rounds::settle_clean_ups()
{
    std::unique_lock lock(m_pending_mutex);
    const auto through = m_recorded;
    m_pending_changed.wait(lock, [&] { return m_kept >= through; });
}

void Rounds::keep_clean(const PendingClean& clean)
{
    auto consent = consents_of(clean.user);
    if (!consent)
        return;
    NewRound round;
    round.user_id = clean.user;
    round.created_at_ms = clean.at_ms;
    round.word_count = text::count_words(clean.final_text);
    round.speech_ms = clean.speech_ms;
    // Without the content-storage consent the round is still counted, but its
    // words are not kept.
    if (consent->storage) {
        round.raw_transcript = clean.raw;
        round.final_text = clean.final_text;
    }
    if (auto r = m_store.add_round(round); !r)
        (void)storage_error(r.error());
}

ApiResult<bool> Rounds::save_round_audio(const std::string& user, RoundAudioUpload up)
{
    settle_clean_ups();
    auto consent = consents_of(user);
    if (!consent)
        return std::unexpected(consent.error());
    if (!consent->storage && !consent->audio_eval)
        return false;
    if (up.wav.size() > k_max_clip_bytes)
        return std::unexpected(ApiError{413,
            "The recording is too large to keep (at most " + std::to_string(k_max_clip_bytes) + " bytes, a "
                + std::to_string(k_max_recording_seconds) + " s take at 16 kHz)."});

    const auto now = now_ms();
    NewClip clip;
    clip.user_id = user;
    clip.created_at_ms = now;
    clip.final_text = up.final_text;
    clip.language = up.language;
    clip.total_ms = up.total_ms;
    clip.stt_path = up.stt_path;
    clip.wav = std::move(up.wav);
    std::optional<RoundRecord> claimed;
    if (consent->storage) {
        clip.raw_transcript = up.raw;
        auto round = m_store.find_round_by_raw(user, up.raw, now, k_round_audio_window_ms);
        if (!round)
            return std::unexpected(storage_error(round.error()));
        // A recording no round claims would only take space: nothing lists it.
        if (!*round)
            return false;
        claimed = std::move(**round);
        clip.round_id = claimed->id;
        clip.created_at_ms = claimed->created_at_ms;
    }
    // The quota is checked only for a recording that would really be kept.
    if (m_quota_bytes > 0) {
        auto used = m_store.clip_bytes(user);
        if (!used)
            return std::unexpected(storage_error(used.error()));
        if (*used + static_cast<std::int64_t>(clip.wav.size()) > m_quota_bytes)
            return std::unexpected(ApiError{413,
                "Your recordings have reached the storage quota of " + std::to_string(m_quota_bytes)
                    + " bytes; delete some rounds or your data to keep new ones."});
    }
    // The console expands snippets after clean-up; the inserted text is the round's real final text.
    if (claimed && claimed->final_text != up.final_text) {
        if (auto r = m_store.set_round_final(user, claimed->id, up.final_text); !r)
            return std::unexpected(storage_error(r.error()));
    }
    if (auto id = m_store.add_clip(clip); !id)
        return std::unexpected(storage_error(id.error()));
    return true;
}

// The console's "Retry transcript" cleans a stored round's transcript again
// (without `speechMs`, which every dictated round carries) and then deletes the
// round under its old text. Taken literally that would drop the round's
// recording and move it to the time of the retry; instead the old round takes
// the new text and keeps its time and recording, and the retry's own record goes.
ApiResult<bool> Rounds::merge_retry(
    const std::string& user, const RoundRecord& old_round, std::optional<ClipRecord> clip)
{
    if (!old_round.raw_transcript || old_round.raw_transcript->empty())
        return false;
    auto retry = m_store.find_round_by_raw(user, *old_round.raw_transcript, now_ms(), k_retry_window_ms);
    if (!retry)
        return std::unexpected(storage_error(retry.error()));
    if (!*retry || (*retry)->id == old_round.id || (*retry)->speech_ms || !(*retry)->final_text
        || (*retry)->created_at_ms < old_round.created_at_ms)
        return false;
    const std::string& new_final = *(*retry)->final_text;
    // A recording of another round with the same text stays where it is.
    if (clip && clip->final_text != new_final && (!clip->round_id || *clip->round_id == old_round.id)) {
        auto audio = m_store.clip_audio(clip->id);
        if (!audio)
            return std::unexpected(storage_error(audio.error()));
        if (*audio) {
            NewClip copy{user, old_round.id, clip->created_at_ms, clip->raw_transcript, new_final, clip->language,
                clip->total_ms, clip->stt_path, std::move((*audio)->wav)};
            if (auto id = m_store.add_clip(copy); !id)
                return std::unexpected(storage_error(id.error()));
            if (auto r = m_store.delete_clip(user, clip->id); !r)
                return std::unexpected(storage_error(r.error()));
        }
    }
    if (auto r = m_store.set_round_final(user, old_round.id, new_final); !r)
        return std::unexpected(storage_error(r.error()));
    if (auto r = m_store.delete_round(user, (*retry)->id); !r)
        return std::unexpected(storage_error(r.error()));
    return true;
}

ApiResult<void> Rounds::delete_round(const std::string& user, std::int64_t at, const std::string& final_text)
{
    settle_clean_ups();
    auto round = m_store.find_round(user, final_text, at);
    if (!round)
        return std::unexpected(storage_error(round.error()));
    auto clip = m_store.find_clip(user, final_text, at);
    if (!clip)
        return std::unexpected(storage_error(clip.error()));
    if (!*round && !*clip)
        return std::unexpected(ApiError{404, "No such round."});
    if (*round) {
        auto merged = merge_retry(user, **round, *clip);
        if (!merged)
            return std::unexpected(merged.error());
        if (*merged)
            return {};
    }
    if (*round) {
        if (auto r = m_store.delete_round(user, (*round)->id); !r)
            return std::unexpected(storage_error(r.error()));
    }
    if (*clip) {
        if (auto r = m_store.delete_clip(user, (*clip)->id); !r)
            return std::unexpected(storage_error(r.error()));
    }
    return {};
}

ApiResult<std::string> Rounds::extract_audio(const std::string& user, std::int64_t at, const std::string& final_text)
{
    settle_clean_ups();
    auto clip = m_store.find_clip(user, final_text, at);
    if (!clip)
        return std::unexpected(storage_error(clip.error()));
    if (!*clip)
        return std::unexpected(ApiError{404, "No audio stored for this round."});
    return "/audio/" + m_links.sign((*clip)->id, user) + "/round.wav";
}

ApiResult<bool> Rounds::correct_round(
    const std::string& user, std::int64_t at, const std::string& final_text, const std::string& corrected)
{
    settle_clean_ups();
    auto consent = consents_of(user);
    if (!consent)
        return std::unexpected(consent.error());
    if (!consent->storage)
        return false;
    NewCorrection c;
    c.user_id = user;
    c.created_at_ms = now_ms();
    c.round_at_ms = at;
    c.final_text = final_text;
    c.corrected_text = corrected;
    auto round = m_store.find_round(user, final_text, at);
    if (!round)
        return std::unexpected(storage_error(round.error()));
    if (*round)
        c.round_id = (*round)->id;
    if (auto r = m_store.add_correction(c); !r)
        return std::unexpected(storage_error(r.error()));
    return true;
}

ApiResult<DeletionCounts> Rounds::delete_my_data(const std::string& user)
{
    settle_clean_ups();
    auto counts = m_store.delete_user_data(user);
    if (!counts)
        return std::unexpected(storage_error(counts.error()));
    return *counts;
}

ApiResult<std::string> Rounds::audio_for_link(const std::string& token)
{
    settle_clean_ups();
    const ApiError gone{404, "This audio link has expired or does not exist."};
    auto clip_id = m_links.clip_of(token);
    if (!clip_id)
        return std::unexpected(gone);
    auto audio = m_store.clip_audio(*clip_id);
    if (!audio)
        return std::unexpected(storage_error(audio.error()));
    if (!*audio || !m_links.verify(token, (*audio)->user_id))
        return std::unexpected(gone);
    return std::move((*audio)->wav);
}

}  // namespace voxlet::service
