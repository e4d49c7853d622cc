// The HTTP face of the service: /api routes, audio links, the console pages.
#pragma once

#include "core/auth.h"
#include "core/config.h"
#include "core/rounds.h"
#include "engines/cleanup.h"
#include "engines/speech_to_text.h"
#include "storage/store.h"

#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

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
};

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
    void stop();

private:
    void install_routes();
    // Where audio links point: the public address, else the loopback address.
    [[nodiscard]] std::string audio_base() const;

    ServerParts m_parts;
    ServerSettings m_settings;
    int m_port = 0;
    Rounds m_rounds;
    std::unique_ptr<httplib::Server> m_http;
};

}  // namespace voxlet::service
