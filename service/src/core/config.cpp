#include "core/config.h"

#include "text/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>

namespace voxlet::service {
namespace {

enum class Secret { No, Yes };

struct Setting {
    const char* env;
    const char* flag;  // nullptr for secrets: never on the command line, where `ps` shows it
    const char* help;
    std::function<std::string(const std::map<std::string, std::string>&, const std::string&)> fallback;
};

std::string fixed(const char* v) { return v; }

std::string default_data_dir(const std::map<std::string, std::string>& env)
{
    auto get = [&](const char* k) -> std::string {
        auto it = env.find(k);
        return it == env.end() ? std::string() : it->second;
    };
    if (auto x = get("XDG_DATA_HOME"); !x.empty())
        return x + "/voxlet";
    if (auto h = get("HOME"); !h.empty())
        return h + "/.local/share/voxlet";
    return "./voxlet-data";
}

std::string default_console_dir(const std::string& exe_dir)
{
    namespace fs = std::filesystem;
    // A build tree keeps the pages next to build/, an installed copy in share/.
    for (const auto& candidate :
        {fs::path(exe_dir) / ".." / "console" / "dist", fs::path(exe_dir) / ".." / "share" / "voxlet" / "console"}) {
        std::error_code ec;
        if (fs::is_directory(candidate, ec))
            return fs::weakly_canonical(candidate, ec).string();
    }
    return (fs::path(exe_dir) / ".." / "console" / "dist").lexically_normal().string();
}

std::string default_download_dir(const std::string& exe_dir)
{
    namespace fs = std::filesystem;
    // A build tree offers the package `make package` writes next to the binaries; an installed
    // copy the packages an administrator puts in share/voxlet/download.
    std::error_code ec;
    if (fs::is_directory(fs::path(exe_dir) / ".." / "console" / "dist", ec))
        return fs::path(exe_dir).lexically_normal().string();
    return (fs::path(exe_dir) / ".." / "share" / "voxlet" / "download").lexically_normal().string();
}

const std::vector<Setting>& settings()
{
    using Env = std::map<std::string, std::string>;
    static const std::vector<Setting> all = {
        {"VOXLET_LISTEN", "--listen", "HOST:PORT to listen on (port 0 picks a free one)",
            [](const Env&, const std::string&) { return fixed("127.0.0.1:8787"); }},
        {"VOXLET_DATA_DIR", "--data-dir", "folder for the SQLite database",
            [](const Env& e, const std::string&) { return default_data_dir(e); }},
        {"VOXLET_DATABASE_URL", nullptr,
            "empty: SQLite in the data folder; postgres://... or postgresql://...: PostgreSQL",
            [](const Env&, const std::string&) { return fixed(""); }},
        {"VOXLET_CONSOLE_DIR", "--console-dir", "the built console pages served to browsers",
            [](const Env&, const std::string& exe) { return default_console_dir(exe); }},
        {"VOXLET_DOWNLOAD_DIR", "--download-dir", "folder whose Debian packages (*.deb) are offered under /download/",
            [](const Env&, const std::string& exe) { return default_download_dir(exe); }},
        {"VOXLET_PUBLIC_URL", "--public-url",
            "this service's address as browsers see it (audio links); empty: the loopback address for one local user, "
            "a path relative to the service with accounts",
            [](const Env&, const std::string&) { return fixed(""); }},
        {"VOXLET_SUPABASE_URL", "--supabase-url", "Supabase project URL handed to the pages in /config.js",
            [](const Env&, const std::string&) { return fixed(""); }},
        {"VOXLET_SUPABASE_ANON_KEY", "--supabase-anon-key", "Supabase anon key handed to the pages in /config.js",
            [](const Env&, const std::string&) { return fixed(""); }},
        {"SUPABASE_JWT_SECRET", nullptr, "Supabase JWT secret; when set, every /api request needs a valid token",
            [](const Env&, const std::string&) { return fixed(""); }},
        {"VOXLET_JWT_PUBLIC_KEY_FILE", "--jwt-public-key-file",
            "PEM public key for RS256/ES256 Supabase tokens; when set, every /api request needs a valid token",
            [](const Env&, const std::string&) { return fixed(""); }},
        {"VOXLET_ALLOWED_ORIGINS", "--allowed-origins", "comma-separated origins allowed to call /api across origins",
            [](const Env&, const std::string&) { return fixed("voxlet-app://localhost"); }},
        {"VOXLET_ALLOW_REMOTE", "--allow-remote",
            "1: listen beyond 127.0.0.1 without Supabase tokens (anyone who can connect acts as the local user)",
            [](const Env&, const std::string&) { return fixed("0"); }},
        {"VOXLET_STT_ENGINE", "--stt-engine", "speech-to-text engine: sphinx or openai",
            [](const Env&, const std::string&) { return fixed("sphinx"); }},
        {"VOXLET_SPHINX_MODEL_DIR", "--sphinx-model-dir", "PocketSphinx US English model folder",
            [](const Env&, const std::string&) { return fixed("/usr/share/pocketsphinx/model/en-us"); }},
        {"VOXLET_SPHINX_WORKERS", "--sphinx-workers",
            "PocketSphinx decoders at most, each loaded when a transcription first needs it (about 100 MB each)",
            [](const Env&, const std::string&) { return fixed("2"); }},
        {"VOXLET_SPHINX_WAIT_MS", "--sphinx-wait-ms",
            "how long a transcription waits for a free decoder before the answer is 503 with Retry-After",
            [](const Env&, const std::string&) { return fixed("10000"); }},
        {"VOXLET_STREAM_TRANSCRIBE", "--stream-transcribe",
            "1: decode takes while they are spoken (/api/transcribe-stream, offline engine only); 0: whole takes only",
            [](const Env&, const std::string&) { return fixed("1"); }},
        {"VOXLET_STT_URL", "--stt-url", "OpenAI-compatible API base for speech-to-text",
            [](const Env&, const std::string&) { return fixed("https://api.openai.com/v1"); }},
        {"VOXLET_STT_API_KEY", nullptr, "API key for the speech-to-text upstream",
            [](const Env&, const std::string&) { return fixed(""); }},
        {"VOXLET_STT_MODEL", "--stt-model", "speech-to-text model name",
            [](const Env&, const std::string&) { return fixed("whisper-1"); }},
        {"VOXLET_CLEAN_ENGINE", "--clean-engine", "clean-up and command engine: rules or openai",
            [](const Env&, const std::string&) { return fixed("rules"); }},
        {"VOXLET_LLM_URL", "--llm-url", "OpenAI-compatible API base for clean-up and commands",
            [](const Env&, const std::string&) { return fixed("https://api.openai.com/v1"); }},
        {"VOXLET_LLM_API_KEY", nullptr, "API key for the clean-up upstream",
            [](const Env&, const std::string&) { return fixed(""); }},
        {"VOXLET_LLM_MODEL", "--llm-model", "chat model name",
            [](const Env&, const std::string&) { return fixed("gpt-4o-mini"); }},
        {"VOXLET_UPSTREAM_TIMEOUT_MS", "--upstream-timeout-ms", "time limit for one upstream request",
            [](const Env&, const std::string&) { return fixed("60000"); }},
        {"VOXLET_MAX_UPLOAD_BYTES", "--max-upload-bytes", "largest multipart upload (audio)",
            [](const Env&, const std::string&) { return fixed("26214400"); }},
        {"VOXLET_MAX_JSON_BYTES", "--max-json-bytes", "largest JSON request body",
            [](const Env&, const std::string&) { return fixed("1048576"); }},
        {"VOXLET_USER_QUOTA_BYTES", "--user-quota-bytes",
            "audio each user may keep (round recordings); beyond it new recordings are refused with 413; 0: no limit",
            [](const Env&, const std::string&) { return fixed("268435456"); }},
        {"VOXLET_THREADS", "--threads",
            "worker threads for transcription, storage and upstream calls (an open clean-up stream holds one "
            "while it waits for the next piece)",
            [](const Env&, const std::string&) { return fixed("96"); }},
        {"VOXLET_HEAD_TIMEOUT_MS", "--head-timeout-ms",
            "time a client has to send a request's head (also how long an idle connection is kept)",
            [](const Env&, const std::string&) { return fixed("10000"); }},
        {"VOXLET_BODY_TIMEOUT_MS", "--body-timeout-ms", "time a client has to send a request's body",
            [](const Env&, const std::string&) { return fixed("120000"); }},
        {"VOXLET_MAX_CONNECTIONS", "--max-connections", "open connections at most; beyond it new ones get 503",
            [](const Env&, const std::string&) { return fixed("1024"); }},
        {"VOXLET_MAX_CLIENT_CONNECTIONS", "--max-client-connections",
            "open connections from one client address at most; beyond it new ones get 503",
            [](const Env&, const std::string&) { return fixed("128"); }},
        {"VOXLET_LINK_SECRET", nullptr,
            "key that signs audio links; empty: derived from SUPABASE_JWT_SECRET when that is set (so every "
            "instance signs alike), else a random key per start (links end with the process)",
            [](const Env&, const std::string&) { return fixed(""); }},
        {"VOXLET_LINK_TTL_SECONDS", "--link-ttl-seconds", "how long an audio link works",
            [](const Env&, const std::string&) { return fixed("300"); }},
    };
    return all;
}

std::expected<long long, std::string> to_number(
    const std::string& name, const std::string& v, long long min, long long max)
{
    long long n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc{} || p != v.data() + v.size() || n < min || n > max)
        return std::unexpected(name + " must be a whole number from " + std::to_string(min) + " to "
            + std::to_string(max) + " (got \"" + v + "\")");
    return n;
}

std::expected<std::map<std::string, std::string>, std::string> read_file(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::unexpected("cannot read the configuration file " + path);
    std::map<std::string, std::string> out;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        auto t = text::trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        auto eq = t.find('=');
        if (eq == std::string::npos)
            return std::unexpected(path + ":" + std::to_string(number) + ": expected NAME=VALUE");
        auto name = text::trim(t.substr(0, eq));
        auto value = text::trim(t.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        out[name] = value;
    }
    return out;
}

}  // namespace

bool is_loopback_host(const std::string& host)
{
    // Parsed, not compared by prefix: "127.0.0.1.attacker.example" is a name
    // anyone can point at this machine.
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (text::lower(name) == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string help_text(const std::map<std::string, std::string>& env, const std::string& exe_dir)
{
    std::string out =
        "Usage: voxlet-service [--config FILE] [--listen HOST:PORT] [--data-dir DIR] [--OPTION VALUE ...]\n"
        "       voxlet-service --help | --version\n\n"
        "The Voxlet service: transcription, clean-up, voice commands and round records behind /api/...,\n"
        "and the console pages for browsers.\n\n"
        "Every setting comes from its command-line option, else its environment variable, else the\n"
        "configuration file (NAME=VALUE lines, named by --config or VOXLET_CONFIG), else its default.\n"
        "Secrets have no command-line option.\n\n";
    for (const auto& s : settings()) {
        out += "  ";
        out += s.env;
        if (s.flag) {
            out += ", ";
            out += s.flag;
        } else {
            out += " (environment or file only)";
        }
        out += "\n      ";
        out += s.help;
        auto def = s.fallback(env, exe_dir);
        out += "\n      default: " + (def.empty() ? std::string("(empty)") : def) + "\n";
    }
    return out;
}

std::expected<ParsedArgs, std::string> parse_config(
    const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const std::string& exe_dir)
{
    ParsedArgs parsed;
    std::map<std::string, std::string> cli;
    std::string config_file;
    if (auto it = env.find("VOXLET_CONFIG"); it != env.end())
        config_file = it->second;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--help" || a == "-h") {
            parsed.show_help = true;
            return parsed;
        }
        if (a == "--version") {
            parsed.show_version = true;
            return parsed;
        }
        std::string flag = a, value;
        bool has_value = false;
        if (auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            flag = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        auto take_value = [&]() -> std::expected<std::string, std::string> {
            if (has_value)
                return value;
            if (i + 1 >= args.size())
                return std::unexpected(flag + " needs a value");
            return args[++i];
        };
        if (flag == "--config") {
            auto v = take_value();
            if (!v)
                return std::unexpected(v.error());
            config_file = *v;
            continue;
        }
        const Setting* match = nullptr;
        for (const auto& s : settings())
            if (s.flag && flag == s.flag)
                match = &s;
        if (!match)
            return std::unexpected("unknown option " + flag + " (see --help)");
        auto v = take_value();
        if (!v)
            return std::unexpected(v.error());
        cli[match->env] = *v;
    }

    std::map<std::string, std::string> file;
    if (!config_file.empty()) {
        auto f = read_file(config_file);
        if (!f)
            return std::unexpected(f.error());
        file = std::move(*f);
        for (const auto& [name, _] : file) {
            bool known = false;
            for (const auto& s : settings())
                known = known || name == s.env;
            if (!known)
                return std::unexpected(config_file + ": unknown setting " + name);
        }
    }

    auto value_of = [&](const char* name) {
        if (auto it = cli.find(name); it != cli.end())
            return it->second;
        if (auto it = env.find(name); it != env.end())
            return it->second;
        if (auto it = file.find(name); it != file.end())
            return it->second;
        for (const auto& s : settings())
            if (std::string_view(s.env) == name)
                return s.fallback(env, exe_dir);
        return std::string();
    };

    Config& c = parsed.config;
    {
        auto listen = value_of("VOXLET_LISTEN");
        auto colon = listen.rfind(':');
        if (colon == std::string::npos || colon == 0)
            return std::unexpected("VOXLET_LISTEN must be HOST:PORT (got \"" + listen + "\")");
        c.listen_host = listen.substr(0, colon);
        if (c.listen_host.size() > 2 && c.listen_host.front() == '[' && c.listen_host.back() == ']')
            c.listen_host = c.listen_host.substr(1, c.listen_host.size() - 2);
        auto port = to_number("the port of VOXLET_LISTEN", listen.substr(colon + 1), 0, 65535);
        if (!port)
            return std::unexpected(port.error());
        c.listen_port = static_cast<int>(*port);
    }
    c.data_dir = value_of("VOXLET_DATA_DIR");
    c.database_url = value_of("VOXLET_DATABASE_URL");
    c.console_dir = value_of("VOXLET_CONSOLE_DIR");
    c.download_dir = value_of("VOXLET_DOWNLOAD_DIR");
    c.public_url = value_of("VOXLET_PUBLIC_URL");
    while (c.public_url.ends_with('/'))
        c.public_url.pop_back();
    c.supabase_url = value_of("VOXLET_SUPABASE_URL");
    c.supabase_anon_key = value_of("VOXLET_SUPABASE_ANON_KEY");
    c.jwt_secret = value_of("SUPABASE_JWT_SECRET");
    c.jwt_public_key_file = value_of("VOXLET_JWT_PUBLIC_KEY_FILE");
    for (auto& o : text::split_whitespace([&] {
             auto v = value_of("VOXLET_ALLOWED_ORIGINS");
             for (auto& ch : v)
                 if (ch == ',')
                     ch = ' ';
             return v;
         }()))
        c.allowed_origins.push_back(o);
    {
        auto v = value_of("VOXLET_ALLOW_REMOTE");
        if (v != "0" && v != "1")
            return std::unexpected("VOXLET_ALLOW_REMOTE must be 0 or 1");
        c.allow_remote = v == "1";
    }
    c.stt_engine = value_of("VOXLET_STT_ENGINE");
    if (c.stt_engine != "sphinx" && c.stt_engine != "openai")
        return std::unexpected("VOXLET_STT_ENGINE must be sphinx or openai (got \"" + c.stt_engine + "\")");
    c.sphinx_model_dir = value_of("VOXLET_SPHINX_MODEL_DIR");
    {
        auto v = value_of("VOXLET_STREAM_TRANSCRIBE");
        if (v != "0" && v != "1")
            return std::unexpected("VOXLET_STREAM_TRANSCRIBE must be 0 or 1");
        c.stream_transcription = v == "1";
    }
    c.stt_url = value_of("VOXLET_STT_URL");
    c.stt_api_key = value_of("VOXLET_STT_API_KEY");
    c.stt_model = value_of("VOXLET_STT_MODEL");
    c.clean_engine = value_of("VOXLET_CLEAN_ENGINE");
    if (c.clean_engine != "rules" && c.clean_engine != "openai")
        return std::unexpected("VOXLET_CLEAN_ENGINE must be rules or openai (got \"" + c.clean_engine + "\")");
    c.llm_url = value_of("VOXLET_LLM_URL");
    c.llm_api_key = value_of("VOXLET_LLM_API_KEY");
    c.llm_model = value_of("VOXLET_LLM_MODEL");
    for (auto* url : {&c.stt_url, &c.llm_url})
        while (url->ends_with('/'))
            url->pop_back();
    c.link_secret = value_of("VOXLET_LINK_SECRET");

    struct NumberSetting {
        const char* name;
        long long min, max;
        std::function<void(long long)> set;
    };
    const NumberSetting numbers[] = {
        {"VOXLET_SPHINX_WORKERS", 1, 64, [&](long long n) { c.sphinx_workers = static_cast<int>(n); }},
        {"VOXLET_SPHINX_WAIT_MS", 1, 600'000, [&](long long n) { c.sphinx_wait_ms = static_cast<long>(n); }},
        {"VOXLET_USER_QUOTA_BYTES", 0, 1LL << 40, [&](long long n) { c.user_quota_bytes = n; }},
        {"VOXLET_UPSTREAM_TIMEOUT_MS", 100, 3'600'000,
            [&](long long n) { c.upstream_timeout_ms = static_cast<long>(n); }},
        {"VOXLET_MAX_UPLOAD_BYTES", 1024, 1LL << 31,
            [&](long long n) { c.max_upload_bytes = static_cast<std::size_t>(n); }},
        {"VOXLET_MAX_JSON_BYTES", 1024, 1LL << 30,
            [&](long long n) { c.max_json_bytes = static_cast<std::size_t>(n); }},
        {"VOXLET_THREADS", 4, 4096, [&](long long n) { c.threads = static_cast<int>(n); }},
        {"VOXLET_HEAD_TIMEOUT_MS", 100, 600'000, [&](long long n) { c.head_timeout_ms = static_cast<long>(n); }},
        {"VOXLET_BODY_TIMEOUT_MS", 100, 3'600'000, [&](long long n) { c.body_timeout_ms = static_cast<long>(n); }},
        {"VOXLET_MAX_CONNECTIONS", 8, 100'000, [&](long long n) { c.max_connections = static_cast<int>(n); }},
        {"VOXLET_MAX_CLIENT_CONNECTIONS", 1, 100'000,
            [&](long long n) { c.max_client_connections = static_cast<int>(n); }},
        {"VOXLET_LINK_TTL_SECONDS", 1, 86400, [&](long long n) { c.link_ttl_seconds = static_cast<int>(n); }},
    };
    for (const auto& n : numbers) {
        auto v = to_number(n.name, value_of(n.name), n.min, n.max);
        if (!v)
            return std::unexpected(v.error());
        n.set(*v);
    }
    // PostgreSQL keeps rounds per Supabase account; without tokens every request
    // would act as the one local user, whom that database cannot hold.
    if (!c.database_url.empty() && c.jwt_secret.empty() && c.jwt_public_key_file.empty())
        return std::unexpected(
            "VOXLET_DATABASE_URL is set but neither SUPABASE_JWT_SECRET nor VOXLET_JWT_PUBLIC_KEY_FILE is: the "
            "PostgreSQL store keeps rounds per Supabase user and needs their tokens. Set one of them, or leave "
            "VOXLET_DATABASE_URL empty to keep the local user's rounds in SQLite");
    return parsed;
}

}  // namespace voxlet::service
