#include "http/api_routes.h"

#include "http/decode.h"
#include "http/engine_status.h"
#include "text/text.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace voxlet::service::http {

namespace {

using nlohmann::json;

Response refusal(const Refusal& r) { return error_response(r.status, r.message); }

Response engine_error(const EngineError& e) { return engine_error_response(e); }

Response api_error(const ApiError& e)
{
    auto r = error_response(e.status, e.message);
    if (e.retry_after_seconds > 0)
        r.set_header("Retry-After", std::to_string(e.retry_after_seconds));
    return r;
}

// Marks where a clean-up's text ends and its report on storage begins; a
// control character no dictated text contains.
constexpr std::string_view k_report_separator = "\x1e";

nlohmann::json round_json(const RoundRecord& r)
{
    json j = {{"roundId", r.id}, {"at", r.created_at_ms}, {"raw", r.raw_transcript.value_or("")},
        {"final", r.final_text.value_or("")}, {"wordCount", r.word_count}};
    if (r.speech_ms)
        j["speechMs"] = *r.speech_ms;
    if (r.app)
        j["app"] = *r.app;
    if (r.corrected)
        j["corrected"] = *r.corrected;
    return j;
}

}  // namespace

// The user's own recent final texts, which the recogniser learns the user's
// words from; only with the user's consent to store content (unset counts as
// given, as for the rounds themselves). A store that cannot answer leaves the
// take to the word list alone. Nothing is read until the engine asks.
constexpr int k_recent_texts = 50;

RecentTexts recent_texts(Store& store, const std::string& user)
{
    auto allowed = [&store, user] {
        auto consents = store.consents(user);
        return consents && consents->storage.value_or(true);
    };
    auto read = [&store, user] {
        std::vector<std::string> texts;
        auto rounds = store.list_rounds(user, k_recent_texts);
        if (!rounds)
            return texts;
        for (auto& r : *rounds)
            if (r.final_text && !r.final_text->empty())
                texts.push_back(std::move(*r.final_text));
        return texts;
    };
    return RecentTexts{allowed, read};
}

// What one clean-up stream carries from piece to piece.
struct CleanStreamState {
    std::unique_ptr<CleanStream> stream;
    std::string text;
    std::string user;
    CleanedRound round;
    bool report_stored = false;
};

ApiRoutes::ApiRoutes(ApiParts parts, const Config& config, bool loopback_only)
    : m_parts(parts),
      m_config(config),
      m_loopback_only(loopback_only),
      m_rounds(parts.store, parts.links, config.user_quota_bytes)
{ }

std::string ApiRoutes::audio_base() const
{
    // Never the request's Host: that is whatever the client wrote. Without a
    // public address, one local user gets the loopback address the service is
    // bound to, and accounts get a path relative to the service.
    if (!m_config.public_url.empty())
        return m_config.public_url;
    if (!m_loopback_only)
        return "";
    const auto& host = m_config.listen_host;
    // A colon marks an IPv6 host, which needs brackets in a URL so that its own colons are not
    // taken for the one before the port. m_port is 0 until set_port has run, so that has to come
    // before the first link is made.
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(m_port.load());
}

Response ApiRoutes::transcribe(const Request& request, const std::string& user)
{
    auto in = decode_transcribe(request.header("Content-Type"), request.body);
    if (!in)
        return refusal(in.error());
    const auto start = std::chrono::steady_clock::now();
    auto text = m_parts.stt.transcribe(in->wav, in->language,
        SpeechHints{user, std::move(in->vocabulary), recent_texts(m_parts.store, user), std::move(in->expected)});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!text)
        return engine_error(text.error());
    // Nothing is stored yet: the id goes with the round to its clean-up.
    const auto round_id = in->round_id.value_or(mint_round_id());
    auto r = json_response(json{{"text", text::valid_utf8(text::trim(*text))}, {"roundId", round_id}});
    r.set_header("x-stt-ms", std::to_string(ms.count()));
    return r;
}

namespace {

// The stream's last piece when the client asked whether its round was stored.
std::optional<std::string> stored_report(bool asked, const StoredVerdict& verdict)
{
    if (!asked)
        return std::nullopt;
    json report = {{"stored", verdict.stored}};
    if (!verdict.stored)
        report["reason"] = verdict.reason;
    return std::string(k_report_separator) + report.dump();
}

const StoredVerdict k_empty_clean{false, "The clean-up is empty; there is nothing to store."};

}  // namespace

// The round is in the store (or the store refused it) before the stream's end
// is sent: a client that has the whole answer can rely on it from any instance.
std::optional<std::string> ApiRoutes::finish_clean(CleanStreamState& state)
{
    auto final_text = text::trim(state.text);
    StoredVerdict verdict = k_empty_clean;
    if (!final_text.empty()) {
        state.round.final_text = std::move(final_text);
        verdict = m_rounds.record_clean(state.user, std::move(state.round));
    }
    return stored_report(state.report_stored, verdict);
}

// As finish_clean, for an answer made whole at once: its end goes out once the
// round is committed, and no worker waits for the commit meanwhile.
void ApiRoutes::finish_clean_then(
    const std::shared_ptr<CleanStreamState>& state, std::function<void(std::optional<std::string>)> give)
{
    auto final_text = text::trim(state->text);
    if (final_text.empty())
        return give(stored_report(state->report_stored, k_empty_clean));
    state->round.final_text = std::move(final_text);
    m_rounds.record_clean_then(state->user, std::move(state->round),
        [asked = state->report_stored, give = std::move(give)](
            const StoredVerdict& verdict) { give(stored_report(asked, verdict)); });
}

Response ApiRoutes::clean(const Request& request, const std::string& user)
{
    auto in = decode_clean_round(request.body);
    if (!in)
        return refusal(in.error());
    auto state = std::make_shared<CleanStreamState>();
    state->stream = m_parts.cleaner.clean(in->clean);
    state->user = user;
    state->report_stored = in->report_stored;
    state->round.id = in->round_id.value_or(mint_round_id());
    state->round.at_ms = in->at.value_or(now_ms());
    state->round.raw = in->clean.transcript;
    state->round.speech_ms = in->clean.speech_ms;
    state->round.app = in->clean.context;
    const auto round_id = state->round.id;
    // Wait for the first piece so a failing engine still gets a proper error status.
    auto first = state->stream->next();
    if (!first)
        return engine_error(first.error());
    auto r = text_response(200, first->value_or(""), "text/plain; charset=utf-8");
    r.set_header("Cache-Control", "no-store");
    r.set_header("X-Content-Type-Options", "nosniff");
    r.set_header("X-Voxlet-Round", round_id);
    auto finish_later = [this, state](std::function<void(std::optional<std::string>)> give) {
        finish_clean_then(state, std::move(give));
    };
    if (!*first) {
        r.last_piece = finish_later;
        return r;
    }
    state->text = r.body;
    if (state->stream->ready()) {
        // Everything is made already: the pieces go out together, without a
        // trip to a worker for each.
        for (;;) {
            auto piece = state->stream->next();
            if (!piece || !*piece)
                break;
            state->text += **piece;
            r.pieces.push_back(std::move(**piece));
        }
        r.last_piece = finish_later;
        return r;
    }
    r.stream = [this, state, reported = false]() mutable -> std::expected<std::optional<std::string>, StreamBroken> {
        if (reported)
            return std::nullopt;
        auto piece = state->stream->next();
        if (!piece)
            return std::unexpected(StreamBroken{});
        if (!*piece) {
            reported = true;
            return finish_clean(*state);
        }
        state->text += **piece;
        return std::move(*piece);
    };
    return r;
}

Response ApiRoutes::store_round(const Request& request, const std::string& user)
{
    auto in = decode_store_round(request.body);
    if (!in)
        return refusal(in.error());
    const auto id = in->id;
    auto stored = m_rounds.store_round(user, std::move(*in));
    if (!stored)
        return api_error(stored.error());
    return json_response(json{{"stored", true}, {"roundId", id}});
}

Response ApiRoutes::rounds(const Request& request, const std::string& user)
{
    auto limit = decode_history_limit(request.query);
    if (!limit)
        return refusal(limit.error());
    auto rounds = m_rounds.history(user, *limit);
    if (!rounds)
        return api_error(rounds.error());
    json list = json::array();
    for (const auto& round : *rounds)
        list.push_back(round_json(round));
    auto r = json_response(json{{"rounds", std::move(list)}});
    r.set_header("Cache-Control", "no-store");
    return r;
}

Response ApiRoutes::style(const Request&, const std::string&)
{
    json kinds = json::array();
    for (auto kind : k_all_app_kinds) {
        const auto rules = built_in_rules(kind);
        json apps = json::array();
        for (auto app : built_in_apps(kind))
            apps.push_back(app);
        kinds.push_back({{"kind", kind_name(kind)}, {"apps", std::move(apps)}, {"period", closing_name(rules.period)},
            {"capitals", rules.capitals}, {"symbols", rules.symbols}});
    }
    return json_response(json{{"kinds", std::move(kinds)}});
}

Response ApiRoutes::command(const Request& request, const std::string&)
{
    auto in = decode_command(request.body);
    if (!in)
        return refusal(in.error());
    auto result = m_parts.cleaner.command(in->transcript, in->current);
    if (!result)
        return engine_error(result.error());
    return json_response(json{{"command", result->command}, {"result", text::valid_utf8(result->result)}});
}

Response ApiRoutes::round_audio(const Request& request, const std::string& user)
{
    auto in = decode_round_audio(request.header("Content-Type"), request.body);
    if (!in)
        return refusal(in.error());
    auto stored = m_rounds.save_round_audio(user, std::move(*in));
    if (!stored)
        return api_error(stored.error());
    return json_response(json{{"stored", *stored}});
}

Response ApiRoutes::delete_round(const Request& request, const std::string& user)
{
    auto in = decode_round_ref(request.body, Correction::Absent);
    if (!in)
        return refusal(in.error());
    auto done = m_rounds.delete_round(user, in->name);
    if (!done)
        return api_error(done.error());
    return json_response(json{{"deleted", true}});
}

Response ApiRoutes::extract_audio(const Request& request, const std::string& user)
{
    auto in = decode_round_ref(request.body, Correction::Absent);
    if (!in)
        return refusal(in.error());
    auto path = m_rounds.extract_audio(user, in->name);
    if (!path)
        return api_error(path.error());
    return json_response(json{{"url", audio_base() + *path}});
}

Response ApiRoutes::correct_round(const Request& request, const std::string& user)
{
    auto in = decode_round_ref(request.body, Correction::Required);
    if (!in)
        return refusal(in.error());
    auto stored = m_rounds.correct_round(user, in->name, *in->corrected);
    if (!stored)
        return api_error(stored.error());
    return json_response(json{{"stored", *stored}});
}

Response ApiRoutes::delete_my_data(const Request&, const std::string& user)
{
    auto counts = m_rounds.delete_my_data(user);
    // Even a deletion that did not finish took the texts the recogniser had learnt from.
    m_parts.stt.forget(user);
    if (!counts)
        return api_error(counts.error());
    json answer = {{"eventsDeleted", counts->events_deleted}, {"clipsDeleted", counts->clips_deleted}};
    if (!counts->unfinished.empty())
        answer["unfinished"] = counts->unfinished;
    return json_response(answer);
}

Response ApiRoutes::known_words(const Request& request, const std::string&)
{
    if (!m_parts.known_words.available())
        return error_response(503,
            "This service has no English word list (the Debian package wamerican), so it cannot tell "
            "ordinary words from names.");
    auto words = decode_known_words(request.body);
    if (!words)
        return refusal(words.error());
    json known = json::array();
    for (const auto& w : *words)
        if (m_parts.known_words.knows(w))
            known.push_back(w);
    return json_response(json{{"known", known}});
}

// nullopt means the path does not have the form of a link; a well-formed link whose token m_rounds
// turns down gives an error response instead.
std::optional<Response> ApiRoutes::audio_link(const Request& request)
{
    constexpr std::string_view prefix = "/audio/";
    constexpr std::string_view suffix = "/round.wav";
    const std::string_view path = request.path;
    // The length test catches a prefix and suffix that share a slash: /audio/round.wav has 16
    // characters and passes both other tests, but 16 - 7 - 10 would wrap around in the token's
    // length below.
    if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    auto token = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (token.size() > 512)
        return std::nullopt;
    for (char c : token)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return std::nullopt;
    auto wav = m_rounds.audio_for_link(std::string(token));
    if (!wav)
        return api_error(wav.error());
    auto r = text_response(200, std::move(*wav), "audio/wav");
    r.set_header("Cache-Control", "no-store");
    r.set_header("Content-Disposition", "attachment; filename=\"round.wav\"");
    return r;
}

}  // namespace voxlet::service::http
