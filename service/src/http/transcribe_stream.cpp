/*
 * Runs one take's WebSocket conversation as a chain of callbacks: each handler starts the next
 * step, so a single read, decoder job or reply leads to the next. Messages pass from on_read, by
 * phase, to on_start, on_audio or on_control; these hand decoder work to on_worker, whose
 * follow-up on the strand replies through send or reads again. While a job runs nothing is read,
 * so a fast client is held back by its socket. Every refusal goes through close, which has to
 * respect a running job and an unfinished write, tracked by m_busy and m_writing. The pending
 * handlers are the session's only owners.
 */
#include "http/transcribe_stream.h"

#include "http/api_routes.h"

#include "audio/wav.h"
#include "engines/engine_error.h"
#include "text/text.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::service::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The same limit as an uploaded recording: 130 s of 16 kHz audio.
constexpr std::size_t k_max_samples = std::size_t{k_max_recording_seconds} * 16000;
// A browser gets this long to finish the WebSocket handshake once its request arrived.
constexpr auto k_handshake_time = std::chrono::seconds(10);
// After the final transcript the client closes; one that stays is let go after this.
constexpr auto k_goodbye_time = std::chrono::seconds(5);
// A close frame's reason holds at most 123 bytes.
constexpr std::size_t k_max_reason_bytes = 123;

// Phases only move forward, in this order. Closing is not one of them: m_closing can be set in any
// phase and is checked separately whenever a job or a write comes back.
enum class Phase {
    Start,  // waiting for the start message
    Opening,  // the token passed; waiting for a decoder
    Audio,  // the take is being spoken
    Ending,  // "end" arrived; the last piece is being decoded
    Ended,  // the final transcript went out
};

// Shortens a close reason to what the frame can carry, keeping whole characters.
std::string reason_text(std::string_view text)
{
    if (text.size() <= k_max_reason_bytes)
        return std::string(text);
    // text[cut] is the first byte dropped. If a two-byte character sits at bytes 122 and 123,
    // text[123] is a continuation byte, so cut steps to 122, the character's first byte, and 122
    // bytes are kept.
    std::size_t cut = k_max_reason_bytes;
    // Never cut a character in two: step back over UTF-8 continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut));
}

// Tells the client whether trying again makes sense: an unavailable engine that names a retry time
// gives 1013, one without gives 1011, the same as an upstream failure or a time-out.
websocket::close_code close_code_for(const EngineError& error)
{
    switch (error.kind) {
    case EngineFailure::BadRequest:
        return websocket::close_code::policy_error;
    case EngineFailure::TooLarge:
        return websocket::close_code::too_big;
    case EngineFailure::Unavailable:
        return error.retry_after_seconds > 0 ? websocket::close_code::try_again_later
                                             : websocket::close_code::internal_error;
    case EngineFailure::Upstream:
    case EngineFailure::Timeout:
        return websocket::close_code::internal_error;
    }
    return websocket::close_code::internal_error;
}

// One take's stream. Everything here runs on the connection's strand, but for
// the decoder's work, which runs on a worker while no read is outstanding; so
// the decoder is only ever touched by one thread at a time.
class StreamSession : public std::enable_shared_from_this<StreamSession> {
public:
    // m_timer takes its executor from m_ws, which works because m_ws is declared, and so
    // constructed, first. Sharing the executor puts time-outs on the same strand as reads and
    // writes.
    StreamSession(const StreamParts& parts, beast::tcp_stream stream, std::shared_ptr<void> slot)
        : m_parts(parts),
          m_ws(std::move(stream)),
          m_slot(std::move(slot)),
          m_timer(m_ws.get_executor())
    { }

    // Needs a shared_ptr to own the session already, since shared_from_this() throws otherwise.
    void start(beast::http::request<beast::http::empty_body> request)
    {
        // The handshake reads the request asynchronously, so it is kept in a member that lives as
        // long as the session.
        m_request = std::move(request);
        // The TCP stream's own deadline, set for plain HTTP, would otherwise still run and cut the
        // WebSocket off; Beast wants it disabled before the WebSocket's time-outs take over.
        beast::get_lowest_layer(m_ws).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = k_handshake_time;
        // Silence is timed below, with a close reason; the stream's own idle
        // time-out would only drop the connection.
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        m_ws.set_option(timeouts);
        m_ws.read_message_max(k_max_stream_message_bytes);
        m_ws.async_accept(m_request, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return;  // not a WebSocket after all, or the client left
            // The take's clock starts after the handshake, so a slow handshake does not count
            // against the recording limit.
            self->m_started = Clock::now();
            self->arm_silence();
            self->read();
        });
    }

private:
    void read()
    {
        // Called only once the previous message is dealt with, so m_in never holds more than one
        // message and two reads never overlap.
        m_ws.async_read(m_in, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec)
    {
        if (ec) {
            // The client closed or dropped the connection: the take is gone,
            // and with the last handler the session and its decoder go too.
            m_timer.cancel();
            return;
        }
        if (m_closing)
            return;
        // Stopping is noticed when a message arrives; a silent client is ended by the timer
        // instead.
        if (m_parts.stopping)
            return close(websocket::close_code::going_away, "The service is stopping; send the take again.");
        // A wall-clock bound beside the sample count: tiny pieces sent slowly would rearm the
        // silence timer each time and take very long to reach k_max_samples.
        const auto limit = std::chrono::duration<double, std::milli>(k_max_recording_ms)
            + std::chrono::milliseconds(m_parts.config.head_timeout_ms);
        if (Clock::now() - m_started > limit)
            return close(websocket::close_code::too_big,
                "The take ran past " + std::to_string(k_max_recording_seconds) + " s without an end.");
        arm_silence();
        const bool binary = m_ws.got_binary();
        std::string text;
        // Text is taken out of the buffer here, while audio stays in m_in for on_audio to copy and
        // consume.
        if (!binary) {
            text = beast::buffers_to_string(m_in.data());
            m_in.consume(m_in.size());
        }
        switch (m_phase) {
        case Phase::Start:
            return binary ? close(websocket::close_code::policy_error, "A stream begins with its start message.")
                          : on_start(text);
        case Phase::Audio:
            return binary ? on_audio() : on_control(text);
        case Phase::Ended:
            return close(websocket::close_code::policy_error, "Nothing may follow the end of a take.");
        case Phase::Opening:
        case Phase::Ending:
            break;  // no read is outstanding in these phases
        }
    }

    // The start message's `phrases` (a list of phrases) and `phrasesInARow`, as /api/transcribe takes them.
    static std::expected<ExpectedPhrases, std::string> start_phrases(const json& message)
    {
        // Both defaults have the type of a valid absent value: an empty list and null. An explicit
        // null for phrasesInARow therefore counts as absent, but a null for phrases is refused as
        // no list.
        const auto listed = message.value("phrases", json::array());
        const auto in_a_row = message.value("phrasesInARow", json());
        if (!listed.is_array() || listed.size() > k_max_expected_phrases)
            return std::unexpected("The start message's phrases are a list of at most "
                + std::to_string(k_max_expected_phrases) + " phrases.");
        std::vector<std::string> lines;
        for (const auto& phrase : listed) {
            if (!phrase.is_string() || phrase.get_ref<const std::string&>().find('\n') != std::string::npos)
                return std::unexpected("The start message's phrases are text of one line each.");
            lines.push_back(phrase.get<std::string>());
        }
        std::string count;
        // Only a non-negative integer becomes digits, 3 giving "3"; -1, 2.5 and "3" in quotes all
        // take the refused path.
        if (in_a_row.is_number_unsigned())
            count = std::to_string(in_a_row.get<std::uint64_t>());
        else if (!in_a_row.is_null())
            count = "not a number";  // refused below, with the rule
        if (lines.empty() && !count.empty())
            return std::unexpected("`phrasesInARow` needs `phrases`.");
        return parse_expected_phrases(lines, count);
    }

    void on_start(const std::string& text)
    {
        // Parsing without exceptions yields a discarded value for bad JSON; that is no object, so
        // the check below catches it before value(), which throws on anything but an object.
        auto message = json::parse(text, nullptr, false);
        if (!message.is_object() || message.value("type", json()) != "start")
            return close(websocket::close_code::policy_error, "A stream begins with its start message.");
        const auto token = message.value("token", json(""));
        const auto language = message.value("language", json(""));
        if (!token.is_string() || !language.is_string())
            return close(websocket::close_code::policy_error, "The start message's token and language are text.");
        const auto& t = token.get_ref<const std::string&>();
        // An empty token is passed as an empty string, not as "Bearer " with nothing after it.
        auto user = m_parts.auth.authenticate(t.empty() ? std::string() : "Bearer " + t);
        if (!user)
            return close(websocket::close_code::policy_error, user.error());
        std::vector<std::string> words;
        if (const auto listed = message.value("vocabulary", json::array()); listed.is_array()) {
            // The limit counts every entry, including empty ones, which are skipped further down.
            if (listed.size() > k_max_stream_words)
                return close(websocket::close_code::policy_error,
                    "The word list has more than " + std::to_string(k_max_stream_words) + " entries.");
            for (const auto& word : listed) {
                if (!word.is_string() || word.get_ref<const std::string&>().size() > k_max_stream_word_bytes)
                    return close(websocket::close_code::policy_error,
                        "The word list's entries are text of at most " + std::to_string(k_max_stream_word_bytes)
                            + " bytes.");
                if (!word.get_ref<const std::string&>().empty())
                    words.push_back(word.get<std::string>());
            }
        } else {
            return close(websocket::close_code::policy_error, "The start message's vocabulary is a list of words.");
        }
        auto expected = start_phrases(message);
        if (!expected)
            return close(websocket::close_code::policy_error, expected.error());
        // From here until "ready" is written no read is started; what the client sends meanwhile
        // waits in the connection.
        m_phase = Phase::Opening;
        // Waiting for a decoder is not the client's silence.
        m_timer.cancel();
        on_worker(
            [self = shared_from_this(), lang = language.get<std::string>(), who = *user, words = std::move(words),
                expected = std::move(*expected)] {
                // The hints are built on the worker because recent_texts reads the store, which
                // would hold up the strand.
                SpeechHints hints{who, words, recent_texts(self->m_parts.store, who), expected};
                return self->m_parts.stt.start_stream(lang, hints);
            },
            [](StreamSession& s, std::expected<std::unique_ptr<SpeechStream>, EngineError> opened) {
                if (!opened)
                    return s.close(close_code_for(opened.error()), opened.error().message);
                s.m_engine = std::move(*opened);
                // Cancelling a timer does not recall a time-out already queued, so the stream can
                // have closed during the job. close() left the decoder alone then, and it must be
                // given back here.
                if (s.m_closing)
                    return s.free_engine();
                s.m_phase = Phase::Audio;
                s.arm_silence();
                s.send({{"type", "ready"}}, [](StreamSession& again) { again.read(); });
            });
    }

    void on_audio()
    {
        const std::size_t bytes = m_in.size();
        if (bytes % 2 != 0)
            return close(websocket::close_code::policy_error,
                "Audio comes as 16-bit samples; a piece of " + std::to_string(bytes) + " bytes is not audio.");
        const std::size_t count = bytes / 2;
        // Checked before anything is decoded. With 2,079,000 samples so far, a message of 2,000
        // bytes adds 1,000 and lands exactly on 2,080,000, which passes; one sample more closes
        // the stream.
        if (m_samples + count > k_max_samples)
            return close(websocket::close_code::too_big,
                "The take is longer than " + std::to_string(k_max_recording_seconds) + " s; it was dropped.");
        m_samples += count;
        // The worker gets its own copy, independent of m_in, with the alignment 16-bit samples
        // need.
        std::vector<std::int16_t> samples(count);
        asio::buffer_copy(asio::buffer(samples.data(), bytes), m_in.data());
        m_in.consume(bytes);
        // Samples arrive little-endian: the bytes 34 12 mean 0x1234, which a big-endian machine
        // would read as 0x3412.
        if constexpr (std::endian::native == std::endian::big) {
            for (auto& s : samples)
                s = static_cast<std::int16_t>(std::byteswap(static_cast<std::uint16_t>(s)));
        }
        // The interval runs from one request to the next, even if the guess turns out unchanged
        // and nothing is sent. Pieces arriving exactly every 100 ms thus ask on every third one.
        const bool partial_due = Clock::now() - m_last_partial_at >= k_partial_interval;
        if (partial_due)
            m_last_partial_at = Clock::now();
        on_worker(
            [self = shared_from_this(), samples = std::move(samples), partial_due]() -> std::optional<std::string> {
                self->m_engine->feed(samples);
                if (!partial_due)
                    return std::nullopt;
                return self->m_engine->partial();
            },
            [](StreamSession& s, std::optional<std::string> partial) {
                // The silence timer keeps running while the worker decodes, so the stream may have
                // closed in the meantime.
                if (s.m_closing)
                    return s.free_engine();
                // m_partial starts empty, so an empty first guess is not sent either.
                if (!partial || *partial == s.m_partial)
                    return s.read();
                s.m_partial = std::move(*partial);
                s.send({{"type", "partial"}, {"text", text::valid_utf8(s.m_partial)}},
                    [](StreamSession& again) { again.read(); });
            });
    }

    void on_control(const std::string& text)
    {
        auto message = json::parse(text, nullptr, false);
        const auto type = message.is_object() ? message.value("type", json()) : json();
        if (type == "discard") {
            // No job can be running here, since messages are read only between jobs, so the
            // decoder can be dropped at once.
            free_engine();
            return close(websocket::close_code::normal, "The take was discarded.");
        }
        if (type != "end")
            return close(websocket::close_code::policy_error, "Not a message of this stream: audio, end or discard.");
        m_phase = Phase::Ending;
        m_timer.cancel();
        const auto from = Clock::now();
        on_worker([self = shared_from_this()] { return self->m_engine->finish(); },
            [from](StreamSession& s, std::expected<std::string, EngineError> done) {
                // The decoder is free for the next take before the answer goes out.
                s.free_engine();
                if (s.m_closing)
                    return;
                if (!done)
                    return s.close(close_code_for(done.error()), done.error().message);
                // Includes any wait for a free worker and the way back to the strand, not just the
                // decoding.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
                s.send({{"type", "final"}, {"text", text::valid_utf8(text::trim(*done))}, {"sttMs", ms}},
                    [](StreamSession& after) {
                        // Reading goes on so that the client's own close is noticed; the goodbye
                        // timer covers a client that does neither.
                        after.m_phase = Phase::Ended;
                        after.arm(k_goodbye_time, websocket::close_code::normal, "The final transcript was sent.");
                        after.read();
                    });
            });
    }

    // Runs `work` on a worker and hands its result to `then` back on the strand.
    template <typename Work, typename Then> void on_worker(Work work, Then then)
    {
        // While this is set the worker may be using m_engine, so close() must not destroy it.
        m_busy = true;
        // Keeps the io_context from running out of work, and run() from returning, while the job
        // exists only in the thread pool.
        auto guard = asio::make_work_guard(m_parts.io);
        asio::post(m_parts.workers, [self = shared_from_this(), work = std::move(work), then, guard]() mutable {
            auto result = work();
            asio::post(self->m_ws.get_executor(), [self, result = std::move(result), then, guard]() mutable {
                // Cleared before `then` runs, so that a close() made there may free the decoder.
                self->m_busy = false;
                then(*self, std::move(result));
            });
        });
    }

    void send(json message, void (*then)(StreamSession&))
    {
        // The write refers to m_out until it completes. One buffer is enough because the next
        // message is read, and so the next reply made, only from `then`.
        m_out = message.dump();
        m_writing = true;
        m_ws.text(true);
        m_ws.async_write(asio::buffer(m_out), [self = shared_from_this(), then](beast::error_code ec, std::size_t) {
            self->m_writing = false;
            if (ec) {
                // The connection is broken, so no close frame is tried; with no read pending and
                // the timer cancelled, the session ends with this handler.
                self->m_closing = true;
                self->m_timer.cancel();
                return;
            }
            // A close asked for during the write was held back, and goes out now in place of the
            // next step.
            if (self->m_pending_close)
                return self->send_close();
            if (!self->m_closing)
                then(*self);
        });
    }

    void arm_silence()
    {
        const auto silence = std::chrono::milliseconds(m_parts.config.head_timeout_ms);
        arm(silence, websocket::close_code::policy_error,
            "No audio for " + std::to_string(silence.count()) + " ms; the take was dropped.");
    }

    void arm(Clock::duration after, websocket::close_code code, std::string reason)
    {
        // Setting a new expiry aborts the earlier wait, whose handler sees an error and does
        // nothing, so one deadline holds at a time.
        m_timer.expires_after(after);
        m_timer.async_wait([self = shared_from_this(), code, reason = std::move(reason)](beast::error_code ec) {
            if (!ec)
                self->close(code, reason);
        });
    }

    void close(websocket::close_code code, std::string_view reason)
    {
        // The first reason wins; later calls, such as a failed job after a time-out, change
        // nothing.
        if (m_closing)
            return;
        m_closing = true;
        m_timer.cancel();
        // With a job running, its follow-up on the strand sees m_closing and frees the decoder
        // instead.
        if (!m_busy)
            free_engine();
        m_pending_close = websocket::close_reason(code, reason_text(reason));
        if (!m_writing)
            send_close();
    }

    void send_close()
    {
        auto reason = *m_pending_close;
        m_pending_close.reset();
        // Beast's handshake time-out also bounds the closing handshake, so a client that never
        // answers cannot hold the session here.
        m_ws.async_close(reason, [self = shared_from_this()](beast::error_code) { self->m_timer.cancel(); });
    }

    // Harmless when there is no decoder, but must not run while m_busy is set.
    void free_engine() { m_engine.reset(); }

    // Mostly references, so the store, pools and config have to outlive every session.
    StreamParts m_parts;
    websocket::stream<beast::tcp_stream> m_ws;
    // Never read: holding it keeps the connection's place until the session is destroyed.
    std::shared_ptr<void> m_slot;
    asio::steady_timer m_timer;
    beast::http::request<beast::http::empty_body> m_request;
    beast::flat_buffer m_in;
    std::string m_out;
    std::unique_ptr<SpeechStream> m_engine;
    Phase m_phase = Phase::Start;
    Clock::time_point m_started = Clock::now();
    Clock::time_point m_last_partial_at = Clock::now();
    // The last guess sent, as the decoder gave it, before the UTF-8 repair.
    std::string m_partial;
    std::size_t m_samples = 0;
    bool m_busy = false;
    bool m_writing = false;
    bool m_closing = false;
    // Set by close() and emptied by send_close(), so the close frame is sent once.
    std::optional<websocket::close_reason> m_pending_close;
};

}  // namespace

void accept_transcribe_stream(const StreamParts& parts, beast::tcp_stream stream,
    beast::http::request<beast::http::empty_body> request, std::shared_ptr<void> slot)
{
    // The local pointer goes at the end of this function; from then on the handshake's handler
    // keeps the session alive.
    auto session = std::make_shared<StreamSession>(parts, std::move(stream), std::move(slot));
    session->start(std::move(request));
}

}  // namespace voxlet::service::http
