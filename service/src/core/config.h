// The service's settings: command line over environment over configuration file
// over built-in defaults. Secrets are read only from the environment or the file.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace voxlet::service {

// The values, with the built-in defaults the table in config.cpp also names;
// parse_config fills every field from that table.
struct Config {
    std::string listen_host = "127.0.0.1";
    int listen_port = 8787;
    std::string data_dir;
    std::string database_url;
    std::string console_dir;
    std::string download_dir;
    std::string public_url;
    std::string supabase_url;
    std::string supabase_anon_key;
    std::string jwt_secret;
    std::string jwt_public_key_file;
    std::vector<std::string> allowed_origins;
    bool allow_remote = false;

    std::string stt_engine = "sphinx";
    std::string sphinx_model_dir;
    int sphinx_workers = 2;
    long sphinx_wait_ms = 10000;
    std::string sphinx_command_grammar = "on";
    std::string stt_url;
    std::string stt_api_key;
    std::string stt_model;
    // The languages the upstream recogniser accepts, as language codes; empty:
    // any the console offers. The offline recogniser hears English only.
    std::vector<std::string> stt_languages;
    // The upstream finds the language itself when the request names none.
    bool stt_auto_detect = true;
    // /api/transcribe-stream: takes decoded while they are spoken.
    bool stream_transcription = true;

    std::string rules_dir;
    // The English word list the console's learning asks about; none is fine (learning keeps its own rule).
    std::string known_words_file = "/usr/share/dict/american-english";
    std::string clean_engine = "rules";
    std::string llm_url;
    std::string llm_api_key;
    std::string llm_model;

    long upstream_timeout_ms = 60000;
    // Upstream engine calls in flight at most, on threads of their own.
    int upstream_concurrency = 32;
    std::size_t max_upload_bytes = std::size_t{25} * 1024 * 1024;
    std::size_t max_json_bytes = std::size_t{1024} * 1024;
    // Request bodies held in memory at once, all connections together.
    std::size_t max_body_memory_bytes = std::size_t{256} * 1024 * 1024;
    std::int64_t user_quota_bytes = 256LL * 1024 * 1024;
    int threads = 96;
    // Connections: how long a client may take to send a request's head and its
    // body, and how many may be open at once, in all and from one address.
    long head_timeout_ms = 10000;
    long body_timeout_ms = 120000;
    int max_connections = 1024;
    int max_client_connections = 128;
    std::string link_secret;
    int link_ttl_seconds = 300;
};

struct ParsedArgs {
    Config config;
    bool show_help = false;
    bool show_version = false;
};

// `env` stands in for the process environment (tests pass their own).
[[nodiscard]] std::expected<ParsedArgs, std::string> parse_config(const std::vector<std::string>& args,
    const std::map<std::string, std::string>& env, const std::string& executable_dir);

[[nodiscard]] std::string help_text(const std::map<std::string, std::string>& env, const std::string& executable_dir);

[[nodiscard]] bool is_loopback_host(const std::string& host);

}  // namespace voxlet::service
