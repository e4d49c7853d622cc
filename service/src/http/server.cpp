#include "http/server.h"

#include "audio/wav.h"
#include "core/config.h"
#include "text/text.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace voxlet::service {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string json_text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void send_error(httplib::Response& res, int status, const std::string& message)
{
    res.status = status;
    res.set_content(json_text(json{{"error", text::valid_utf8(message)}}), "application/json");
}

void send_json(httplib::Response& res, const json& body)
{
    res.status = 200;
    res.set_content(json_text(body), "application/json");
}

const char* reason_for(int status)
{
    switch (status) {
    case 400:
        return "The request could not be read.";
    case 401:
        return "Sign in first.";
    case 403:
        return "Not allowed.";
    case 404:
        return "Not found.";
    case 405:
        return "Method not allowed.";
    case 413:
        return "The request body is too large.";
    case 414:
        return "The request address is too long.";
    case 416:
        return "The requested range is not available.";
    default:
        return status >= 500 ? "The service failed; try again." : "The request was refused.";
    }
}

constexpr std::size_t k_form_fields_bytes = 64 * 1024;

bool is_multipart_route(const std::string& path) { return path == "/api/transcribe" || path == "/api/round-audio"; }

// Reads one JSON object from a request body, or explains what is wrong.
std::expected<json, std::string> json_object(const httplib::Request& req)
{
    auto j = json::parse(req.body, nullptr, false);
    if (j.is_discarded())
        return std::unexpected("The request body is not valid JSON.");
    if (!j.is_object())
        return std::unexpected("The request body must be a JSON object.");
    return j;
}

// Text the service keeps or works on must be UTF-8 without NUL characters:
// PostgreSQL refuses the one and cuts at the other, so both stores are held to it.
std::optional<std::string> text_problem(std::string_view name, std::string_view value)
{
    if (text::is_storable_text(value))
        return std::nullopt;
    return "`" + std::string(name) + "` must be UTF-8 text without NUL characters.";
}

// Lists the clean-up reads: enough for any real vocabulary, small enough that
// one request cannot hold the engine for long.
constexpr std::size_t k_max_list_entries = 5000;
constexpr std::size_t k_max_entry_bytes = 200;

std::expected<std::string, std::string> string_field(const json& j, const char* name, bool required = true)
{
    if (!j.contains(name)) {
        if (required)
            return std::unexpected(std::string("`") + name + "` is missing.");
        return std::string();
    }
    if (!j[name].is_string())
        return std::unexpected(std::string("`") + name + "` must be a string.");
    auto value = j[name].get<std::string>();
    if (auto problem = text_problem(name, value))
        return std::unexpected(*problem);
    return value;
}

std::expected<std::int64_t, std::string> time_field(const json& j, const char* name)
{
    if (!j.contains(name))
        return std::unexpected(std::string("`") + name + "` is missing.");
    const auto& v = j[name];
    if (!v.is_number())
        return std::unexpected(std::string("`") + name + "` must be a number (milliseconds since 1970).");
    double d = v.get<double>();
    if (!(d >= 0 && d < 1e15))
        return std::unexpected(std::string("`") + name + "` is out of range.");
    return static_cast<std::int64_t>(d);
}

std::string content_type_for(const fs::path& p)
{
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".gif", "image/gif"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".onnx", "application/octet-stream"},
        {".txt", "text/plain; charset=utf-8"},
        {".wav", "audio/wav"},
    };
    auto it = types.find(text::lower(p.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::optional<std::string> read_whole(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Maps a URL path onto a file under the console folder. Segments that could
// climb out of it are refused; a route such as "app/" means its index.html.
std::optional<fs::path> console_file(const fs::path& root, const std::string& url_path, bool* is_dir)
{
    *is_dir = false;
    if (url_path.empty() || url_path[0] != '/' || url_path.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path rel;
    std::size_t i = 1;
    while (i <= url_path.size()) {
        auto slash = url_path.find('/', i);
        auto seg = url_path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
        if (seg == ".." || seg == "." || seg.find('\\') != std::string::npos)
            return std::nullopt;
        if (!seg.empty())
            rel /= seg;
        if (slash == std::string::npos)
            break;
        i = slash + 1;
    }
    fs::path full = root / rel;
    std::error_code ec;
    if (url_path.ends_with('/')) {
        full /= "index.html";
    } else if (fs::is_directory(full, ec)) {
        *is_dir = fs::exists(full / "index.html", ec);
        return *is_dir ? std::optional(full) : std::nullopt;
    }
    if (!fs::is_regular_file(full, ec))
        return std::nullopt;
    // Symbolic links inside the folder may not lead outside it.
    auto canonical_root = fs::weakly_canonical(root, ec);
    auto canonical = fs::weakly_canonical(full, ec);
    if (ec)
        return std::nullopt;
    auto r = canonical_root.string();
    if (!canonical.string().starts_with(r + "/"))
        return std::nullopt;
    return canonical;
}

// A package offered under /download/: a plain file name (letters, digits, ".", "_", "+", "~",
// "-", not starting with a dot) ending in ".deb", straight inside the download folder.
std::optional<fs::path> download_file(const fs::path& dir, const std::string& name)
{
    if (dir.empty() || name.empty() || name.front() == '.' || !name.ends_with(".deb"))
        return std::nullopt;
    for (unsigned char c : name)
        if (!std::isalnum(c) && std::string_view("._+~-").find(static_cast<char>(c)) == std::string_view::npos)
            return std::nullopt;
    std::error_code ec;
    auto file = dir / name;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    return file;
}

std::string js_string(const std::string& s)
{
    // JSON string syntax is valid JavaScript; "<" is escaped so the value can never
    // close a script element it is pasted into.
    std::string out = json(text::valid_utf8(s)).dump();
    std::string safe;
    for (char c : out) {
        if (c == '<')
            safe += "\\u003c";
        else
            safe += c;
    }
    return safe;
}

struct StreamState {
    std::unique_ptr<CleanStream> stream;
    std::string first;
    std::string text;
    std::string user;
    std::string raw;
    std::optional<std::int64_t> speech_ms;
    bool first_sent = false;
};

}  // namespace

Server::Server(ServerParts parts, ServerSettings settings)
    : m_parts(parts),
      m_settings(std::move(settings)),
      m_rounds(parts.store, parts.links, m_settings.config.user_quota_bytes),
      m_http(std::make_unique<httplib::Server>())
{
    install_routes();
}

Server::~Server() = default;

namespace {

// The HTTP library listens with a queue of 5 pending connections, so a burst of
// new clients (64 streams opening at once) has some of them dropped and retried
// a second later. Listening again on the same socket raises the queue; the
// socket is found by its port because the library keeps it to itself.
void raise_listen_backlog(int port)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        auto name = entry.path().filename().string();
        auto [p, err] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (err != std::errc{} || fd < 0)
            continue;
        int listening = 0;
        socklen_t len = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
            continue;
        sockaddr_storage addr{};
        socklen_t addr_len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0)
            continue;
        int bound = addr.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
            : addr.ss_family == AF_INET6      ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                              : -1;
        if (bound == port)
            ::listen(fd, SOMAXCONN);
    }
}

}  // namespace

std::expected<int, std::string> Server::bind(const std::string& host, int port)
{
    if (port == 0) {
        port = m_http->bind_to_any_port(host);
        if (port < 0)
            return std::unexpected("cannot listen on " + host);
    } else if (!m_http->bind_to_port(host, port)) {
        return std::unexpected(
            "cannot listen on " + host + ":" + std::to_string(port) + " (is another copy already running?)");
    }
    raise_listen_backlog(port);
    m_port = port;
    return port;
}

void Server::run() { m_http->listen_after_bind(); }

std::string Server::audio_base() const
{
    // Never the request's Host: that is whatever the client wrote. Without a
    // public address, one local user gets the loopback address the service is
    // bound to, and accounts get a path relative to the service.
    if (!m_settings.config.public_url.empty())
        return m_settings.config.public_url;
    if (!m_settings.loopback_only)
        return "";
    const auto& host = m_settings.config.listen_host;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(m_port);
}

void Server::stop() { m_http->stop(); }

void Server::install_routes()
{
    auto& http = *m_http;
    const int threads = m_settings.config.threads;
    http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(10000);
    // An idle keep-alive connection holds a pool thread, so idle ones are let go soon.
    http.set_keep_alive_timeout(10);
    http.set_read_timeout(30, 0);
    http.set_write_timeout(30, 0);
    http.set_payload_max_length(std::max(m_settings.config.max_upload_bytes, m_settings.config.max_json_bytes));

    auto origin_allowed = [this](const std::string& origin) {
        return std::find(m_settings.config.allowed_origins.begin(), m_settings.config.allowed_origins.end(), origin)
            != m_settings.config.allowed_origins.end();
    };
    auto same_origin = [this](const httplib::Request& req, const std::string& origin) {
        if (!m_settings.config.public_url.empty() && origin == m_settings.config.public_url)
            return true;
        // For one local user the service's own pages come from its loopback
        // address; the Host header says nothing trustworthy about that.
        if (m_settings.loopback_only) {
            const auto port = ":" + std::to_string(m_port);
            return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port
                || origin == "http://[::1]" + port;
        }
        auto host = req.get_header_value("Host");
        return !host.empty() && (origin == "http://" + host || origin == "https://" + host);
    };
    auto local_host = [](const httplib::Request& req) {
        auto host = req.get_header_value("Host");
        if (host.empty())
            return true;
        auto name = host.starts_with('[') ? host.substr(0, host.find(']') + 1) : host.substr(0, host.rfind(':'));
        return is_loopback_host(name);
    };

    // The POST routes by path, for requests that come without a body.
    auto post_routes = std::make_shared<std::map<std::string, httplib::Server::Handler>>();
    auto post = [&http, post_routes](const std::string& path, httplib::Server::Handler handler) {
        (*post_routes)[path] = handler;
        http.Post(path, std::move(handler));
    };

    http.set_pre_routing_handler([=, this](const httplib::Request& req, httplib::Response& res) {
        const auto origin = req.get_header_value("Origin");
        if (!origin.empty() && origin_allowed(origin)) {
            res.set_header("Access-Control-Allow-Origin", origin);
            res.set_header("Access-Control-Expose-Headers", "x-stt-ms");
            res.set_header("Vary", "Origin");
        }
        if (req.method == "OPTIONS") {
            if (origin.empty() || !origin_allowed(origin)) {
                send_error(res, 403, "Requests from this origin are not allowed.");
                return httplib::Server::HandlerResponse::Handled;
            }
            res.status = 204;
            res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
            res.set_header("Access-Control-Max-Age", "600");
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool api = req.path.starts_with("/api/");
        const bool audio = req.path.starts_with("/audio/");
        if (!api && !audio) {
            // Only pages are served outside /api: a request with a body there is
            // answered before the body is read, so nobody can make the service
            // take in an upload it will never use.
            if (req.method != "GET" && req.method != "HEAD") {
                send_error(res, 404, "Not found.");
                res.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // Without tokens only the machine's own user may call: refuse other web
        // pages (cross-site requests) and other host names (DNS rebinding).
        if (m_settings.loopback_only && !local_host(req)) {
            send_error(res, 403, "This service only answers requests for 127.0.0.1 or localhost.");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (api && !origin.empty() && !origin_allowed(origin) && !same_origin(req, origin)) {
            send_error(res, 403, "Requests from this origin are not allowed.");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!api)
            return httplib::Server::HandlerResponse::Unhandled;
        // Checked before the body is read, so strangers cannot make the service
        // receive large uploads.
        auto user = m_parts.auth.authenticate(req.get_header_value("Authorization"));
        if (!user) {
            send_error(res, 401, user.error());
            return httplib::Server::HandlerResponse::Handled;
        }
        // A round's recording is kept, so it may be no larger than a kept clip
        // plus its form's few text fields.
        const std::size_t limit = req.path == "/api/round-audio"
            ? std::min(m_settings.config.max_upload_bytes, k_max_clip_bytes + k_form_fields_bytes)
            : is_multipart_route(req.path) ? m_settings.config.max_upload_bytes
                                           : m_settings.config.max_json_bytes;
        if (req.has_header("Content-Length")) {
            auto declared = req.get_header_value("Content-Length");
            std::size_t n = 0;
            auto [p, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), n);
            if (ec != std::errc{} || n > limit) {
                send_error(res, 413, "The request body is too large (at most " + std::to_string(limit) + " bytes).");
                res.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // HTTP/1.1 reads a request without Content-Length or Transfer-Encoding as
        // having an empty body, which the library refuses to read; such a request
        // (curl -X POST, the empty-form routes) is answered here.
        if (req.method == "POST" && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
            if (auto it = post_routes->find(req.path); it != post_routes->end()) {
                it->second(req, res);
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty() && !res.is_chunked_content_provider_)
            send_error(res, res.status, reason_for(res.status));
        return httplib::Server::HandlerResponse::Handled;
    }));

    http.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
            if (ep)
                std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {  // NOLINT(bugprone-empty-catch): not a std::exception, so "unknown" is all there is
        }
        std::fprintf(stderr, "voxlet-service: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), what.c_str());
        send_error(res, 500, "The service failed; try again.");
    });

    // Each handler acts for the user of the request's token. The pre-routing check
    // has refused requests without a valid one before their body was read; the
    // token is checked again here because the handler is what acts on it.
    using ApiHandler = std::function<void(const httplib::Request&, httplib::Response&, const std::string& user)>;
    auto api = [this](ApiHandler handler) {
        return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            auto user = m_parts.auth.authenticate(req.get_header_value("Authorization"));
            if (!user)
                return send_error(res, 401, user.error());
            handler(req, res, *user);
        };
    };
    auto json_too_large = [this](const httplib::Request& req, httplib::Response& res) {
        if (req.body.size() <= m_settings.config.max_json_bytes)
            return false;
        send_error(res, 413,
            "The request body is too large (at most " + std::to_string(m_settings.config.max_json_bytes) + " bytes).");
        return true;
    };
    auto upload_too_large = [this](const httplib::Request& req, httplib::Response& res) {
        std::size_t total = req.body.size();
        for (const auto& [_, f] : req.files)
            total += f.content.size();
        if (total <= m_settings.config.max_upload_bytes)
            return false;
        send_error(res, 413, "The upload is too large.");
        return true;
    };
    auto form_field = [](const httplib::Request& req, const char* name) -> std::optional<std::string> {
        auto it = req.files.find(name);
        if (it == req.files.end())
            return std::nullopt;
        return it->second.content;
    };
    // The form's text fields, checked like JSON strings; the first problem found.
    auto form_text_problem = [](const httplib::Request& req, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            auto it = req.files.find(name);
            if (it != req.files.end())
                if (auto problem = text_problem(name, it->second.content))
                    return problem;
        }
        return std::optional<std::string>();
    };
    // Audio longer than the console's longest take is refused, not decoded for minutes.
    auto too_long = [](httplib::Response& res, const Wav& wav) {
        if (wav.duration_ms() <= k_max_recording_ms)
            return false;
        send_error(res, 413,
            "The recording is " + std::to_string(static_cast<long>(wav.duration_ms() / 1000)) + " s long; at most "
                + std::to_string(k_max_recording_seconds) + " s are accepted.");
        return true;
    };
    auto send_engine_error = [](httplib::Response& res, const EngineError& e) {
        if (e.retry_after_seconds > 0)
            res.set_header("Retry-After", std::to_string(e.retry_after_seconds));
        send_error(res, http_status(e.kind), e.message);
    };

    post("/api/transcribe", api([=, this](const httplib::Request& req, httplib::Response& res, const std::string&) {
        if (upload_too_large(req, res))
            return;
        if (!req.is_multipart_form_data())
            return send_error(res, 400, "Send the recording as multipart form data with an `audio` file.");
        auto audio = form_field(req, "audio");
        if (!audio)
            return send_error(res, 400, "The form has no `audio` file.");
        if (auto problem = form_text_problem(req, {"language"}))
            return send_error(res, 400, *problem);
        auto language = form_field(req, "language").value_or("");
        language = text::lower(text::trim(language));
        if (!language.empty()
            && (language.size() != 2 || !std::isalpha(static_cast<unsigned char>(language[0]))
                || !std::isalpha(static_cast<unsigned char>(language[1]))))
            return send_error(res, 400, "`language` must be a two-letter code such as en or pt, or left out.");
        auto wav = parse_wav(*audio);
        if (!wav)
            return send_error(res, 400, wav.error());
        if (too_long(res, *wav))
            return;
        const auto start = std::chrono::steady_clock::now();
        auto text = m_parts.stt.transcribe(*wav, language);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (!text)
            return send_engine_error(res, text.error());
        res.set_header("x-stt-ms", std::to_string(ms.count()));
        send_json(res, json{{"text", text::valid_utf8(text::trim(*text))}});
    }));

    post("/api/clean", api([=, this](const httplib::Request& req, httplib::Response& res, const std::string& user) {
        if (json_too_large(req, res))
            return;
        auto body = json_object(req);
        if (!body)
            return send_error(res, 400, body.error());
        CleanRequest clean;
        auto transcript = string_field(*body, "transcript");
        if (!transcript)
            return send_error(res, 400, transcript.error());
        clean.transcript = *transcript;
        if (body->contains("vocabulary")) {
            const auto& v = (*body)["vocabulary"];
            if (!v.is_array())
                return send_error(res, 400, "`vocabulary` must be an array of strings.");
            if (v.size() > k_max_list_entries)
                return send_error(
                    res, 400, "`vocabulary` has more than " + std::to_string(k_max_list_entries) + " entries.");
            for (const auto& w : v) {
                if (!w.is_string())
                    return send_error(res, 400, "`vocabulary` must be an array of strings.");
                auto entry = w.get<std::string>();
                if (auto problem = text_problem("vocabulary", entry))
                    return send_error(res, 400, *problem);
                if (entry.size() > k_max_entry_bytes)
                    return send_error(
                        res, 400, "`vocabulary` entries are at most " + std::to_string(k_max_entry_bytes) + " bytes.");
                clean.vocabulary.push_back(std::move(entry));
            }
        }
        if (body->contains("replacements")) {
            const auto& v = (*body)["replacements"];
            const char* shape = "`replacements` must be an array of objects with string `from` and `to`.";
            if (!v.is_array())
                return send_error(res, 400, shape);
            if (v.size() > k_max_list_entries)
                return send_error(
                    res, 400, "`replacements` has more than " + std::to_string(k_max_list_entries) + " entries.");
            for (const auto& r : v) {
                if (!r.is_object() || !r.contains("from") || !r["from"].is_string()
                    || (r.contains("to") && !r["to"].is_string()))
                    return send_error(res, 400, shape);
                Replacement entry{r["from"].get<std::string>(), r.value("to", std::string())};
                for (const auto* part : {&entry.from, &entry.to})
                    if (auto problem = text_problem("replacements", *part))
                        return send_error(res, 400, *problem);
                if (entry.from.size() > k_max_entry_bytes || entry.to.size() > k_max_entry_bytes)
                    return send_error(res, 400,
                        "`replacements` entries are at most " + std::to_string(k_max_entry_bytes) + " bytes.");
                clean.replacements.push_back(std::move(entry));
            }
        }
        auto context = string_field(*body, "context", false);
        if (!context)
            return send_error(res, 400, context.error());
        clean.context = text::cut_utf8(*context, 200);
        if (body->contains("speechMs")) {
            const auto& s = (*body)["speechMs"];
            if (!s.is_number() || s.get<double>() < 0 || s.get<double>() > 1e9)
                return send_error(res, 400, "`speechMs` must be a number of milliseconds.");
            clean.speech_ms = static_cast<std::int64_t>(s.get<double>());
        }

        auto state = std::make_shared<StreamState>();
        state->stream = m_parts.cleaner.clean(clean);
        state->user = user;
        state->raw = clean.transcript;
        state->speech_ms = clean.speech_ms;
        // Wait for the first piece so a failing engine still gets a proper error status.
        auto first = state->stream->next();
        if (!first)
            return send_engine_error(res, first.error());
        if (!*first) {
            res.status = 200;
            res.set_content("", "text/plain; charset=utf-8");
            return;
        }
        state->first = std::move(**first);
        res.status = 200;
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_chunked_content_provider(
            "text/plain; charset=utf-8", [this, state](std::size_t, httplib::DataSink& sink) {
                if (!state->first_sent) {
                    state->first_sent = true;
                    state->text += state->first;
                    if (!sink.write(state->first.data(), state->first.size()))
                        return false;
                }
                for (;;) {
                    auto piece = state->stream->next();
                    if (!piece)
                        return false;  // drops the connection: the client sees the stream break
                    if (!*piece)
                        break;
                    state->text += **piece;
                    if (!sink.write((*piece)->data(), (*piece)->size()))
                        return false;
                }
                auto final_text = text::trim(state->text);
                if (!final_text.empty())
                    m_rounds.record_clean(state->user, state->raw, final_text, state->speech_ms);
                sink.done();
                return true;
            });
    }));

    post("/api/command", api([=, this](const httplib::Request& req, httplib::Response& res, const std::string&) {
        if (json_too_large(req, res))
            return;
        auto body = json_object(req);
        if (!body)
            return send_error(res, 400, body.error());
        auto transcript = string_field(*body, "transcript");
        if (!transcript)
            return send_error(res, 400, transcript.error());
        auto current = string_field(*body, "current");
        if (!current)
            return send_error(res, 400, current.error());
        if (transcript->size() > k_max_command_transcript_bytes)
            return send_error(res, 400,
                "`transcript` is too long for a command (at most " + std::to_string(k_max_command_transcript_bytes)
                    + " bytes).");
        auto result = m_parts.cleaner.command(*transcript, *current);
        if (!result)
            return send_engine_error(res, result.error());
        send_json(res, json{{"command", result->command}, {"result", text::valid_utf8(result->result)}});
    }));

    post("/api/round-audio",
        api([=, this](const httplib::Request& req, httplib::Response& res, const std::string& user) {
            if (upload_too_large(req, res))
                return;
            if (!req.is_multipart_form_data())
                return send_error(res, 400, "Send the round as multipart form data with an `audio` file.");
            auto audio = form_field(req, "audio");
            if (!audio)
                return send_error(res, 400, "The form has no `audio` file.");
            if (auto problem = form_text_problem(req, {"raw", "final", "language", "totalMs", "sttPath"}))
                return send_error(res, 400, *problem);
            auto wav = parse_wav(*audio);
            if (!wav)
                return send_error(res, 400, wav.error());
            if (too_long(res, *wav))
                return;
            RoundAudioUpload up;
            up.wav = std::move(*audio);
            up.raw = form_field(req, "raw").value_or("");
            auto final_text = form_field(req, "final");
            if (!final_text)
                return send_error(res, 400, "The form has no `final` text.");
            up.final_text = *final_text;
            up.language = text::cut_utf8(text::trim(form_field(req, "language").value_or("")), 16);
            auto total = text::trim(form_field(req, "totalMs").value_or("0"));
            auto [p, ec] = std::from_chars(total.data(), total.data() + total.size(), up.total_ms);
            if (ec != std::errc{} || p != total.data() + total.size() || up.total_ms < 0)
                return send_error(res, 400, "`totalMs` must be a whole number of milliseconds.");
            up.stt_path = form_field(req, "sttPath").value_or("");
            if (!up.stt_path.empty() && up.stt_path != "batch" && up.stt_path != "stream")
                return send_error(res, 400, "`sttPath` must be batch or stream.");
            auto stored = m_rounds.save_round_audio(user, std::move(up));
            if (!stored)
                return send_error(res, stored.error().status, stored.error().message);
            send_json(res, json{{"stored", *stored}});
        }));

    auto round_request = [=](const httplib::Request& req,
                             httplib::Response& res) -> std::optional<std::pair<std::int64_t, std::string>> {
        if (json_too_large(req, res))
            return std::nullopt;
        auto body = json_object(req);
        if (!body) {
            send_error(res, 400, body.error());
            return std::nullopt;
        }
        auto at = time_field(*body, "at");
        if (!at) {
            send_error(res, 400, at.error());
            return std::nullopt;
        }
        auto final_text = string_field(*body, "final");
        if (!final_text) {
            send_error(res, 400, final_text.error());
            return std::nullopt;
        }
        return std::pair{*at, *final_text};
    };

    post("/api/delete-round",
        api([=, this](const httplib::Request& req, httplib::Response& res, const std::string& user) {
            auto r = round_request(req, res);
            if (!r)
                return;
            auto done = m_rounds.delete_round(user, r->first, r->second);
            if (!done)
                return send_error(res, done.error().status, done.error().message);
            send_json(res, json{{"deleted", true}});
        }));

    post("/api/extract-audio",
        api([=, this](const httplib::Request& req, httplib::Response& res, const std::string& user) {
            auto r = round_request(req, res);
            if (!r)
                return;
            auto path = m_rounds.extract_audio(user, r->first, r->second);
            if (!path)
                return send_error(res, path.error().status, path.error().message);
            send_json(res, json{{"url", audio_base() + *path}});
        }));

    post("/api/correct-round",
        api([=, this](const httplib::Request& req, httplib::Response& res, const std::string& user) {
            auto r = round_request(req, res);
            if (!r)
                return;
            auto body = json_object(req);
            auto corrected = string_field(*body, "corrected");
            if (!corrected)
                return send_error(res, 400, corrected.error());
            auto stored = m_rounds.correct_round(user, r->first, r->second, *corrected);
            if (!stored)
                return send_error(res, stored.error().status, stored.error().message);
            send_json(res, json{{"stored", *stored}});
        }));

    post("/api/delete-my-data", api([this](const httplib::Request&, httplib::Response& res, const std::string& user) {
        auto counts = m_rounds.delete_my_data(user);
        if (!counts)
            return send_error(res, counts.error().status, counts.error().message);
        send_json(res, json{{"eventsDeleted", counts->events_deleted}, {"clipsDeleted", counts->clips_deleted}});
    }));

    http.Get(
        R"(/audio/([A-Za-z0-9_\-.]{1,512})/round\.wav)", [this](const httplib::Request& req, httplib::Response& res) {
            auto wav = m_rounds.audio_for_link(req.matches[1]);
            if (!wav)
                return send_error(res, wav.error().status, wav.error().message);
            res.status = 200;
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Disposition", "attachment; filename=\"round.wav\"");
            res.set_content(std::move(*wav), "audio/wav");
        });

    http.Get("/healthz", [](const httplib::Request&, httplib::Response& res) { send_json(res, json{{"ok", true}}); });

    http.Get("/config.js", [this](const httplib::Request&, httplib::Response& res) {
        // The pages talk to the origin that served them unless told otherwise.
        std::string body = "window.__VOXLET_CONFIG__ = {\"serviceBaseUrl\": ";
        body += m_settings.config.public_url.empty() ? "location.origin" : js_string(m_settings.config.public_url);
        if (!m_settings.config.supabase_url.empty())
            body += ", \"supabaseUrl\": " + js_string(m_settings.config.supabase_url);
        if (!m_settings.config.supabase_anon_key.empty())
            body += ", \"supabaseAnonKey\": " + js_string(m_settings.config.supabase_anon_key);
        body += "};\n";
        res.set_header("Cache-Control", "no-cache");
        res.set_content(body, "text/javascript; charset=utf-8");
    });

    http.Get(R"(/download/([^/]*))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto name = req.matches[1].str();
        std::optional<std::string> body;
        if (auto file = download_file(m_settings.config.download_dir, name))
            body = read_whole(*file);
        if (!body)
            return send_error(res, 404, "Not found.");
        res.status = 200;
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.set_header("Cache-Control", "no-cache");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(std::move(*body), "application/vnd.debian.binary-package");
    });

    http.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        const fs::path root = m_settings.config.console_dir;
        std::error_code exists_ec;
        // Without a landing page of its own the site opens the console.
        if (req.path == "/" && !fs::exists(root / "index.html", exists_ec)
            && fs::exists(root / "app" / "index.html", exists_ec)) {
            res.status = 302;
            res.set_header("Location", "/app/");
            res.set_content("", "text/plain");
            return;
        }
        bool is_dir = false;
        auto file = console_file(root, req.path, &is_dir);
        if (file && is_dir) {
            // "//app" would read as a link to the host "app": one leading slash only.
            auto path = req.path;
            path.erase(0, path.find_first_not_of('/'));
            // The query rides along: a browser's sign-in comes back to "/auth/desktop?code=…" and
            // "/app?code=…", and the page behind the slash needs that code.
            const auto query_at = req.target.find('?');
            const auto query = query_at == std::string::npos ? std::string() : req.target.substr(query_at);
            res.status = 301;
            res.set_header("Location", "/" + path + "/" + query);
            res.set_content("", "text/plain");
            return;
        }
        std::optional<std::string> body;
        if (file)
            body = read_whole(*file);
        if (!body) {
            std::error_code ec;
            if (!req.path.starts_with("/api/") && fs::is_regular_file(root / "404.html", ec)) {
                if (auto page = read_whole(root / "404.html")) {
                    res.status = 404;
                    res.set_content(std::move(*page), "text/html; charset=utf-8");
                    return;
                }
            }
            return send_error(res, 404, "Not found.");
        }
        const bool hashed = req.path.starts_with("/assets/");
        res.set_header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.status = 200;
        res.set_content(std::move(*body), content_type_for(*file));
    });
}

}  // namespace voxlet::service
