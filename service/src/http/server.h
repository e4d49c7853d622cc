// The HTTP face of the service: binds, serves the route table on asynchronous
// connections with deadlines and caps, and stops letting requests in flight finish.
#pragma once

#include "core/auth.h"
#include "core/config.h"
#include "core/rounds.h"
#include "engines/cleanup.h"
#include "engines/speech_to_text.h"
#include "storage/store.h"
#include "text/known_words.h"

#include <expected>
#include <memory>
#include <string>

namespace voxlet::service {

// The configuration, and what start-up found out about how the service is reached.
struct ServerSettings {
    Config config;
    // Serving one local user on 127.0.0.1: requests must name a loopback host,
    // which keeps web pages from reaching the service through DNS rebinding.
    bool loopback_only = false;
};

struct ServerParts {
    Store& store;
    SpeechToText& stt;
    Cleaner& cleaner;
    const Authenticator& auth;
    const LinkSigner& links;
    const text::KnownWords& known_words;
};

// A known-words question is at most this large: its most words, each a long one, in JSON.
inline constexpr std::size_t k_known_words_body_bytes = std::size_t{32} * 1024;

// A request head may be at most this large, any one line included.
inline constexpr std::size_t k_max_head_bytes = std::size_t{16} * 1024;

class Server {
public:
    Server(ServerParts parts, ServerSettings settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the socket; answers the port (useful when asked for port 0).
    [[nodiscard]] std::expected<int, std::string> bind(const std::string& host, int port);
    // Serves until stop(); in-flight requests finish first.
    void run();
    // Safe from any thread, also before run().
    void stop();

    // The sockets and routes; public only so the connections in server.cpp can name it.
    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace voxlet::service
