#include "core/rounds.h"

#include "core/auth.h"
#include "text/text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <cstdio>
#include <map>

namespace voxlet::service {
namespace {

// Without an `at`, an uploaded recording belongs to the clean-up of the same
// transcript that finished shortly before; this bounds how far back that round may lie.
constexpr std::int64_t k_round_audio_window_ms = std::int64_t{10} * 60 * 1000;
// How soon a client may try again after the store could not be reached: long
// enough for a database restart, short enough that a user barely waits.
constexpr int k_store_retry_after_seconds = 5;

const ApiError k_no_such_round{404, "No such round."};
const ApiError k_ambiguous_round{409, "More than one round matches; send its roundId."};

std::string unavailable_words(const StoreError& e)
{
    switch (e.failure) {
    case StoreFailure::Full:
        return "The service's storage is full.";
    case StoreFailure::Unreachable:
        return "The service cannot reach its database right now.";
    case StoreFailure::Other:
        break;
    }
    return "The service could not store it.";
}

std::string quota_words(std::int64_t quota)
{
    return "Your stored dictations and recordings have reached the storage quota of " + std::to_string(quota)
        + " bytes; delete some rounds or your data to keep new ones.";
}

}  // namespace

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string LinkSigner::mac(const std::string& message) const { return hmac_sha256_base64url(m_secret, message); }

// Builds `clip.expires.mac`. The user id goes into the MAC but not into the token, so the link
// doesn't show the owner and verifies only against the owner's id. With a lifetime of 300 s, a
// token signed at second 1000000 carries 1000300.
std::string LinkSigner::sign(const std::string& clip_id, const std::string& user_id) const
{
    auto expires = std::to_string(now_ms() / 1000 + m_ttl.count());
    auto body = base64url_encode(clip_id) + "." + expires;
    return body + "." + mac(body + "." + user_id);
}

// Checks form and expiry only. The MAC can't be checked here because it covers the owner's id,
// which is known only once the clip has been loaded, so the result must go through `verify` before
// anything is served.
std::optional<std::string> LinkSigner::clip_of(const std::string& token) const
{
    auto a = token.find('.');
    auto b = a == std::string::npos ? std::string::npos : token.find('.', a + 1);
    if (b == std::string::npos)
        return std::nullopt;
    std::int64_t expires = 0;
    auto exp_text = std::string_view(token).substr(a + 1, b - a - 1);
    auto [p, ec] = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), expires);
    // The whole middle part must be a number: an empty part or "1000300x" is refused. A token is
    // still accepted during the very second it names.
    if (ec != std::errc{} || p != exp_text.data() + exp_text.size() || expires < now_ms() / 1000)
        return std::nullopt;
    auto clip = base64url_decode(std::string_view(token).substr(0, a));
    if (!clip || clip->empty())
        return std::nullopt;
    return *clip;
}

// Splits at the last dot, so the clip id and the expiry are both covered by the recomputed MAC;
// changing either one makes the comparison fail.
bool LinkSigner::verify(const std::string& token, const std::string& user_id) const
{
    auto b = token.rfind('.');
    if (b == std::string::npos)
        return false;
    auto expected = mac(token.substr(0, b) + "." + user_id);
    auto given = token.substr(b + 1);
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing doesn't
    // reveal how much of a guess was right. It needs equal lengths, hence the size test first.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

ApiError Rounds::storage_error(const StoreError& e)
{
    if (e.failure == StoreFailure::Other)
        std::fprintf(stderr, "voxlet-service: storage error: %s\n", e.message.c_str());
    else if (!m_store_down.exchange(true))
        std::fprintf(
            stderr, "voxlet-service: storage unavailable: %s (logged again when it is back)\n", e.message.c_str());
    return ApiError{503, unavailable_words(e) + " Try again shortly.", k_store_retry_after_seconds};
}

void Rounds::storage_ok()
{
    if (m_store_down.load(std::memory_order_relaxed) && m_store_down.exchange(false))
        std::fprintf(stderr, "voxlet-service: storage is available again\n");
}

ApiResult<Rounds::Effective> Rounds::consents_of(const std::string& user)
{
    auto c = m_store.consents(user);
    if (!c)
        return std::unexpected(storage_error(c.error()));
    // A user who has never chosen gets content storage on and audio evaluation off.
    return Effective{c->storage.value_or(true), c->audio_eval.value_or(false)};
}

Rounds::Rounds(Store& store, const LinkSigner& links, std::int64_t quota_bytes)
    : m_store(store),
      m_links(links),
      m_quota_bytes(quota_bytes),
      m_writer([this] { write_batches(); })
{ }

Rounds::~Rounds()
{
    {
        // The flag is set under the mutex; otherwise the writer could test its condition, miss the
        // notification and sleep on while `join` waits for it.
        std::lock_guard lock(m_pending_mutex);
        m_stopping = true;
    }
    m_pending_changed.notify_all();
    m_writer.join();
}

Rounds::Outcome Rounds::write(RoundWrite write)
{
    std::promise<Outcome> promised;
    auto done = promised.get_future();
    enqueue(std::move(write), [&promised](Outcome outcome) { promised.set_value(std::move(outcome)); });
    return done.get();
}

void Rounds::enqueue(RoundWrite write, std::function<void(Outcome)> done)
{
    {
        std::unique_lock lock(m_pending_mutex);
        m_pending_changed.wait(lock, [&] { return m_pending.size() < k_max_pending_writes; });
        m_pending.push_back(PendingWrite{std::move(write), std::move(done)});
    }
    m_pending_changed.notify_all();
}

void Rounds::write_batches()
{
    std::vector<PendingWrite> batch;
    std::unique_lock lock(m_pending_mutex);
    for (;;) {
        m_pending_changed.wait(lock, [&] { return !m_pending.empty() || m_stopping; });
        if (m_pending.empty())
            return;  // stopping, and nothing is left to write
        while (!m_pending.empty() && batch.size() < k_max_batch) {
            batch.push_back(std::move(m_pending.front()));
            m_pending.pop_front();
        }
        lock.unlock();
        m_pending_changed.notify_all();  // room in the queue again
        write_batch(batch);
        batch.clear();
        lock.lock();
    }
}

void Rounds::write_batch(std::vector<PendingWrite>& batch)
{
    // Every request of the batch waits for its answer: each one gets exactly one.
    std::size_t answered = 0;
    auto fail_rest = [&](const StoreError& e) {
        while (answered < batch.size())
            batch[answered++].done(Outcome{std::nullopt, e});
    };
    try {
        // Without the content-storage consent the round is still counted, but
        // its words are not kept.
        std::vector<RoundWrite> writes;
        writes.reserve(batch.size());
        for (auto& p : batch)
            writes.push_back(std::move(p.write));
        auto outcomes = m_store.write_rounds_by_consent(std::move(writes), m_quota_bytes);
        if (!outcomes)
            return fail_rest(outcomes.error());
        while (answered < batch.size()) {
            const auto i = answered++;
            batch[i].done(Outcome{(*outcomes)[i], std::nullopt});
        }
    } catch (const std::exception& e) {
        fail_rest(StoreError{e.what()});
    }
}

namespace {

// The row a cleaned round becomes, however it reached the service.
NewRound new_round(const std::string& user, CleanedRound round)
{
    NewRound r;
    r.id = std::move(round.id);
    r.user_id = user;
    r.created_at_ms = round.at_ms;
    r.word_count = text::count_words(round.final_text);
    r.speech_ms = round.speech_ms;
    r.raw_transcript = std::move(round.raw);
    r.final_text = std::move(round.final_text);
    if (!round.app.empty())
        r.app = std::move(round.app);
    return r;
}

}  // namespace

StoredVerdict Rounds::record_clean(const std::string& user, CleanedRound round)
{
    return verdict_of(write(RoundWrite{new_round(user, std::move(round)), RoundWriteMode::Replace}));
}

void Rounds::record_clean_then(const std::string& user, CleanedRound round, std::function<void(StoredVerdict)> done)
{
    enqueue(RoundWrite{new_round(user, std::move(round)), RoundWriteMode::Replace},
        [this, done = std::move(done)](const Outcome& outcome) { done(verdict_of(outcome)); });
}

StoredVerdict Rounds::verdict_of(const Outcome& outcome)
{
    if (outcome.error) {
        (void)storage_error(*outcome.error);
        return StoredVerdict{false, unavailable_words(*outcome.error)};
    }
    storage_ok();
    switch (*outcome.written) {
    case RoundWriteOutcome::Stored:
        return StoredVerdict{true, ""};
    case RoundWriteOutcome::Taken:
        return StoredVerdict{false, "The round id belongs to another round."};
    case RoundWriteOutcome::OverQuota:
        return StoredVerdict{false, quota_words(m_quota_bytes)};
    }
    return StoredVerdict{false, "The service could not store it."};
}

ApiResult<void> Rounds::store_round(const std::string& user, CleanedRound round)
{
    auto outcome = write(RoundWrite{new_round(user, std::move(round)), RoundWriteMode::KeepExisting});
    if (outcome.error)
        return std::unexpected(storage_error(*outcome.error));
    storage_ok();
    switch (*outcome.written) {
    case RoundWriteOutcome::Stored:
        return {};
    case RoundWriteOutcome::Taken:
        return std::unexpected(ApiError{409, "This round id belongs to another round."});
    case RoundWriteOutcome::OverQuota:
        return std::unexpected(ApiError{413, quota_words(m_quota_bytes)});
    }
    return std::unexpected(ApiError{500, "The service could not store it."});
}

ApiResult<std::optional<RoundRecord>> Rounds::find(const std::string& user, const RoundName& name)
{
    if (name.id) {
        if (!is_round_id(*name.id))
            return std::unexpected(k_no_such_round);
        auto round = m_store.round_by_id(user, *name.id);
        if (!round)
            return std::unexpected(storage_error(round.error()));
        if (!*round)
            return std::unexpected(k_no_such_round);
        return std::move(*round);
    }
    auto near = m_store.rounds_near(user, RoundText::Final, name.final_text, name.at, k_round_match_window_ms, 2);
    if (!near)
        return std::unexpected(storage_error(near.error()));
    if (near->size() > 1)
        return std::unexpected(k_ambiguous_round);
    if (near->empty())
        return std::optional<RoundRecord>{};
    return std::optional<RoundRecord>{std::move(near->front())};
}

ApiResult<bool> Rounds::save_round_audio(const std::string& user, RoundAudioUpload up)
{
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
    clip.created_at_ms = up.at.value_or(now);
    clip.final_text = up.final_text;
    clip.language = up.language;
    clip.total_ms = up.total_ms;
    clip.stt_path = up.stt_path;
    clip.wav = std::move(up.wav);
    std::optional<RoundRecord> claimed;
    if (up.round_id) {
        if (!is_round_id(*up.round_id))
            return std::unexpected(k_no_such_round);
        auto round = m_store.round_by_id(user, *up.round_id);
        if (!round)
            return std::unexpected(storage_error(round.error()));
        if (!*round)
            return std::unexpected(k_no_such_round);
        claimed = std::move(*round);
    } else if (consent->storage) {
        // Without an id the round is the one with this transcript close to the
        // upload's time (the raw text, since snippets change the final one).
        const bool by_raw = !up.raw.empty();
        auto near =
            m_store.rounds_near(user, by_raw ? RoundText::Raw : RoundText::Final, by_raw ? up.raw : up.final_text,
                up.at.value_or(now), up.at ? k_round_match_window_ms : k_round_audio_window_ms, 2);
        if (!near)
            return std::unexpected(storage_error(near.error()));
        if (near->size() > 1)
            return std::unexpected(k_ambiguous_round);
        if (!near->empty())
            claimed = std::move(near->front());
    }
    if (consent->storage) {
        // A recording no round claims would only take space: nothing lists it.
        if (!claimed)
            return false;
        clip.raw_transcript = up.raw;
        clip.round_id = claimed->id;
        clip.created_at_ms = claimed->created_at_ms;
    }
    auto id = m_store.add_clip(clip, m_quota_bytes);
    if (!id)
        return std::unexpected(storage_error(id.error()));
    if (!*id)
        return std::unexpected(ApiError{413, quota_words(m_quota_bytes)});
    // The console expands snippets after clean-up; the inserted text is the round's real final text.
    if (consent->storage && claimed->final_text != up.final_text) {
        if (auto r = m_store.set_round_final(user, claimed->id, up.final_text); !r)
            return std::unexpected(storage_error(r.error()));
    }
    storage_ok();
    return true;
}

ApiResult<void> Rounds::delete_round(const std::string& user, const RoundName& name)
{
    auto round = find(user, name);
    if (!round)
        return std::unexpected(round.error());
    if (*round) {
        auto deleted = m_store.delete_round(user, (*round)->id);
        if (!deleted)
            return std::unexpected(storage_error(deleted.error()));
        storage_ok();
        if (!*deleted)
            return std::unexpected(k_no_such_round);
        return {};
    }
    // A round kept without its words still has the recording the user
    // contributed, found by the same time and text.
    auto clips = m_store.clips_near(user, name.final_text, name.at, k_round_match_window_ms, 2);
    if (!clips)
        return std::unexpected(storage_error(clips.error()));
    if (clips->size() > 1)
        return std::unexpected(k_ambiguous_round);
    if (clips->empty())
        return std::unexpected(k_no_such_round);
    if (auto r = m_store.delete_clip(user, clips->front().id); !r)
        return std::unexpected(storage_error(r.error()));
    storage_ok();
    return {};
}

ApiResult<std::string> Rounds::extract_audio(const std::string& user, const RoundName& name)
{
    const ApiError no_audio{404, "No audio stored for this round."};
    std::optional<ClipRecord> clip;
    // A round named by its time and text keeps its recording through a retry,
    // which changes the round's text but not the text the clip was kept with:
    // the round is looked for first, and the clips only when no round matches.
    auto round = find(user, name);
    if (!round)
        return std::unexpected(round.error());
    if (*round) {
        auto found = m_store.clip_of_round(user, (*round)->id);
        if (!found)
            return std::unexpected(storage_error(found.error()));
        clip = std::move(*found);
    } else {
        auto clips = m_store.clips_near(user, name.final_text, name.at, k_round_match_window_ms, 2);
        if (!clips)
            return std::unexpected(storage_error(clips.error()));
        if (clips->size() > 1)
            return std::unexpected(k_ambiguous_round);
        if (!clips->empty())
            clip = std::move(clips->front());
    }
    storage_ok();
    if (!clip)
        return std::unexpected(no_audio);
    return "/audio/" + m_links.sign(clip->id, user) + "/round.wav";
}

ApiResult<bool> Rounds::correct_round(const std::string& user, const RoundName& name, const std::string& corrected)
{
    auto consent = consents_of(user);
    if (!consent)
        return std::unexpected(consent.error());
    if (!consent->storage)
        return false;
    auto round = find(user, name);
    if (!round)
        return std::unexpected(round.error());
    NewCorrection c;
    c.user_id = user;
    c.created_at_ms = now_ms();
    c.round_at_ms = *round ? (*round)->created_at_ms : name.at;
    c.final_text = *round ? (*round)->final_text.value_or(name.final_text) : name.final_text;
    c.corrected_text = corrected;
    if (*round)
        c.round_id = (*round)->id;
    if (auto r = m_store.add_correction(c); !r)
        return std::unexpected(storage_error(r.error()));
    storage_ok();
    return true;
}

ApiResult<std::vector<RoundRecord>> Rounds::history(const std::string& user, int limit)
{
    auto rounds = m_store.history(user, limit);
    if (!rounds)
        return std::unexpected(storage_error(rounds.error()));
    storage_ok();
    return std::move(*rounds);
}

ApiResult<DeletionCounts> Rounds::delete_my_data(const std::string& user)
{
    auto counts = m_store.delete_user_data(user);
    if (!counts)
        return std::unexpected(storage_error(counts.error()));
    storage_ok();
    return *counts;
}

ApiResult<std::string> Rounds::audio_for_link(const std::string& token)
{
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
