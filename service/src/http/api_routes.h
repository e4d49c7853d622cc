// One function per API route: decode the body once, ask an engine or the round
// rules, encode the answer. They block (engines, storage, upstreams): the server
// runs them on its workers, never on the threads that read sockets.
#pragma once

#include "core/auth.h"
#include "core/config.h"
#include "core/rounds.h"
#include "engines/cleanup.h"
#include "engines/speech_to_text.h"
#include "http/message.h"
#include "storage/store.h"
#include "text/known_words.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlet::service::http {

struct ApiParts {
    Store& store;
    SpeechToText& stt;
    Cleaner& cleaner;
    const LinkSigner& links;
    const text::KnownWords& known_words;
};

struct CleanStreamState;

// The user's own recent final texts for the recogniser, with the user's consent
// to store content; none when the store cannot answer. Read when the engine
// asks, while `store` lives.
[[nodiscard]] RecentTexts recent_texts(Store& store, const std::string& user);

class ApiRoutes {
public:
    ApiRoutes(ApiParts parts, const Config& config, bool loopback_only);

    // Audio links point at the loopback port once it is known.
    void set_port(int port) { m_port = port; }

    [[nodiscard]] Response transcribe(const Request& request, const std::string& user);
    [[nodiscard]] Response clean(const Request& request, const std::string& user);
    [[nodiscard]] Response command(const Request& request, const std::string& user);
    [[nodiscard]] Response store_round(const Request& request, const std::string& user);
    // GET /api/rounds?limit=N: the history load.
    [[nodiscard]] Response rounds(const Request& request, const std::string& user);
    // GET /api/style: the kinds of application, the names listed under each and their rules.
    [[nodiscard]] Response style(const Request& request, const std::string& user);
    [[nodiscard]] Response round_audio(const Request& request, const std::string& user);
    [[nodiscard]] Response delete_round(const Request& request, const std::string& user);
    [[nodiscard]] Response extract_audio(const Request& request, const std::string& user);
    [[nodiscard]] Response correct_round(const Request& request, const std::string& user);
    [[nodiscard]] Response delete_my_data(const Request& request, const std::string& user);
    // POST /api/known-words {words}: which of them the English word list holds, as given.
    [[nodiscard]] Response known_words(const Request& request, const std::string& user);
    // GET /audio/<signed token>/round.wav; nullopt when the path is not such a link.
    [[nodiscard]] std::optional<Response> audio_link(const Request& request);

private:
    // Stores a finished clean-up's round; the report to send after its text, if asked for.
    [[nodiscard]] std::optional<std::string> finish_clean(CleanStreamState& state);
    void finish_clean_then(
        const std::shared_ptr<CleanStreamState>& state, std::function<void(std::optional<std::string>)> give);
    // Where audio links point: the public address, else the loopback address.
    [[nodiscard]] std::string audio_base() const;

    ApiParts m_parts;
    const Config& m_config;
    bool m_loopback_only;
    std::atomic<int> m_port = 0;
    Rounds m_rounds;
};

}  // namespace voxlet::service::http
