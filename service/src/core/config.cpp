/*
 * Turns command-line options, environment variables and an optional NAME=VALUE file into one
 * checked Config, or into a message saying what is wrong. One table drives it: settings() gives
 * each setting its names, help, default and the function that checks and stores its text, and both
 * help_text and parse_config walk that table. parse_config gathers the sources first, then picks
 * one text per setting and hands it to that setting's apply function, so defaults pass the same
 * checks as typed values. Rules that span several settings come last, when all fields are filled.
 * The first error ends the work and no Config is returned.
 */
#include "core/config.h"

#include "text/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>

namespace voxlet::service {
namespace {

using Env = std::map<std::string, std::string>;
using Fallback = std::function<std::string(const Env&, const std::string& exe_dir)>;
// Takes a setting's text into the configuration, or says why it cannot; `name`
// is the setting's, for the message.
using Apply = std::function<std::expected<void, std::string>(Config&, const char* name, const std::string& value)>;

// One setting, spelled once: its names, its help, its default and where its value goes.
struct Setting {
    // Also the name expected in the configuration file and the key under which parse_config files
    // a command-line value, so the sources can be compared by one name.
    const char* env;
    const char* flag;  // nullptr for secrets: never on the command line, where `ps` shows it
    const char* help;
    // Computes the default as text. parse_config calls it when no source names the setting, and
    // help_text calls it to print the default for this machine.
    Fallback fallback;
    // Checks the text and stores it; defaults come through here too, so a default that breaks its
    // own bounds would stop every start that relies on it.
    Apply apply;
};

// The lambda keeps the pointer, not a copy of the text, so `v` must outlive the table; the string
// literals passed in settings() do.
Fallback fixed(const char* v)
{
    return [v](const Env&, const std::string&) { return std::string(v); };
}

// Accepts a value only if the whole text is a decimal number within min and max, both included.
// from_chars skips no blanks and takes no plus sign, so " 5" and "+5" are refused.
std::expected<long long, std::string> to_number(
    const std::string& name, const std::string& v, long long min, long long max)
{
    long long n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Each test catches a different input: `ec` an empty text or a number too big for long long,
    // the end pointer trailing characters such as "10s", and the last two a number out of bounds.
    if (ec != std::errc{} || p != v.data() + v.size() || n < min || n > max)
        return std::unexpected(name + " must be a whole number from " + std::to_string(min) + " to "
            + std::to_string(max) + " (got \"" + v + "\")");
    return n;
}

// The value as it is, into a text field.
template <typename Field> Apply text_into(Field Config::*field)
{
    // The member pointer is captured by value because the lambda lives on in the settings table
    // long after this call has returned.
    return [field](Config& c, const char*, const std::string& v) -> std::expected<void, std::string> {
        c.*field = v;
        return {};
    };
}

// An address without its trailing slashes, so paths can be appended to it.
Apply url_into(std::string Config::*field)
{
    return [field](Config& c, const char*, const std::string& v) -> std::expected<void, std::string> {
        c.*field = v;
        // A loop, so "/v1//" becomes "/v1". A value made only of slashes ends up empty, which
        // ends_with handles without a separate check.
        while ((c.*field).ends_with('/'))
            (c.*field).pop_back();
        return {};
    };
}

// A whole number within bounds.
template <typename Field> Apply number_into(Field Config::*field, long long min, long long max)
{
    // Field, min and max are all copied into the lambda; a reference to any of them would dangle
    // once number_into returns.
    return [=](Config& c, const char* name, const std::string& v) -> std::expected<void, std::string> {
        auto n = to_number(name, v, min, max);
        if (!n)
            return std::unexpected(n.error());
        // The cast comes after the range check, so a setting's `max` must fit the type of its
        // field; check that when raising a bound or changing a field.
        c.*field = static_cast<Field>(*n);
        return {};
    };
}

// One of a few words.
Apply choice_into(std::string Config::*field, std::vector<std::string> allowed)
{
    // Compares exactly, case included, so "OpenAI" is refused where "openai" is allowed. The copy
    // of `allowed` also feeds the message, which for the two engines reads "must be sphinx or
    // openai".
    return [=](Config& c, const char* name, const std::string& v) -> std::expected<void, std::string> {
        if (std::ranges::find(allowed, v) == allowed.end()) {
            std::string words;
            for (const auto& a : allowed)
                words += (words.empty() ? "" : " or ") + a;
            return std::unexpected(std::string(name) + " must be " + words + " (got \"" + v + "\")");
        }
        c.*field = v;
        return {};
    };
}

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:8787" gives host
// "[::1]" and port "8787".
std::expected<void, std::string> apply_listen(Config& c, const char* name, const std::string& listen)
{
    auto colon = listen.rfind(':');
    // A colon at position 0 means an empty host. ":8787" is refused instead of being read as every
    // interface.
    if (colon == std::string::npos || colon == 0)
        return std::unexpected(std::string(name) + " must be HOST:PORT (got \"" + listen + "\")");
    c.listen_host = listen.substr(0, colon);
    // Drops the brackets, so "[::1]" is stored as "::1". The size test leaves a bare "[]" as it is
    // instead of making it an empty host.
    if (c.listen_host.size() > 2 && c.listen_host.front() == '[' && c.listen_host.back() == ']')
        c.listen_host = c.listen_host.substr(1, c.listen_host.size() - 2);
    // An empty port, as in "localhost:", fails in to_number because there are no digits. The lower
    // bound is 0 because port 0 asks for a free port.
    auto port = to_number("the port of " + std::string(name), listen.substr(colon + 1), 0, 65535);
    if (!port)
        return std::unexpected(port.error());
    c.listen_port = static_cast<int>(*port);
    return {};
}

// Takes `v` by value because it is edited in place. Commas become spaces before the split, so
// "a,b" and "a, b" give the same two origins.
std::expected<void, std::string> apply_origins(Config& c, const char*, std::string v)
{
    for (auto& ch : v)
        if (ch == ',')
            ch = ' ';
    // The given list replaces what the field held, so naming origins drops the default one unless
    // it is repeated in the list.
    c.allowed_origins.clear();
    for (auto& o : text::split_whitespace(v))
        c.allowed_origins.push_back(o);
    return {};
}

// Only "0" and "1" count. Words such as "true" or "no" are errors, so a misspelt switch stops the
// start instead of quietly meaning off.
std::expected<void, std::string> apply_allow_remote(Config& c, const char* name, const std::string& v)
{
    if (v != "0" && v != "1")
        return std::unexpected(std::string(name) + " must be 0 or 1");
    c.allow_remote = v == "1";
    return {};
}

// Follows the same strict rule as apply_allow_remote: "1" turns it on, "0" turns it off, and other
// text is an error.
std::expected<void, std::string> apply_stream_transcription(Config& c, const char* name, const std::string& v)
{
    if (v != "0" && v != "1")
        return std::unexpected(std::string(name) + " must be 0 or 1");
    c.stream_transcription = v == "1";
    return {};
}

// "any", or language codes separated by commas ("en,de,pt-BR"): two or three
// letters, optionally a region, so the console can match them to its list.
std::expected<void, std::string> apply_stt_languages(Config& c, const char* name, const std::string& v)
{
    // An empty list is how "any" is stored. For that reason a list that names no code must fail
    // further down instead of falling through as "any".
    c.stt_languages.clear();
    if (text::trim(v) == "any")
        return {};
    std::string spaced = v;
    for (auto& ch : spaced)
        if (ch == ',')
            ch = ' ';
    for (auto& code : text::split_whitespace(spaced)) {
        // Splits at the first dash: "pt-BR" gives base "pt" and region "BR". Without a dash, find
        // returns npos and substr(0, npos) is the whole code.
        const auto dash = code.find('-');
        const auto base = code.substr(0, dash);
        const bool letters = std::ranges::all_of(base, [](char ch) { return ch >= 'a' && ch <= 'z'; });
        // The region must be there once a dash is, so "en-" fails on the size test. It must also
        // be letters and digits only, so a second dash, as in "zh-Hant-TW", is refused.
        const bool region = dash == std::string::npos
            || (code.size() > dash + 1 && std::ranges::all_of(code.substr(dash + 1), [](char ch) {
                   // The cast is needed because isalnum is undefined for negative values, which a
                   // plain char holds for non-ASCII bytes where char is signed.
                   return std::isalnum(static_cast<unsigned char>(ch));
               }));
        // The base must be lower case: "EN" is refused, not converted. The message quotes the
        // whole setting as typed, not the changed copy with spaces.
        if (base.size() < 2 || base.size() > 3 || !letters || !region)
            return std::unexpected(std::string(name) + " must be any or language codes separated by commas, such as "
                + "en,de,fr (got \"" + v + "\")");
        // Repeated codes are dropped and the first place is kept, so "en,de,en" is stored as en,
        // de.
        if (std::ranges::find(c.stt_languages, code) == c.stt_languages.end())
            c.stt_languages.push_back(code);
    }
    // Reached with an empty list when the text holds only commas or blanks, or nothing at all.
    if (c.stt_languages.empty())
        return std::unexpected(std::string(name) + " must be any or at least one language code (got \"" + v + "\")");
    return {};
}

std::expected<void, std::string> apply_stt_auto_detect(Config& c, const char* name, const std::string& v)
{
    if (v != "0" && v != "1")
        return std::unexpected(std::string(name) + " must be 0 or 1");
    c.stt_auto_detect = v == "1";
    return {};
}

// Picks the first that is set and not empty: XDG_DATA_HOME, then HOME, then a folder relative to
// the working directory. It reads the passed map, not the process environment, so the result
// depends only on its argument.
std::string default_data_dir(const Env& env)
{
    auto get = [&](const char* k) -> std::string {
        auto it = env.find(k);
        return it == env.end() ? std::string() : it->second;
    };
    // An empty variable counts as unset; otherwise the path would become "/voxlet" at the root of
    // the file system.
    if (auto x = get("XDG_DATA_HOME"); !x.empty())
        return x + "/voxlet";
    if (auto h = get("HOME"); !h.empty())
        return h + "/.local/share/voxlet";
    return "./voxlet-data";
}

// Returns the first candidate that exists. With the binary in /usr/bin the second one resolves to
// /usr/share/voxlet/console.
std::string default_console_dir(const std::string& exe_dir)
{
    namespace fs = std::filesystem;
    // A build tree keeps the pages next to build/, an installed copy in share/.
    for (const auto& candidate :
        {fs::path(exe_dir) / ".." / "console" / "dist", fs::path(exe_dir) / ".." / "share" / "voxlet" / "console"}) {
        // With an error_code, is_directory reports a missing or unreadable path as false instead
        // of throwing, so the loop moves on to the next candidate.
        std::error_code ec;
        if (fs::is_directory(candidate, ec))
            return fs::weakly_canonical(candidate, ec).string();
    }
    // Neither folder exists, so the build-tree path is returned anyway. lexically_normal only
    // tidies the text and does not touch the disk.
    return (fs::path(exe_dir) / ".." / "console" / "dist").lexically_normal().string();
}

// Tests only the folder beside the binary. The installed path is returned unchecked, so the result
// may name a folder that does not exist.
std::string default_rules_dir(const std::string& exe_dir)
{
    namespace fs = std::filesystem;
    // A build tree keeps the word lists beside the binary, an installed copy in share/.
    std::error_code ec;
    if (fs::is_directory(fs::path(exe_dir) / "rules", ec))
        return (fs::path(exe_dir) / "rules").lexically_normal().string();
    return (fs::path(exe_dir) / ".." / "share" / "voxlet" / "rules").lexically_normal().string();
}

std::string default_download_dir(const std::string& exe_dir)
{
    namespace fs = std::filesystem;
    // A build tree offers the package `make package` writes next to the binaries; an installed
    // copy the packages an administrator puts in share/voxlet/download.
    std::error_code ec;
    // The built console pages serve as the sign of a build tree here; the answer is then the
    // binary's own folder, not the folder that was tested.
    if (fs::is_directory(fs::path(exe_dir) / ".." / "console" / "dist", ec))
        return fs::path(exe_dir).lexically_normal().string();
    return (fs::path(exe_dir) / ".." / "share" / "voxlet" / "download").lexically_normal().string();
}

// Every setting the service reads, in the order --help lists them. A name used
// anywhere else in this file is looked up here, so a setting cannot be half known.
const std::vector<Setting>& settings()
{
    // Built once, on the first call, and kept until the process ends. The reference stays valid,
    // which lets parse_config hold a pointer to an entry.
    static const std::vector<Setting> all = {
        {"VOXLET_LISTEN", "--listen", "HOST:PORT to listen on (port 0 picks a free one)", fixed("127.0.0.1:8787"),
            apply_listen},
        {"VOXLET_DATA_DIR", "--data-dir", "folder for the SQLite database",
            [](const Env& e, const std::string&) { return default_data_dir(e); }, text_into(&Config::data_dir)},
        {"VOXLET_DATABASE_URL", nullptr,
            "empty: SQLite in the data folder; postgres://... or postgresql://...: PostgreSQL", fixed(""),
            text_into(&Config::database_url)},
        {"VOXLET_CONSOLE_DIR", "--console-dir", "the built console pages served to browsers",
            [](const Env&, const std::string& exe) { return default_console_dir(exe); },
            text_into(&Config::console_dir)},
        {"VOXLET_DOWNLOAD_DIR", "--download-dir", "folder whose Debian packages (*.deb) are offered under /download/",
            [](const Env&, const std::string& exe) { return default_download_dir(exe); },
            text_into(&Config::download_dir)},
        {"VOXLET_PUBLIC_URL", "--public-url",
            "this service's address as browsers see it (audio links); empty: the loopback address for one local user, "
            "a path relative to the service with accounts",
            fixed(""), url_into(&Config::public_url)},
        {"VOXLET_SUPABASE_URL", "--supabase-url", "Supabase project URL handed to the pages in /config.js", fixed(""),
            text_into(&Config::supabase_url)},
        {"VOXLET_SUPABASE_ANON_KEY", "--supabase-anon-key", "Supabase anon key handed to the pages in /config.js",
            fixed(""), text_into(&Config::supabase_anon_key)},
        {"SUPABASE_JWT_SECRET", nullptr, "Supabase JWT secret; when set, every /api request needs a valid token",
            fixed(""), text_into(&Config::jwt_secret)},
        {"VOXLET_JWT_PUBLIC_KEY_FILE", "--jwt-public-key-file",
            "PEM public key for RS256/ES256 Supabase tokens; when set, every /api request needs a valid token",
            fixed(""), text_into(&Config::jwt_public_key_file)},
        {"VOXLET_ALLOWED_ORIGINS", "--allowed-origins", "comma-separated origins allowed to call /api across origins",
            fixed("voxlet-app://localhost"), apply_origins},
        {"VOXLET_ALLOW_REMOTE", "--allow-remote",
            "1: listen beyond 127.0.0.1 without Supabase tokens (anyone who can connect acts as the local user)",
            fixed("0"), apply_allow_remote},
        {"VOXLET_STT_ENGINE", "--stt-engine", "speech-to-text engine: sphinx or openai", fixed("sphinx"),
            choice_into(&Config::stt_engine, {"sphinx", "openai"})},
        {"VOXLET_SPHINX_MODEL_DIR", "--sphinx-model-dir", "PocketSphinx US English model folder",
            fixed("/usr/share/pocketsphinx/model/en-us"), text_into(&Config::sphinx_model_dir)},
        {"VOXLET_SPHINX_WORKERS", "--sphinx-workers",
            "PocketSphinx decoders at most, each loaded when a transcription first needs it (about 100 MB each)",
            fixed("2"), number_into(&Config::sphinx_workers, 1, 64)},
        {"VOXLET_SPHINX_WAIT_MS", "--sphinx-wait-ms",
            "how long a transcription waits for a free decoder before the answer is 503 with Retry-After",
            fixed("10000"), number_into(&Config::sphinx_wait_ms, 1, 600'000)},
        {"VOXLET_SPHINX_COMMAND_GRAMMAR", "--sphinx-command-grammar",
            "on: a short take is also heard through a grammar of the spoken commands, whose answer is taken "
            "when the language model heard nearly that command; off: the language model alone",
            fixed("on"), choice_into(&Config::sphinx_command_grammar, {"on", "off"})},
        {"VOXLET_STREAM_TRANSCRIBE", "--stream-transcribe",
            "1: decode takes while they are spoken (/api/transcribe-stream, offline engine only); 0: whole takes only",
            fixed("1"), apply_stream_transcription},
        {"VOXLET_STT_URL", "--stt-url", "OpenAI-compatible API base for speech-to-text",
            fixed("https://api.openai.com/v1"), url_into(&Config::stt_url)},
        {"VOXLET_STT_API_KEY", nullptr, "API key for the speech-to-text upstream", fixed(""),
            text_into(&Config::stt_api_key)},
        {"VOXLET_STT_MODEL", "--stt-model", "speech-to-text model name", fixed("whisper-1"),
            text_into(&Config::stt_model)},
        {"VOXLET_STT_LANGUAGES", "--stt-languages",
            "languages the speech-to-text upstream accepts, as codes separated by commas (en,de,fr), or any; the "
            "console offers only these (the sphinx engine hears English only, whatever this says)",
            fixed("any"), apply_stt_languages},
        {"VOXLET_STT_AUTODETECT", "--stt-autodetect",
            "1: the speech-to-text upstream finds the language itself when the user chose none; 0: the user picks one",
            fixed("1"), apply_stt_auto_detect},
        {"VOXLET_RULES_DIR", "--rules-dir",
            "folder of the rules engine's word lists (fillers, number words, command words), read at start",
            [](const Env&, const std::string& exe) { return default_rules_dir(exe); }, text_into(&Config::rules_dir)},
        {"VOXLET_KNOWN_WORDS_FILE", "--known-words-file",
            "English word list, one word a line (Debian's wamerican), that keeps ordinary words out of learning",
            fixed("/usr/share/dict/american-english"), text_into(&Config::known_words_file)},
        {"VOXLET_CLEAN_ENGINE", "--clean-engine", "clean-up and command engine: rules or openai", fixed("rules"),
            choice_into(&Config::clean_engine, {"rules", "openai"})},
        {"VOXLET_LLM_URL", "--llm-url", "OpenAI-compatible API base for clean-up and commands",
            fixed("https://api.openai.com/v1"), url_into(&Config::llm_url)},
        {"VOXLET_LLM_API_KEY", nullptr, "API key for the clean-up upstream", fixed(""),
            text_into(&Config::llm_api_key)},
        {"VOXLET_LLM_MODEL", "--llm-model", "chat model name", fixed("gpt-4o-mini"), text_into(&Config::llm_model)},
        {"VOXLET_UPSTREAM_TIMEOUT_MS", "--upstream-timeout-ms", "time limit for one upstream request", fixed("60000"),
            number_into(&Config::upstream_timeout_ms, 100, 3'600'000)},
        {"VOXLET_UPSTREAM_CONCURRENCY", "--upstream-concurrency",
            "upstream engine calls (openai speech-to-text, clean-up, commands) in flight at most; more wait their "
            "turn, on threads of their own, so a slow upstream never holds the workers of the other routes",
            fixed("32"), number_into(&Config::upstream_concurrency, 1, 4096)},
        {"VOXLET_MAX_UPLOAD_BYTES", "--max-upload-bytes", "largest multipart upload (audio)", fixed("26214400"),
            number_into(&Config::max_upload_bytes, 1024, 1LL << 31)},
        {"VOXLET_MAX_JSON_BYTES", "--max-json-bytes", "largest JSON request body", fixed("1048576"),
            number_into(&Config::max_json_bytes, 1024, 1LL << 30)},
        {"VOXLET_MAX_BODY_MEMORY_BYTES", "--max-body-memory-bytes",
            "request bodies held in memory at once, all requests together; past it new requests with a body get "
            "503 with Retry-After (uploads larger than 1 MiB wait in a temporary file while they arrive)",
            fixed("268435456"), number_into(&Config::max_body_memory_bytes, 1LL << 20, 1LL << 40)},
        {"VOXLET_USER_QUOTA_BYTES", "--user-quota-bytes",
            "bytes each user may keep (round texts, corrections and recordings); beyond it new ones are refused "
            "with 413 and a clean-up's round is not stored; 0: no limit",
            fixed("268435456"), number_into(&Config::user_quota_bytes, 0, 1LL << 40)},
        {"VOXLET_THREADS", "--threads",
            "worker threads for transcription, storage and the other blocking work (an open clean-up stream holds "
            "one while it waits for the next piece)",
            fixed("96"), number_into(&Config::threads, 4, 4096)},
        {"VOXLET_HEAD_TIMEOUT_MS", "--head-timeout-ms",
            "time a client has to send a request's head (also how long an idle connection is kept)", fixed("10000"),
            number_into(&Config::head_timeout_ms, 100, 600'000)},
        {"VOXLET_BODY_TIMEOUT_MS", "--body-timeout-ms", "time a client has to send a request's body", fixed("120000"),
            number_into(&Config::body_timeout_ms, 100, 3'600'000)},
        {"VOXLET_MAX_CONNECTIONS", "--max-connections",
            "open connections at most; beyond it new ones get 503 (lowered at start to what the open-file limit "
            "allows)",
            fixed("1024"), number_into(&Config::max_connections, 8, 100'000)},
        {"VOXLET_MAX_CLIENT_CONNECTIONS", "--max-client-connections",
            "open connections from one client address at most; beyond it new ones get 503", fixed("128"),
            number_into(&Config::max_client_connections, 1, 100'000)},
        {"VOXLET_LINK_SECRET", nullptr,
            "key that signs audio links; empty: derived from SUPABASE_JWT_SECRET when that is set (so every "
            "instance signs alike), else a random key per start (links end with the process)",
            fixed(""), text_into(&Config::link_secret)},
        {"VOXLET_LINK_TTL_SECONDS", "--link-ttl-seconds", "how long an audio link works", fixed("300"),
            number_into(&Config::link_ttl_seconds, 1, 86400)},
    };
    return all;
}

// Reads the file into a map of name to value without knowing which names exist; parse_config
// checks them. A line without "=" ends the reading with an error that gives its line number.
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
        // Only a "#" at the start of the trimmed line makes a comment. Further on it belongs to
        // the value, so "A=b # c" stores "b # c".
        if (t.empty() || t[0] == '#')
            continue;
        // The first "=" splits the line, so a value may contain more of them: "A=b=c" gives name
        // "A" and value "b=c".
        auto eq = t.find('=');
        if (eq == std::string::npos)
            return std::unexpected(path + ":" + std::to_string(number) + ": expected NAME=VALUE");
        auto name = text::trim(t.substr(0, eq));
        auto value = text::trim(t.substr(eq + 1));
        // Removes one pair of matching quotes, after trimming, so quotes are the way to keep
        // blanks at the ends of a value. The size test stops a lone quote from counting as both
        // ends. Escapes are not interpreted.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // A name that appears twice keeps the value of its later line.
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

// Builds the --help text from the same table that parse_config uses, so a new entry in settings()
// shows up here without further work.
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
        // This is the default, not the value in force. The environment matters only where a
        // default is built from it, such as HOME for the data folder.
        auto def = s.fallback(env, exe_dir);
        out += "\n      default: " + (def.empty() ? std::string("(empty)") : def) + "\n";
    }
    return out;
}

// `args` holds the arguments without the program name, since the loop starts at index 0 and treats
// each entry as an option. Nothing is applied until all options and the file have been read.
std::expected<ParsedArgs, std::string> parse_config(
    const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const std::string& exe_dir)
{
    ParsedArgs parsed;
    std::map<std::string, std::string> cli;
    std::string config_file;
    // Only a starting point: a --config option read below replaces it. If the name is empty at the
    // end, no file is read.
    if (auto it = env.find("VOXLET_CONFIG"); it != env.end())
        config_file = it->second;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        // Returns at once with Config as it was constructed, so the caller must look at show_help
        // and show_version before using it. Errors in later arguments go unreported, while an
        // earlier one has already ended the parse.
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
        // Splits "--name=value" at the first "=", so the value may contain others. An argument
        // without the leading "--" is left whole and then fails as an unknown option.
        if (auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            flag = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        // Gives the text after "=" or else consumes the next argument, moving `i` past it, so it
        // may be called only once per option. The next argument is taken even if it starts with
        // "--". has_value tells "--name=" with an empty value from a name with no value.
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
        // Secrets have a null flag and are skipped, so they can never match here and the
        // comparison never sees a null pointer.
        for (const auto& s : settings())
            if (s.flag && flag == s.flag)
                match = &s;
        // Checked before take_value, so a mistyped option at the end of the line is reported as
        // unknown and not as lacking a value.
        if (!match)
            return std::unexpected("unknown option " + flag + " (see --help)");
        auto v = take_value();
        if (!v)
            return std::unexpected(v.error());
        // Stored under the environment name, the key shared by all sources. An option given twice
        // keeps its last value.
        cli[match->env] = *v;
    }

    std::map<std::string, std::string> file;
    if (!config_file.empty()) {
        auto f = read_file(config_file);
        if (!f)
            return std::unexpected(f.error());
        file = std::move(*f);
        // An unknown name in the file is an error, which catches typing mistakes. The environment
        // gets no such check, as it also holds variables of other programs. VOXLET_CONFIG is not
        // in the table, so a file cannot name another file.
        for (const auto& [name, _] : file) {
            bool known = false;
            for (const auto& s : settings())
                known = known || name == s.env;
            if (!known)
                return std::unexpected(config_file + ": unknown setting " + name);
        }
    }

    // Each setting from its option, else the environment, else the file, else its default.
    Config& c = parsed.config;
    // Presence decides, not content: a variable set to empty text still beats the file and the
    // default. An empty VOXLET_THREADS therefore fails as a number instead of giving 96.
    for (const auto& s : settings()) {
        std::string value;
        if (auto it = cli.find(s.env); it != cli.end())
            value = it->second;
        else if (auto it = env.find(s.env); it != env.end())
            value = it->second;
        else if (auto it = file.find(s.env); it != file.end())
            value = it->second;
        else
            value = s.fallback(env, exe_dir);
        // The message carries the environment name whatever the source: "--threads 2" is reported
        // as VOXLET_THREADS must be a whole number from 4 to 4096.
        if (auto applied = s.apply(c, s.env, value); !applied)
            return std::unexpected(applied.error());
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
