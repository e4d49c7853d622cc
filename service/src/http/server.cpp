#include "http/server.h"

#include "http/api_routes.h"
#include "http/deployment.h"
#include "http/guard.h"
#include "http/message.h"
#include "http/static_files.h"
#include "http/transcribe_stream.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace voxlet::service {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using http::Request;
using http::Response;

// How long one write may take before the client counts as gone.
constexpr auto k_write_timeout = std::chrono::seconds(30);
constexpr std::size_t k_form_fields_bytes = std::size_t{64} * 1024;
// After an answer that ends the connection, how long and how much of what the
// client still sends is read and dropped.
constexpr auto k_linger_time = std::chrono::seconds(2);
// Compared after a read has been counted, so the total may pass it by up to one drain buffer.
constexpr std::size_t k_linger_bytes = std::size_t{32} * 1024 * 1024;

// A connection's read buffer holds a request head, or a chunked body's
// trailers, and little more: a client that sends more before the parser sees
// the end of it is refused, so trailers count against the head limit too.
constexpr std::size_t k_read_buffer_bytes = 2 * k_max_head_bytes;
// Bodies up to this size are read into memory, which they take from the
// body-memory setting before they are read; larger ones go to a temporary file
// while they arrive, so an upload that is slow or never ends holds disk, not
// memory, and takes its memory only once it is complete.
constexpr std::size_t k_body_in_memory_bytes = std::size_t{1024} * 1024;
// After accept() failed for want of file descriptors, how long the service
// waits before it accepts again: the pending connections stay queued in the
// kernel meanwhile instead of waking the loop at once, over and over.
constexpr auto k_accept_backoff = std::chrono::milliseconds(100);

using Handler = std::function<Response(const Request&, const std::string& user)>;

// Where a handler runs: quick answers on the connection's own thread, anything
// that may block (disk, engines, storage) on a worker, and calls to upstream
// engines on threads of their own, so a hung upstream holds only its own routes.
enum class RunOn { Connection, Worker, Upstream };

struct Route {
    std::string method;
    std::string path;  // exact, or a prefix when it ends with '/'
    std::size_t body_limit;
    RunOn run_on;
    Handler handler;
    // A worker's route whose handler never blocks runs on the connection's
    // thread for bodies smaller than this: handing it over would cost more
    // than the work, and a small body bounds that work.
    std::size_t inline_below = 0;
    // For RunOn::Upstream: the upstream named when a request waited too long for its turn.
    const char* upstream = nullptr;
};

// The client sent something that is not HTTP (as opposed to leaving early).
bool is_parse_error(const beast::error_code& ec)
{
    // Beast's HTTP errors share one category, so any of them serves for the comparison. The header
    // and body limits belong to it too, which is why callers test for those before asking here.
    return ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()
        && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

class Connection;

class Server::Impl {
public:
    Impl(ServerParts parts, ServerSettings settings)
        : m_parts(parts),
          m_settings(std::move(settings)),
          m_api(http::ApiParts{parts.store, parts.stt, parts.cleaner, parts.links, parts.known_words},
              m_settings.config, m_settings.loopback_only),
          m_workers(static_cast<std::size_t>(m_settings.config.threads)),
          m_upstream_workers(static_cast<std::size_t>(m_settings.config.upstream_concurrency))
    {
        install_routes();
    }

    std::expected<int, std::string> bind(const std::string& host, int port);
    void run();
    void stop();

    // The route for a request, or null: GET falls back to the console's files.
    const Route* route_for(const std::string& method, const std::string& path) const
    {
        // A HEAD request finds the GET route, so HEAD /healthz runs the same handler, and answer()
        // leaves the body out.
        const std::string& m = method == "HEAD" ? std::string("GET") : method;
        for (const auto& r : m_routes) {
            if (r.method != m)
                continue;
            // The first match wins, so a prefix route placed early would hide longer paths after
            // it. The pointer stays valid because the table does not change after construction.
            if (r.path.ends_with('/') ? path.starts_with(r.path) : path == r.path)
                return &r;
        }
        return nullptr;
    }

    // The context holds references to the configuration and the authenticator, so it is built for
    // one check and not kept. The port is 0 until bind has succeeded.
    http::GuardContext guard_context() const
    {
        return {m_settings.config, m_parts.auth, m_settings.loopback_only, m_port.load()};
    }

    // Connection bookkeeping: a slot per open connection, refused past the caps.
    bool take_slot(const std::string& client);
    void release_slot(const std::string& client);
    void track(const std::shared_ptr<Connection>& c);

    // Memory for request bodies, all connections together, within its setting.
    bool take_body_memory(std::size_t bytes)
    {
        auto held = m_body_bytes.load();
        do {
            if (bytes
                > m_settings.config.max_body_memory_bytes - std::min(held, m_settings.config.max_body_memory_bytes))
                return false;
        } while (!m_body_bytes.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void give_body_memory(std::size_t bytes) { m_body_bytes -= bytes; }

    asio::thread_pool& pool_for(RunOn where) { return where == RunOn::Upstream ? m_upstream_workers : m_workers; }

    ServerParts m_parts;
    ServerSettings m_settings;
    http::ApiRoutes m_api;
    std::vector<Route> m_routes;
    asio::io_context m_io;
    tcp::acceptor m_acceptor{m_io};
    asio::thread_pool m_workers;
    asio::thread_pool m_upstream_workers;
    std::atomic<std::size_t> m_body_bytes = 0;
    std::atomic<int> m_port = 0;
    std::atomic<bool> m_stopping = false;
    http::StreamParts m_stream_parts{
        m_parts.stt, m_parts.store, m_parts.auth, m_settings.config, m_workers, m_io, m_stopping};

private:
    void install_routes();
    void accept();
    void accept_later();

    std::mutex m_mutex;
    int m_open = 0;
    std::map<std::string, int> m_per_client;
    std::vector<std::weak_ptr<Connection>> m_connections;
    asio::steady_timer m_accept_timer{m_io};
    bool m_out_of_files = false;  // said once per spell in the log
};

// One client connection: read a head within its deadline, check it, read the
// body within the route's limit and deadline, answer, and again while kept alive.
// Everything here runs on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server::Impl& server, tcp::socket socket, std::string client)
        : m_server(server),
          m_stream(std::move(socket)),
          m_client(std::move(client))
    { }
    ~Connection()
    {
        release_body();
        if (!m_handed_over)
            m_server.release_slot(m_client);
    }

    void start() { read_head(); }

    // Called on stop: a connection waiting for a request's head ends now; one
    // with a request in flight ends after its answer.
    void stop_if_idle()
    {
        if (m_handed_over)
            return;
        asio::post(m_stream.get_executor(), [self = shared_from_this()] {
            if (self->m_waiting_head)
                self->close();
        });
    }

private:
    void read_head()
    {
        // A connection that was busy when the stop came ends here instead of waiting for another
        // request.
        if (m_server.m_stopping)
            return close();
        // A parser reads one message, so each request gets a fresh one. m_buffer is kept, since it
        // may already hold bytes that follow the last request.
        m_head.emplace();
        m_head->header_limit(static_cast<std::uint32_t>(k_max_head_bytes));
        // The route decides the body's limit once the head is read.
        m_head->body_limit(boost::none);
        m_waiting_head = true;
        // This also bounds how long a kept-alive connection may sit idle between two requests.
        m_stream.expires_after(std::chrono::milliseconds(m_server.m_settings.config.head_timeout_ms));
        bhttp::async_read_header(m_stream, m_buffer, *m_head,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
    }

    void on_head(beast::error_code ec)
    {
        m_waiting_head = false;
        if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
            return answer_and_close(http::error_response(431, http::reason_for(431)));
        if (is_parse_error(ec))
            return answer_and_close(http::error_response(400, http::reason_for(400)));
        if (ec)
            return close();  // the client left, or its deadline passed

        const auto& head = m_head->get();
        m_request = Request{};
        m_request.version = head.version();
        m_request.method = std::string(head.method_string());
        std::string_view target = head.target();
        auto q = target.find('?');
        m_request.path = std::string(target.substr(0, q));
        if (q != std::string_view::npos)
            m_request.query = std::string(target.substr(q + 1));
        for (const auto& field : head)
            m_request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        m_keep_alive = head.keep_alive();
        m_head_only = m_request.method == "HEAD";
        const bool chunked = head.chunked();
        const std::size_t declared = chunked ? 0 : m_head->content_length().value_or(0);
        const bool has_body = chunked || declared > 0;
        if (m_request.path == http::k_transcribe_stream_path && beast::websocket::is_upgrade(head))
            return upgrade_to_stream();

        m_route = m_server.route_for(m_request.method, m_request.path);
        const std::size_t limit = m_route ? m_route->body_limit : m_server.m_settings.config.max_json_bytes;
        auto verdict = http::guard_request(m_server.guard_context(), m_request, limit);
        m_extra_headers = std::move(verdict.headers);
        if (verdict.refusal) {
            if (has_body)
                verdict.refusal->close = true;
            return answer(std::move(*verdict.refusal));
        }
        m_user = std::move(verdict.user);
        const bool page_read = m_request.method == "GET" || m_request.method == "HEAD";
        if (!m_route && (m_request.path.starts_with("/api/") || !page_read)) {
            auto r = http::error_response(404, "Not found.");
            r.close = has_body;
            return answer(std::move(r));
        }
        // Only HTTP/1.1 clients wait for "100 Continue"; HTTP/1.0 ones never ask.
        const auto expect = m_request.version >= 11 ? m_request.header("Expect") : std::string();
        if (!expect.empty() && !iequals(expect, "100-continue"))
            return answer_and_close(http::error_response(417, http::reason_for(417)));
        if (!has_body)
            return dispatch();

        // A body known to be small is read into memory, which is taken now; a
        // larger or chunked upload to a route that takes large ones is spooled.
        m_spooled = chunked ? limit > k_body_in_memory_bytes : declared > k_body_in_memory_bytes;
        if (!m_spooled) {
            const std::size_t bytes = chunked ? limit : declared;
            if (!m_server.take_body_memory(bytes))
                return answer_and_close(busy_with_bodies());
            m_body_lease = bytes;
        }
        if (!expect.empty()) {
            // The client waits for this before it sends the body; every refusal
            // above went out instead, at once.
            static constexpr std::string_view k_continue = "HTTP/1.1 100 Continue\r\n\r\n";
            m_stream.expires_after(k_write_timeout);
            return asio::async_write(m_stream, asio::buffer(k_continue.data(), k_continue.size()),
                [self = shared_from_this(), limit](beast::error_code ec, std::size_t) {
                    if (ec)
                        return self->close();
                    self->read_body(limit);
                });
        }
        read_body(limit);
    }

    void read_body(std::size_t limit)
    {
        m_stream.expires_after(std::chrono::milliseconds(m_server.m_settings.config.body_timeout_ms));
        if (!m_spooled) {
            m_body.emplace(std::move(*m_head));
            m_body->body_limit(limit);
            return bhttp::async_read(m_stream, m_buffer, *m_body,
                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
        }
        m_spool.emplace(std::move(*m_head));
        m_spool->body_limit(limit);
        beast::error_code ec;
        m_spool->get().body().reset(spool_file(), ec);
        if (ec || !m_spool->get().body().is_open()) {
            std::fprintf(stderr, "voxlet-service: cannot make a temporary file for an upload: %s\n",
                ec ? ec.message().c_str() : std::strerror(errno));
            return answer_and_close(http::error_response(503, "The service cannot take uploads right now."));
        }
        bhttp::async_read(m_stream, m_buffer, *m_spool,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
    }

    // An upload's temporary file, already unlinked, so it goes away with its
    // descriptor however the connection ends.
    static beast::file spool_file()
    {
        beast::file file;
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec);
        std::string path = (ec ? std::string("/tmp") : dir.string()) + "/voxlet-upload-XXXXXX";
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return file;
        ::unlink(path.c_str());
        file.native_handle(fd);
        return file;
    }

    static Response busy_with_bodies()
    {
        auto r = http::error_response(503, "The service is busy with other requests' bodies; try again shortly.");
        r.set_header("Retry-After", "1");
        return r;
    }

    // A take sent while it is spoken: checked like any request but for its
    // token, which comes in its first message; then the socket and this
    // connection's place under the caps belong to the stream.
    void upgrade_to_stream()
    {
        if (!m_server.m_settings.config.stream_transcription)
            return answer_and_close(http::error_response(404, "Not found."));
        auto verdict = http::guard_request(m_server.guard_context(), m_request, 0, http::TokenCheck::Deferred);
        m_extra_headers = std::move(verdict.headers);
        if (verdict.refusal)
            return answer_and_close(std::move(*verdict.refusal));
        m_handed_over = true;
        auto slot = std::shared_ptr<void>(
            nullptr, [&server = m_server, client = m_client](void*) { server.release_slot(client); });
        http::accept_transcribe_stream(
            m_server.m_stream_parts, std::move(m_stream), m_head->release(), std::move(slot));
    }

    void on_body(beast::error_code ec)
    {
        if (ec == bhttp::error::body_limit) {
            const std::size_t limit = m_route ? m_route->body_limit : 0;
            return answer_and_close(http::error_response(
                413, "The request body is too large (at most " + std::to_string(limit) + " bytes)."));
        }
        if (ec == bhttp::error::buffer_overflow)
            return answer_and_close(http::error_response(431, "The request's trailers are too large."));
        if (is_parse_error(ec))
            return answer_and_close(http::error_response(400, http::reason_for(400)));
        if (ec)
            return close();
        if (m_body) {
            m_request.body = std::move(m_body->get().body());
            m_body.reset();
            // A chunked body took its route's limit; it needs only its size.
            if (m_body_lease > m_request.body.size()) {
                m_server.give_body_memory(m_body_lease - m_request.body.size());
                m_body_lease = m_request.body.size();
            }
        } else if (auto body = read_spool(); body) {
            m_request.body = std::move(*body);
        } else {
            return answer_and_close(std::move(body.error()));
        }
        dispatch();
    }

    // The spooled upload, into memory now that it is whole and memory is free for it.
    std::expected<std::string, Response> read_spool()
    {
        auto& file = m_spool->get().body().file();
        beast::error_code ec;
        const auto size = static_cast<std::size_t>(file.size(ec));
        if (ec)
            return std::unexpected(http::error_response(500, http::reason_for(500)));
        if (!m_server.take_body_memory(size))
            return std::unexpected(busy_with_bodies());
        m_body_lease = size;
        std::string body(size, '\0');
        std::size_t done = 0;
        while (done < size) {
            const auto n = ::pread(file.native_handle(), body.data() + done, size - done, static_cast<off_t>(done));
            if (n <= 0)
                return std::unexpected(http::error_response(500, http::reason_for(500)));
            done += static_cast<std::size_t>(n);
        }
        m_spool.reset();
        return body;
    }

    // The body's memory goes back once its handler is done with it.
    void release_body()
    {
        std::string().swap(m_request.body);
        m_spool.reset();
        if (m_body_lease > 0)
            m_server.give_body_memory(m_body_lease);
        m_body_lease = 0;
    }

    static bool iequals(std::string_view a, std::string_view b)
    {
        return std::ranges::equal(
            a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
    }

    // Runs the route's handler where it belongs and answers when it is done.
    void dispatch()
    {
        if (!m_route)
            return on_worker(RunOn::Worker, [this] {
                if (auto link = m_server.m_api.audio_link(m_request))
                    return std::move(*link);
                return http::static_file(m_server.m_settings.config, m_request);
            });
        if (m_route->run_on == RunOn::Connection || m_request.body.size() < m_route->inline_below)
            return answer(run_handler(m_route->handler));
        if (m_route->run_on == RunOn::Upstream)
            return on_worker(RunOn::Upstream, [this, queued = std::chrono::steady_clock::now()] {
                // A request that waited its upstream's whole time-out for a turn
                // would find its client gone; it is answered instead of sent.
                const auto waited = std::chrono::steady_clock::now() - queued;
                if (waited > std::chrono::milliseconds(m_server.m_settings.config.upstream_timeout_ms)) {
                    auto r = http::error_response(503,
                        std::string("Too many requests are waiting for the ") + m_route->upstream
                            + "; try again shortly.");
                    r.set_header("Retry-After", "5");
                    return r;
                }
                return run_handler(m_route->handler);
            });
        on_worker(RunOn::Worker, [this] { return run_handler(m_route->handler); });
    }

    // An exception must not leave this function, as it would escape into the I/O or worker thread
    // running it. The details go to stderr and the client gets only the generic 500.
    Response run_handler(const Handler& handler)
    {
        try {
            return handler(m_request, m_user);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "voxlet-service: %s %s failed: %s\n", m_request.method.c_str(), m_request.path.c_str(),
                e.what());
        } catch (...) {
            std::fprintf(stderr, "voxlet-service: %s %s failed\n", m_request.method.c_str(), m_request.path.c_str());
        }
        return http::error_response(500, http::reason_for(500));
    }

    // Work that may block goes to its pool; the answer comes back to this
    // connection's strand. The guard keeps the I/O threads running meanwhile.
    template <typename Work> void on_worker(RunOn where, Work work)
    {
        m_stream.expires_never();
        m_pool = where;
        auto guard = asio::make_work_guard(m_server.m_io);
        asio::post(m_server.pool_for(where), [self = shared_from_this(), work = std::move(work), guard]() mutable {
            Response r = work();
            if (r.last_piece)
                return self->answer_when_complete(std::move(r));
            asio::post(self->m_stream.get_executor(),
                [self, r = std::move(r), guard]() mutable { self->answer(std::move(r)); });
        });
    }

    // An answer whose last piece comes later goes out once it has come; the
    // guard keeps the I/O threads running meanwhile.
    void answer_when_complete(Response r)
    {
        auto later = std::move(r.last_piece);
        r.last_piece = nullptr;
        auto held = std::make_shared<Response>(std::move(r));
        later([self = shared_from_this(), held, guard = asio::make_work_guard(m_server.m_io)](
                  std::optional<std::string> piece) mutable {
            if (piece)
                held->pieces.push_back(std::move(*piece));
            asio::post(
                self->m_stream.get_executor(), [self, held, guard]() mutable { self->answer(std::move(*held)); });
        });
    }

    void answer_and_close(Response r)
    {
        r.close = true;
        answer(std::move(r));
    }

    void answer(Response r)
    {
        if (r.last_piece)
            return answer_when_complete(std::move(r));
        release_body();
        if (r.close || m_server.m_stopping)
            m_keep_alive = false;
        auto message = std::make_shared<bhttp::response<bhttp::string_body>>();
        message->version(11);
        message->result(static_cast<unsigned>(r.status));
        for (auto& [k, v] : m_extra_headers)
            message->set(k, v);
        for (auto& [k, v] : r.headers)
            message->set(k, v);
        message->keep_alive(m_keep_alive);
        if (r.stream) {
            message->chunked(true);
            message->body() = std::move(r.body);
            return start_stream(std::move(message), std::move(r.stream));
        }
        if (!r.pieces.empty() && !m_head_only) {
            message->chunked(true);
            return write_pieces(*message, std::move(r));
        }
        for (auto& p : r.pieces)
            r.body += p;
        const auto size = r.body.size();
        if (m_head_only) {
            message->content_length(size);
        } else {
            message->body() = std::move(r.body);
            message->prepare_payload();
        }
        m_stream.expires_after(k_write_timeout);
        auto serializer = std::make_shared<bhttp::response_serializer<bhttp::string_body>>(*message);
        if (m_head_only)
            serializer->split(true);
        auto done = [self = shared_from_this(), message, serializer](
                        beast::error_code ec, std::size_t) { self->after_answer(ec); };
        if (m_head_only)
            bhttp::async_write_header(m_stream, *serializer, std::move(done));
        else
            bhttp::async_write(m_stream, *serializer, std::move(done));
    }

    // Plain, pieced and streamed answers all finish here once their last write is done. After a
    // failed write there is nothing left to protect, so the socket closes without lingering.
    void after_answer(beast::error_code ec)
    {
        if (ec)
            return close();
        if (!m_keep_alive)
            return linger();
        read_head();
    }

    // Closing with unread request bytes would reset the connection and could
    // destroy the answer before the client reads it, so what the client still
    // sends is read and dropped, briefly and never kept.
    void linger()
    {
        // The client sees the end of the answer while this side can still receive.
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Set once and not renewed by drain(), so the two seconds cover all the reads together,
        // however slowly the client sends.
        m_stream.expires_after(k_linger_time);
        drain();
    }

    void drain()
    {
        m_stream.async_read_some(
            asio::buffer(m_drain), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                // Each read overwrites the same 16 KiB buffer and only the count grows. The
                // client's end of stream, the deadline and other failures all arrive as ec and end
                // the loop.
                self->m_drained += n;
                if (ec || self->m_drained > k_linger_bytes)
                    return self->close();
                self->drain();
            });
    }

    // A chunked answer whose pieces are all known: head, pieces and the last
    // chunk in one write, so the client still sees them as separate chunks.
    void write_pieces(const bhttp::response<bhttp::string_body>& message, Response r)
    {
        // Owns everything the write points at. The buffers are bare pointers into the strings, so
        // this must stay put and outlive the write, which the callback's shared pointer sees to.
        struct Out {
            std::string head;
            std::vector<std::string> pieces;
            std::vector<std::string> sizes;
            std::vector<asio::const_buffer> buffers;
        };
        auto out = std::make_shared<Out>();
        std::ostringstream head;
        // Streaming the base writes the status line, the fields and the blank line after them, so
        // no separator is added before the first chunk.
        head << message.base();
        out->head = std::move(head).str();
        out->pieces.reserve(r.pieces.size() + 1);
        out->pieces.push_back(std::move(r.body));
        for (auto& p : r.pieces)
            out->pieces.push_back(std::move(p));
        // An empty piece would be written with size 0, which in chunked coding ends the body and
        // would cut off the pieces after it.
        std::erase_if(out->pieces, [](const std::string& p) { return p.empty(); });
        static constexpr std::string_view crlf = "\r\n";
        static constexpr std::string_view last = "0\r\n\r\n";
        out->sizes.reserve(out->pieces.size());
        // Three buffers per piece (size line, data, line end) plus the head and the last chunk:
        // two pieces make eight.
        out->buffers.reserve(out->pieces.size() * 3 + 2);
        out->buffers.emplace_back(asio::buffer(out->head));
        for (const auto& p : out->pieces) {
            char hex[24];
            // Chunk sizes are hexadecimal, so 26 bytes give "1a". A 64-bit size needs at most 16
            // digits, and with the line end and the null that is 19 of the 24 characters.
            const int n = std::snprintf(hex, sizeof hex, "%zx\r\n", p.size());
            out->sizes.emplace_back(hex, static_cast<std::size_t>(n));
        }
        // A separate loop, run once the size lines are complete: a short string keeps its
        // characters inside itself, so moving it in a growing vector would leave a buffer pointing
        // at the old place.
        for (std::size_t k = 0; k < out->pieces.size(); ++k) {
            out->buffers.emplace_back(asio::buffer(out->sizes[k]));
            out->buffers.emplace_back(asio::buffer(out->pieces[k]));
            out->buffers.emplace_back(asio::buffer(crlf.data(), crlf.size()));
        }
        // A chunk of size zero and an empty trailer mark the end of the body.
        out->buffers.emplace_back(asio::buffer(last.data(), last.size()));
        m_stream.expires_after(k_write_timeout);
        asio::async_write(m_stream, out->buffers,
            [self = shared_from_this(), out](beast::error_code ec, std::size_t) { self->after_answer(ec); });
    }

    // A chunked answer: its head and first piece, then each piece as the source
    // gives it, pulled on a worker because the source may wait on an upstream.
    void start_stream(std::shared_ptr<bhttp::response<bhttp::string_body>> message, http::PieceSource source)
    {
        // The first piece is taken out of the message because only the head is written from it;
        // the piece follows as a chunk of its own.
        auto first = std::make_shared<std::string>(std::move(message->body()));
        message->body().clear();
        auto serializer = std::make_shared<bhttp::response_serializer<bhttp::string_body>>(*message);
        m_stream.expires_after(k_write_timeout);
        bhttp::async_write_header(m_stream, *serializer,
            [self = shared_from_this(), message, serializer, first, source = std::move(source)](
                beast::error_code ec, std::size_t) mutable {
                if (ec)
                    return self->close();
                self->write_piece(std::move(first), std::move(source));
            });
    }

    void write_piece(std::shared_ptr<std::string> piece, http::PieceSource source)
    {
        // An empty chunk would end the body, so an empty piece is skipped and the next one asked
        // for.
        if (piece->empty())
            return pull_piece(std::move(source));
        m_stream.expires_after(k_write_timeout);
        // make_chunk adds the size line and line end but does not copy the piece, so the callback
        // holds it. The deadline is per piece, so a long stream may last far beyond it.
        asio::async_write(m_stream, bhttp::make_chunk(asio::buffer(*piece)),
            [self = shared_from_this(), piece, source = std::move(source)](beast::error_code ec, std::size_t) mutable {
                if (ec)
                    return self->close();
                self->pull_piece(std::move(source));
            });
    }

    void pull_piece(http::PieceSource source)
    {
        m_stream.expires_never();
        auto guard = asio::make_work_guard(m_server.m_io);
        // The pieces come from where the handler ran: an upstream's stream waits on its upstream.
        asio::post(m_server.pool_for(m_pool), [self = shared_from_this(), source = std::move(source), guard]() mutable {
            std::expected<std::optional<std::string>, http::StreamBroken> next = std::unexpected(http::StreamBroken{});
            try {
                next = source();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "voxlet-service: stream failed: %s\n", e.what());
            }
            asio::post(self->m_stream.get_executor(),
                [self, next = std::move(next), source = std::move(source), guard]() mutable {
                    if (!next)
                        return self->close();  // the client sees the stream break
                    if (*next)
                        return self->write_piece(std::make_shared<std::string>(std::move(**next)), std::move(source));
                    self->end_stream();
                });
        });
    }

    // Reached only when the source has ended properly. The last chunk completes the body, so the
    // connection can be kept for another request.
    void end_stream()
    {
        m_stream.expires_after(k_write_timeout);
        asio::async_write(m_stream, bhttp::make_chunk_last(),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->after_answer(ec); });
    }

    // Errors are ignored because the client may already be gone. Closing also cancels a pending
    // operation, whose callback then gets an error.
    void close()
    {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.close();
    }

    Server::Impl& m_server;
    beast::tcp_stream m_stream;
    std::string m_client;
    beast::flat_buffer m_buffer{k_read_buffer_bytes};
    std::optional<bhttp::request_parser<bhttp::empty_body>> m_head;
    std::optional<bhttp::request_parser<bhttp::string_body>> m_body;
    std::optional<bhttp::request_parser<bhttp::file_body>> m_spool;
    bool m_spooled = false;
    std::size_t m_body_lease = 0;  // bytes of the body memory this request holds
    RunOn m_pool = RunOn::Worker;
    Request m_request;
    std::string m_user;
    http::Headers m_extra_headers;
    const Route* m_route = nullptr;
    bool m_keep_alive = false;
    bool m_head_only = false;
    bool m_waiting_head = false;
    // Set once the socket belongs to a transcription stream.
    std::atomic<bool> m_handed_over = false;
    std::array<char, std::size_t{16} * 1024> m_drain{};
    std::size_t m_drained = 0;
};

void Server::Impl::install_routes()
{
    const auto& config = m_settings.config;
    // A round's recording is kept, so it may be no larger than a kept clip plus
    // its form's few text fields.
    const std::size_t round_audio_limit = std::min(config.max_upload_bytes, k_max_clip_bytes + k_form_fields_bytes);
    auto api = [this](Response (http::ApiRoutes::*route)(const Request&, const std::string&)) {
        return [this, route](const Request& r, const std::string& user) { return (m_api.*route)(r, user); };
    };
    using A = http::ApiRoutes;
    const auto speech = config.stt_engine == "openai" ? RunOn::Upstream : RunOn::Worker;
    const auto cleaning = config.clean_engine == "openai" ? RunOn::Upstream : RunOn::Worker;
    m_routes = {
        {"POST", "/api/transcribe", config.max_upload_bytes, speech, api(&A::transcribe), 0, "speech-to-text service"},
        {"POST", "/api/clean", config.max_json_bytes, cleaning, api(&A::clean), 0, "clean-up service"},
        {"POST", "/api/store-round", config.max_json_bytes, RunOn::Worker, api(&A::store_round)},
        {"GET", "/api/rounds", 0, RunOn::Worker, api(&A::rounds)},
        {"GET", "/api/style", 0, RunOn::Connection, api(&A::style)},
        {"POST", "/api/command", config.max_json_bytes, cleaning, api(&A::command), 0, "command service"},
        {"POST", "/api/round-audio", round_audio_limit, RunOn::Worker, api(&A::round_audio)},
        {"POST", "/api/delete-round", config.max_json_bytes, RunOn::Worker, api(&A::delete_round)},
        {"POST", "/api/extract-audio", config.max_json_bytes, RunOn::Worker, api(&A::extract_audio)},
        {"POST", "/api/correct-round", config.max_json_bytes, RunOn::Worker, api(&A::correct_round)},
        {"POST", "/api/delete-my-data", config.max_json_bytes, RunOn::Worker, api(&A::delete_my_data)},
        {"POST", "/api/known-words", k_known_words_body_bytes, RunOn::Worker, api(&A::known_words)},
        {"GET", "/api/deployment", 0, RunOn::Connection,
            [this](const Request&, const std::string&) {
                return http::json_response(http::deployment_description(m_settings.config, m_parts.auth.enabled()));
            }},
        {"GET", "/healthz", 0, RunOn::Connection,
            [](const Request&, const std::string&) {
                return http::json_response(nlohmann::json{{"ok", true}});
            }},
        {"GET", "/config.js", 0, RunOn::Connection,
            [this](const Request&, const std::string&) { return http::config_js(m_settings.config); }},
    };
}

std::expected<int, std::string> Server::Impl::bind(const std::string& host, int port)
{
    beast::error_code ec;
    tcp::resolver resolver(m_io);
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    const std::string where = host + ":" + std::to_string(port);
    if (ec || found.empty())
        return std::unexpected("cannot listen on " + where + ": " + ec.message());
    // Only the first address found is used, so a name with both an IPv4 and an IPv6 address is
    // served on just one.
    const tcp::endpoint endpoint = *found.begin();
    // Each step runs only if the ones before it succeeded, so ec still holds the first failure
    // when it is checked below.
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return std::unexpected("cannot listen on " + where + " (is another copy already running?)");
    // Read back from the socket because port 0 lets the system choose. The guard and the API need
    // the real number, and the caller gets it too.
    m_port = m_acceptor.local_endpoint().port();
    m_api.set_port(m_port);
    return m_port.load();
}

// Checking and counting happen under one lock, so two accepts cannot both take the last slot.
bool Server::Impl::take_slot(const std::string& client)
{
    std::lock_guard lock(m_mutex);
    auto& mine = m_per_client[client];
    if (m_open >= m_settings.config.max_connections || mine >= m_settings.config.max_client_connections) {
        // Looking the client up created its entry; one still at zero is removed so that refused
        // clients do not make the map grow.
        if (mine == 0)
            m_per_client.erase(client);
        return false;
    }
    ++m_open;
    ++mine;
    return true;
}

void Server::Impl::release_slot(const std::string& client)
{
    std::lock_guard lock(m_mutex);
    --m_open;
    // The client's entry goes with its last connection, so the map holds only clients that are
    // connected.
    if (--m_per_client[client] <= 0)
        m_per_client.erase(client);
}

// The list holds weak pointers so that it keeps no connection alive. Expired ones are dropped on
// each call, which stops it growing over the service's lifetime.
void Server::Impl::track(const std::shared_ptr<Connection>& c)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_connections, [](const auto& w) { return w.expired(); });
    m_connections.push_back(c);
}

namespace {

// Past a cap the connection is told so at once and closed: writing this short
// answer into a fresh socket's empty buffer does not block.
void refuse_connection(tcp::socket& socket)
{
    static const std::string answer = [] {
        const std::string body = R"({"error":"Too many connections; try again shortly."})";
        return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: 1\r\n"
               "Connection: close\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    beast::error_code ec;
    // This runs inside the accept callback, so the read below must return at once when the client
    // has sent nothing instead of holding up new connections.
    socket.non_blocking(true, ec);
    asio::write(socket, asio::buffer(answer), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Whatever the client already sent is read so closing does not reset the answer away.
    char sink[4096];
    socket.read_some(asio::buffer(sink), ec);
    socket.close(ec);
}

}  // namespace

void Server::Impl::accept()
{
    m_acceptor.async_accept(asio::make_strand(m_io), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system
            || ec == asio::error::no_buffer_space || ec == asio::error::no_memory)
            return accept_later();
        if (m_out_of_files) {
            m_out_of_files = false;
            std::fprintf(stderr, "voxlet-service: accepting connections again\n");
        }
        if (!ec) {
            beast::error_code addr_ec;
            auto remote = socket.remote_endpoint(addr_ec);
            auto client = addr_ec ? std::string("?") : remote.address().to_string();
            socket.set_option(tcp::no_delay(true), addr_ec);
            if (!take_slot(client)) {
                refuse_connection(socket);
            } else {
                auto connection = std::make_shared<Connection>(*this, std::move(socket), std::move(client));
                track(connection);
                connection->start();
            }
        }
        accept();
    });
}

// Out of descriptors: accepting at once would fail again at once, so the loop
// waits a moment while connections end and give theirs back.
void Server::Impl::accept_later()
{
    if (!m_out_of_files) {
        m_out_of_files = true;
        std::fprintf(stderr,
            "voxlet-service: out of file descriptors; new connections wait (lower VOXLET_MAX_CONNECTIONS or raise "
            "the open-file limit)\n");
    }
    m_accept_timer.expires_after(k_accept_backoff);
    m_accept_timer.async_wait([this](beast::error_code ec) {
        if (!ec && !m_stopping)
            accept();
    });
}

void Server::Impl::run()
{
    if (!m_stopping)
        accept();
    // Two threads read and write sockets; they never wait on engines or storage.
    const unsigned io_threads = 2;
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < io_threads; ++i)
        threads.emplace_back([this] { m_io.run(); });
    m_io.run();
    for (auto& t : threads)
        t.join();
    m_workers.join();
    m_upstream_workers.join();
}

void Server::Impl::stop()
{
    m_stopping = true;
    asio::post(m_io, [this] {
        beast::error_code ec;
        m_acceptor.close(ec);
        m_accept_timer.cancel();
        std::vector<std::weak_ptr<Connection>> connections;
        {
            std::lock_guard lock(m_mutex);
            connections = m_connections;
        }
        for (auto& w : connections)
            if (auto c = w.lock())
                c->stop_if_idle();
    });
}

Server::Server(ServerParts parts, ServerSettings settings) : m_impl(std::make_unique<Impl>(parts, std::move(settings)))
{ }

// Defined here, where Impl is a complete type, as deleting it requires.
Server::~Server() = default;

std::expected<int, std::string> Server::bind(const std::string& host, int port) { return m_impl->bind(host, port); }

void Server::run() { m_impl->run(); }

void Server::stop() { m_impl->stop(); }

}  // namespace voxlet::service
