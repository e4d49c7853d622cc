// The HTTP face of the service: /api routes, audio links, the console pages.
#pragma once

#include "core/auth.h"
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

struct ServerSettings {
    std::string console_dir;
    std::string public_url;
    std::string supabase_url;
    std::string supabase_anon_key;
    std::vector<std::string> allowed_origins;
    // Serving one local user on 127.0.0.1: requests must name a loopback host,
    // which keeps web pages from reaching the service through DNS rebinding.
    bool loopback_only = false;
    std::size_t max_upload_bytes = std::size_t{25} * 1024 * 1024;
    std::size_t max_json_bytes = std::size_t{1024} * 1024;
    int threads = 96;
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

    ServerParts m_parts;
    ServerSettings m_settings;
    Rounds m_rounds;
    std::unique_ptr<httplib::Server> m_http;
};

}  // namespace voxlet::service
