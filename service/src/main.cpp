// voxlet-service: reads its settings, opens storage and engines, then serves.
#include "core/auth.h"
#include "core/config.h"
#include "core/rounds.h"
#include "engines/cleanup.h"
#include "engines/rules_words.h"
#include "engines/speech_to_text.h"
#include "http/server.h"
#include "storage/store.h"
#include "voxlet_version.h"

#include <malloc.h>
#include <openssl/rand.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace voxlet::service;

std::map<std::string, std::string> environment()
{
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string_view::npos)
            env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
    }
    return env;
}

std::string executable_dir()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "voxlet-service: %s\n", message.c_str());
    return 1;
}

std::string random_secret()
{
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// A key for one purpose from a shared secret, so the secret itself never signs
// anything but tokens.
std::string derived_key(const std::string& secret, const std::string& purpose)
{
    return hmac_sha256_base64url(secret, purpose);
}

// Descriptors kept free of connections: the database and its journal, logs,
// the model files, an upstream call's socket per upstream thread and slack.
constexpr rlim_t k_reserved_descriptors = 64;

// Raises the open-file limit as far as the system lets this process, then
// keeps the connection caps within it: each connection may hold its socket and
// an upload's temporary file. Past the caps clients get 503, where running out
// of descriptors would leave them unanswered.
void fit_connections_to_open_file_limit(Config& config)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return;
    const rlim_t reserved = k_reserved_descriptors + static_cast<rlim_t>(config.upstream_concurrency);
    const rlim_t usable = limit.rlim_cur > reserved ? (limit.rlim_cur - reserved) / 2 : 0;
    const int fits = static_cast<int>(std::max<rlim_t>(8, std::min<rlim_t>(usable, 100'000)));
    if (config.max_connections > fits) {
        std::fprintf(stderr,
            "voxlet-service: the open-file limit is %llu, so at most %d connections are taken (not %d); raise the "
            "limit (LimitNOFILE= in the systemd unit, ulimit -n) to take more\n",
            static_cast<unsigned long long>(limit.rlim_cur), fits, config.max_connections);
        config.max_connections = fits;
    }
    config.max_client_connections = std::min(config.max_client_connections, config.max_connections);
}

}  // namespace

int main(int argc, char** argv)
{
    // A decoder made ready for a user's word list allocates about 120 MB and
    // frees it at its next reload. Done on whichever request thread took the
    // take, each thread's own malloc arena kept its 120 MB: the service grew by
    // that much at every new word list (twelve lists, 1.5 GB), and stayed at
    // 190 MB with one arena. Two leave room for the threads to allocate side by
    // side; the decoding itself hardly allocates.
    mallopt(M_ARENA_MAX, 2);
    const auto env = environment();
    const auto exe_dir = executable_dir();
    auto parsed = parse_config(std::vector<std::string>(argv + 1, argv + argc), env, exe_dir);
    if (!parsed)
        return fail(parsed.error());
    if (parsed->show_help) {
        std::fputs(help_text(env, exe_dir).c_str(), stdout);
        return 0;
    }
    if (parsed->show_version) {
        std::printf("voxlet-service %s\n", voxlet::k_version);
        return 0;
    }
    Config config = std::move(parsed->config);
    fit_connections_to_open_file_limit(config);

    AuthSettings auth_settings{config.jwt_secret, ""};
    if (!config.jwt_public_key_file.empty()) {
        std::ifstream in(config.jwt_public_key_file);
        if (!in)
            return fail("cannot read the JWT public key file " + config.jwt_public_key_file);
        auth_settings.public_key_pem.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto auth = Authenticator::create(std::move(auth_settings));
    if (!auth)
        return fail(auth.error());
    if (!(*auth)->enabled() && !is_loopback_host(config.listen_host) && !config.allow_remote)
        return fail("without Supabase tokens (SUPABASE_JWT_SECRET or VOXLET_JWT_PUBLIC_KEY_FILE) the service "
                    "serves one local user and listens on 127.0.0.1 only; set VOXLET_ALLOW_REMOTE=1 to listen on "
            + config.listen_host + " anyway");

    auto store = open_store(StoreConfig{config.database_url, config.data_dir});
    if (!store)
        return fail("storage: " + store.error().message);

    std::unique_ptr<SpeechToText> stt;
    if (config.stt_engine == "sphinx") {
        auto s = make_sphinx_stt(SphinxSettings{config.sphinx_model_dir, config.sphinx_workers,
            std::chrono::milliseconds(config.sphinx_wait_ms), config.sphinx_command_grammar == "on"});
        if (!s)
            return fail("speech engine: " + s.error());
        stt = std::move(*s);
    } else {
        stt = make_openai_stt(
            OpenAiSttSettings{config.stt_url, config.stt_api_key, config.stt_model, config.upstream_timeout_ms});
    }
    // The word lists are read whatever the engine: commands and fillers are the rules engine's.
    auto words = load_rule_words(config.rules_dir);
    if (!words)
        return fail("rules engine: " + words.error());
    install_rule_words(std::move(*words));
    // Read once here; without it the service still runs and says so when asked.
    text::KnownWords known_words;
    if (auto list = text::KnownWords::load(config.known_words_file))
        known_words = std::move(*list);
    else
        std::fprintf(
            stderr, "voxlet-service: no English word list (%s); learning keeps every new word\n", list.error().c_str());
    std::unique_ptr<Cleaner> cleaner = config.clean_engine == "rules"
        ? make_rules_cleaner()
        : make_openai_cleaner(
            OpenAiChatSettings{config.llm_url, config.llm_api_key, config.llm_model, config.upstream_timeout_ms});

    // Instances behind one load balancer must sign audio links alike, or a link
    // handed out by one is refused by the next. They all share the JWT secret, so
    // without a link key of its own the key is derived from it.
    std::string link_secret = config.link_secret;
    if (link_secret.empty() && !config.jwt_secret.empty())
        link_secret = derived_key(config.jwt_secret, "voxlet audio links");
    if (link_secret.empty())
        link_secret = random_secret();
    if (link_secret.empty())
        return fail("cannot make a random key for audio links");
    LinkSigner links(link_secret, std::chrono::seconds(config.link_ttl_seconds));

    // Signals are taken by one thread that stops the server; the others never see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const bool loopback_only = !(*auth)->enabled() && is_loopback_host(config.listen_host);
    Server server(
        ServerParts{**store, *stt, *cleaner, **auth, links, known_words}, ServerSettings{config, loopback_only});
    auto port = server.bind(config.listen_host, config.listen_port);
    if (!port)
        return fail(port.error());

    std::thread signal_thread([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        std::fprintf(stderr, "voxlet-service: stopping\n");
        server.stop();
    });
    const bool v6 = config.listen_host.find(':') != std::string::npos;
    std::printf("voxlet-service listening on http://%s%s%s:%d (speech: %s, clean-up: %s, storage: %s, accounts: %s)\n",
        v6 ? "[" : "", config.listen_host.c_str(), v6 ? "]" : "", *port, config.stt_engine.c_str(),
        config.clean_engine.c_str(), config.database_url.empty() ? "sqlite" : "postgresql",
        (*auth)->enabled() ? "supabase tokens" : "one local user");
    std::fflush(stdout);
    server.run();
    // run() returns after stop(); wake the signal thread if the server ended by itself.
    // The signal thread waits in sigwait(), which takes SIGTERM as a message, not as a kill.
    // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread)
    pthread_kill(signal_thread.native_handle(), SIGTERM);
    signal_thread.join();
    return 0;
}
