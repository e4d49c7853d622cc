// The real binary under hostile framing and load: requests framed in ways a
// proxy may read differently, trailers and uploads that would make it hold
// memory, more connections than it has file descriptors, and an upstream that
// never answers. Each case checks a bound or an answer, never a time.
#include "audio/wav.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

namespace voxlet::test {
namespace {

using nlohmann::json;

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// What arrives until the service closes the connection, `until` is seen, or the deadline passes.
struct Received {
    std::string bytes;
    bool closed = false;
};
Received receive(int fd, std::string_view until = {}, std::chrono::seconds patience = std::chrono::seconds(20))
{
    Received r;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (!until.empty() && r.bytes.find(until) != std::string::npos)
            return r;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return r;
        char buf[8192];
        auto n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            r.closed = true;
            return r;
        }
        r.bytes.append(buf, static_cast<std::size_t>(n));
    }
}

int count_answers(const std::string& bytes)
{
    int n = 0;
    for (auto at = bytes.find("HTTP/1."); at != std::string::npos; at = bytes.find("HTTP/1.", at + 1))
        ++n;
    return n;
}

// The service's largest resident size so far, in bytes.
std::size_t peak_rss(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

std::string chunk(std::string_view data)
{
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}

const std::string k_clean_body = R"({"transcript":"hello world"})";
const std::string k_health = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class Faults : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_service = ServiceProcess::start({}, {{"VOXLET_MAX_JSON_BYTES", "1048576"}}).release();
        ASSERT_NE(s_service, nullptr);
    }
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }
    static int port() { return s_service->port(); }
    static ServiceProcess* s_service;
};
ServiceProcess* Faults::s_service = nullptr;

// A Transfer-Encoding other than exactly "chunked" is answered 400 and the
// connection closed: the bytes after the head are never read as a request.
TEST_F(Faults, TransferEncodingOtherThanChunkedIsRefusedAndCloses)
{
    const std::string body = chunk(k_clean_body) + "0\r\n\r\n";
    struct Case {
        const char* name;
        std::string codings;  // the Transfer-Encoding lines
        bool accepted;
    };
    const Case cases[] = {
        {"identity", "Transfer-Encoding: identity\r\n", false},
        {"gzip", "Transfer-Encoding: gzip\r\n", false},
        {"chunked then identity", "Transfer-Encoding: chunked, identity\r\n", false},
        {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", false},
        {"xchunked", "Transfer-Encoding: xchunked\r\n", false},
        {"two headers", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", false},
        {"chunked", "Transfer-Encoding: chunked\r\n", true},
        {"chunked in capitals", "Transfer-Encoding: CHUNKED\r\n", true},
    };
    for (const auto& c : cases) {
        int fd = connect_from("127.0.0.1", port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd,
            "POST /api/clean HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + c.codings + "\r\n"
                + body + k_health));
        auto r = receive(fd, c.accepted ? "\"ok\"" : "");
        close(fd);
        if (c.accepted) {
            EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 200")) << c.name << ": " << r.bytes;
            EXPECT_NE(r.bytes.find("Hello world."), std::string::npos) << c.name;
            EXPECT_EQ(count_answers(r.bytes), 2) << c.name;
        } else {
            EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 400")) << c.name << ": " << r.bytes;
            EXPECT_EQ(count_answers(r.bytes), 1) << c.name << ": the body was read as a request";
            EXPECT_TRUE(r.closed) << c.name;
        }
    }
}

TEST_F(Faults, HttpOneOneNeedsExactlyOneHost)
{
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"no Host", "GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
        {"two Hosts", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: example.com\r\nConnection: close\r\n\r\n",
            400},
        {"one Host", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200},
        {"HTTP/1.0 without Host", "GET /healthz HTTP/1.0\r\n\r\n", 200},
        {"HTTP/1.0 with two Hosts", "GET /healthz HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        auto r = raw_exchange(port(), c.request);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body();
        if (c.status == 400) {
            EXPECT_NE(r.body().find("Host"), std::string::npos) << c.name;
        }
    }
}

// A client that asks to be told before it sends its body gets "100 Continue",
// or its refusal at once; an expectation the service does not know gets 417.
TEST_F(Faults, ExpectContinueIsAnswered)
{
    auto head = [](std::size_t length, std::string_view expect) {
        return "POST /api/clean HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
            + std::to_string(length) + "\r\nExpect: " + std::string(expect) + "\r\nConnection: close\r\n\r\n";
    };
    {
        int fd = connect_from("127.0.0.1", port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, head(k_clean_body.size(), "100-continue")));
        auto interim = receive(fd, "\r\n\r\n");
        EXPECT_EQ(interim.bytes, "HTTP/1.1 100 Continue\r\n\r\n");
        ASSERT_TRUE(send_all(fd, k_clean_body));
        auto final_answer = receive(fd);
        close(fd);
        EXPECT_TRUE(final_answer.bytes.starts_with("HTTP/1.1 200")) << final_answer.bytes;
        EXPECT_NE(final_answer.bytes.find("Hello world."), std::string::npos) << final_answer.bytes;
    }
    struct Case {
        const char* name;
        std::size_t length;
        const char* expect;
        const char* status;
    };
    const Case refused[] = {
        {"over the limit", 4u * 1024 * 1024, "100-continue", "HTTP/1.1 413"},
        {"unknown expectation", 10, "fancy", "HTTP/1.1 417"},
    };
    for (const auto& c : refused) {
        int fd = connect_from("127.0.0.1", port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, head(c.length, c.expect)));
        auto r = receive(fd);
        close(fd);
        EXPECT_TRUE(r.bytes.starts_with(c.status)) << c.name << ": " << r.bytes;
        EXPECT_EQ(r.bytes.find("100 Continue"), std::string::npos) << c.name;
        EXPECT_TRUE(r.closed) << c.name;
    }
}

// Trailers after a chunked body are held only up to the head's size: a flood
// of them is refused long before it costs memory, and a short one still works.
TEST_F(Faults, TrailersCountAgainstTheHeadLimit)
{
    const std::string head = "POST /api/clean HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    auto fine = raw_exchange(port(), head + chunk(k_clean_body) + "0\r\nX-Trailer: 1\r\n\r\n");
    EXPECT_EQ(fine.status, 200);
    EXPECT_EQ(fine.body(), "Hello world.");

    const auto peak_before = peak_rss(s_service->pid());
    int fd = connect_from("127.0.0.1", port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, head + chunk(k_clean_body) + "0\r\n"));
    const std::string lines = [] {
        std::string l;
        for (int i = 0; i < 1024; ++i)
            l += "X-Flood: " + std::string(54, 'a') + "\r\n";
        return l;
    }();
    std::size_t sent = 0;
    while (sent < 256u * 1024 * 1024) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 0) > 0)
            break;  // answered
        if (!send_all(fd, lines))
            break;
        sent += lines.size();
    }
    auto r = receive(fd);
    close(fd);
    EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 431")) << r.bytes.substr(0, 200);
    EXPECT_LT(sent, 16u * 1024 * 1024);
    EXPECT_LT(peak_rss(s_service->pid()), peak_before + 32u * 1024 * 1024);
    EXPECT_EQ(
        raw_exchange(port(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").status, 200);
}

// A command's or a clean-up's answer may be at most four times its text:
// past that the answer is 413 naming the rule, built or not.
TEST_F(Faults, AnswersOverTheirSizeRuleAre413)
{
    std::string current;
    for (int i = 0; i < 50000; ++i)
        current += "a ";
    const json command = {{"transcript", "replace a with " + std::string(1980, 'X')}, {"current", current}};
    const json blown = {{"transcript", current + current + current + current},
        {"replacements", json::array({json{{"from", "a"}, {"to", std::string(200, 'b')}}})}};
    for (const auto& [path, body] : {std::pair{"/api/command", command}, std::pair{"/api/clean", blown}}) {
        const auto peak_before = peak_rss(s_service->pid());
        auto r = raw_exchange(port(), json_post(path, body.dump()));
        EXPECT_EQ(r.status, 413) << path << ": " << r.body().substr(0, 200);
        EXPECT_NE(r.body().find("4 times the size"), std::string::npos) << r.body();
        // The answer was refused before it was built: nowhere near its 100 MB.
        EXPECT_LT(peak_rss(s_service->pid()), peak_before + 48u * 1024 * 1024) << path;
    }
    const json within = {{"transcript", "replace a with abc"}, {"current", "a b a"}};
    auto r = raw_exchange(port(), json_post("/api/command", within.dump()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body())["result"], "abc b abc");
}

// Uploads that never finish wait in temporary files, not in memory, and the
// bodies held in memory at once stay within their setting (503 past it).
TEST(ServiceMemory, UploadsWaitOnDiskAndBodyMemoryIsCapped)
{
    auto service = ServiceProcess::start({}, {{"VOXLET_MAX_BODY_MEMORY_BYTES", "2097152"}});
    ASSERT_TRUE(service);
    const int port = service->port();

    constexpr int k_uploads = 10;
    constexpr std::size_t k_sent = 16u * 1024 * 1024;
    const auto peak_before = peak_rss(service->pid());
    const std::string upload_head = "POST /api/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 25000000\r\n\r\n";
    const std::string block(1024 * 1024, 'u');
    std::vector<int> uploads;
    for (int i = 0; i < k_uploads; ++i) {
        int fd = connect_from("127.0.0.1", port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, upload_head));
        for (std::size_t sent = 0; sent < k_sent; sent += block.size())
            ASSERT_TRUE(send_all(fd, block));
        uploads.push_back(fd);
    }
    // 160 MB sent, most of it read by the service already (the socket buffers hold a few MB each).
    const auto peak_uploading = peak_rss(service->pid());
    EXPECT_LT(peak_uploading, peak_before + 48u * 1024 * 1024)
        << "peak RSS " << peak_before / 1024 << " kB -> " << peak_uploading / 1024 << " kB";

    // A whole upload past the in-memory size is read back from its file and handled as any
    // other: a 48 s recording no round claims is answered, not kept.
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    const std::vector<std::int16_t> silence(16000 * 48);
    const httplib::MultipartFormDataItems form = {
        {"audio", service::encode_wav(silence, 16000), "round.wav", "audio/wav"}, {"raw", "a", "", ""},
        {"final", "A.", "", ""}, {"language", "en", "", ""}, {"totalMs", "48000", "", ""},
        {"sttPath", "batch", "", ""}};
    ASSERT_GT(form[0].content.size(), 1024u * 1024);
    auto stored = c.Post("/api/round-audio", form);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 200) << stored->body;
    EXPECT_EQ(json::parse(stored->body, nullptr, false)["stored"], false) << stored->body;

    // Two unfinished 900 kB JSON bodies take most of the 2 MiB; a third is refused at once.
    auto json_head = [](std::size_t length) {
        return "POST /api/clean HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
            + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    };
    constexpr std::size_t k_json = 900'000;
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) {
        int fd = connect_from("127.0.0.1", port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, json_head(k_json) + "{\"transcript\":\""));
        held.push_back(fd);
    }
    // The two heads are taken before the third is read: each answer below waits for its own.
    auto health = raw_exchange(port, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(health.status, 200);
    auto refused = raw_exchange(port, json_head(k_json));
    EXPECT_EQ(refused.status, 503) << refused.body();
    EXPECT_EQ(refused.headers["retry-after"], "1");
    // Once a held body's request ends, its memory is free again.
    const std::string rest = std::string(k_json - 17, 'a') + "\"}";
    ASSERT_TRUE(send_all(held[0], rest));
    auto done = receive(held[0]);
    EXPECT_TRUE(done.bytes.starts_with("HTTP/1.1 200")) << done.bytes.substr(0, 200);
    auto next = raw_exchange(port, json_head(k_json) + "{\"transcript\":\"" + rest);
    EXPECT_EQ(next.status, 200) << next.body().substr(0, 200);

    for (int fd : uploads)
        close(fd);
    for (int fd : held)
        close(fd);
}

// With fewer file descriptors than connections allowed, the caps are lowered
// at start: past them clients get 503 at once, and /healthz keeps answering.
TEST(ServiceDescriptors, TheOpenFileLimitBoundsConnectionsNotTheLoop)
{
    constexpr int k_idle = 1100;
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < k_idle + 200)
        GTEST_SKIP() << "this test needs " << k_idle + 200 << " descriptors; the hard limit is " << own.rlim_max;
    rlimit raised = own;
    raised.rlim_cur = own.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

    auto service =
        ServiceProcess::start({}, {{"VOXLET_MAX_CLIENT_CONNECTIONS", "100000"}, {"VOXLET_HEAD_TIMEOUT_MS", "60000"}},
            std::chrono::seconds(30), rlim_t{1024});
    ASSERT_TRUE(service);
    EXPECT_NE(service->stderr_text().find("the open-file limit is 1024, so at most 464 connections"), std::string::npos)
        << service->stderr_text();

    std::vector<int> idle;
    for (int i = 0; i < k_idle; ++i) {
        int fd = connect_from("127.0.0.2", service->port());
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // Every connection past the cap is answered 503 and closed; the rest stay open.
    std::vector<pollfd> fds;
    for (int fd : idle)
        fds.push_back({fd, POLLIN, 0});
    int answered = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answered < k_idle - 464 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds.data(), fds.size(), 1000) <= 0)
            continue;
        for (auto& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP)))
                continue;
            auto r = receive(p.fd, {}, std::chrono::seconds(5));
            ++answered;
            refused += r.bytes.starts_with("HTTP/1.1 503") ? 1 : 0;
            close(p.fd);
            p.fd = -1;
        }
    }
    EXPECT_EQ(answered, k_idle - 464);
    EXPECT_EQ(refused, answered);
    // The full service still answers at once: 503 while full, 200 once connections end.
    auto full = raw_exchange(service->port(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(full.status, 503);
    for (auto& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    for (int attempt = 0; attempt < 200 && status != 200; ++attempt)
        status = raw_exchange(service->port(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                     .status;
    EXPECT_EQ(status, 200);
    setrlimit(RLIMIT_NOFILE, &own);
}

// The CPU time the process has used so far (user and system), in seconds.
double cpu_seconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
    if (f.size() < 13)
        return -1;
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The open-file limit under which the process can open exactly `room` more
// descriptors: the limit bounds descriptor numbers, and a new descriptor takes
// the lowest free number.
rlim_t limit_leaving_room(pid_t pid, int room)
{
    std::set<int> taken;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        taken.insert(std::stoi(e.path().filename().string()));
    int fd = 0;
    for (int free_found = 0;; ++fd)
        if (!taken.contains(fd) && ++free_found == room)
            break;
    return static_cast<rlim_t>(fd + 1);
}

std::size_t count_of(const std::string& text, std::string_view what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// When the descriptors run out although the caps allow more connections (the
// limit was lowered under the service, or something else holds them), accept()
// fails with EMFILE while the kernel keeps the new connections queued. The
// service then waits a moment before it accepts again instead of trying at once
// over and over: it stays idle while full, says so once, and serves the queued
// connections as soon as descriptors come back.
TEST(ServiceDescriptors, OutOfDescriptorsTheAcceptLoopBacksOffInsteadOfSpinning)
{
    auto service = ServiceProcess::start({}, {});
    ASSERT_TRUE(service);
    const auto health = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto health_and_close = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::vector<int> held;
    auto hold_one = [&] {
        held.push_back(connect_from("127.0.0.1", service->port()));
        ASSERT_GE(held.back(), 0);
        ASSERT_TRUE(send_all(held.back(), health));
        EXPECT_TRUE(receive(held.back(), "\r\n\r\n").bytes.starts_with("HTTP/1.1 200")) << held.size();
    };
    hold_one();

    // The service's descriptors are now all long-lived (no connection is
    // closing): room for exactly two more connections.
    const auto limit = limit_leaving_room(service->pid(), 2);
    const rlimit lowered{limit, limit};
    ASSERT_EQ(::prlimit(service->pid(), RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);
    hold_one();
    hold_one();
    // These complete their handshake in the kernel but cannot be accepted yet.
    constexpr int k_queued = 4;
    std::vector<int> queued;
    for (int i = 0; i < k_queued; ++i) {
        queued.push_back(connect_from("127.0.0.1", service->port()));
        ASSERT_GE(queued.back(), 0);
        ASSERT_TRUE(send_all(queued.back(), health_and_close));
    }
    const std::string full_line = "out of file descriptors";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (service->stderr_text().find(full_line) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(service->stderr_text().find(full_line), std::string::npos) << service->stderr_text();

    // A loop that retried at once would keep a core busy the whole time; one
    // that waits between its tries uses next to nothing. The bound holds on a
    // loaded machine too: a spinning loop still gets much more than this.
    // The window is the observation itself, not a wait for something to happen.
    const double before = cpu_seconds(service->pid());
    const auto window = std::chrono::seconds(2);
    std::this_thread::sleep_for(window);
    const double used = cpu_seconds(service->pid()) - before;
    EXPECT_LT(used, 0.25) << "CPU seconds over a " << window.count() << " s hold while out of descriptors";
    // Said once, not once per try.
    EXPECT_EQ(count_of(service->stderr_text(), full_line), 1u) << service->stderr_text();

    // Descriptors come back: every queued connection is served.
    for (int fd : held)
        close(fd);
    for (int i = 0; i < k_queued; ++i) {
        auto r = receive(queued[static_cast<std::size_t>(i)], "\r\n\r\n");
        EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 200")) << i << ": " << r.bytes.substr(0, 80);
        close(queued[static_cast<std::size_t>(i)]);
    }
    EXPECT_NE(service->stderr_text().find("accepting connections again"), std::string::npos) << service->stderr_text();
    EXPECT_EQ(raw_exchange(service->port(), health_and_close).status, 200);
}

// A chat upstream that does not answer until it is let go.
class HungUpstream {
public:
    HungUpstream()
    {
        m_server.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m_mutex);
            ++m_waiting;
            m_most = std::max(m_most, m_waiting);
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_released; });
            --m_waiting;
            res.set_content(
                json{{"choices", json::array({json{{"message", {{"content", R"({"command":false})"}}}}})}}.dump(),
                "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~HungUpstream()
    {
        release();
        m_server.stop();
        m_thread.join();
    }
    int port() const { return m_port; }
    bool wait_for_waiting(int n)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_waiting >= n; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int most_at_once()
    {
        std::lock_guard lock(m_mutex);
        return m_most;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    int m_most = 0;
    bool m_released = false;
};

// Requests for a hung upstream wait for their own threads; /healthz and the
// storage routes, served by the other workers, answer meanwhile.
TEST(ServiceUpstreams, AHungUpstreamHoldsOnlyItsOwnRequests)
{
    HungUpstream upstream;
    auto service = ServiceProcess::start({},
        {{"VOXLET_CLEAN_ENGINE", "openai"},
            {"VOXLET_LLM_URL", "http://127.0.0.1:" + std::to_string(upstream.port()) + "/v1"},
            {"VOXLET_LLM_API_KEY", "sk-test"}, {"VOXLET_THREADS", "4"}, {"VOXLET_UPSTREAM_CONCURRENCY", "2"},
            {"VOXLET_UPSTREAM_TIMEOUT_MS", "60000"}});
    ASSERT_TRUE(service);
    const int port = service->port();

    // More commands than the service has workers in all.
    constexpr int k_commands = 8;
    std::vector<int> commands;
    for (int i = 0; i < k_commands; ++i) {
        int fd = connect_from("127.0.0.1", port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, json_post("/api/command", R"({"transcript":"make it formal","current":"hey"})")));
        commands.push_back(fd);
    }
    ASSERT_TRUE(upstream.wait_for_waiting(2));

    EXPECT_EQ(raw_exchange(port, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").status, 200);
    for (const char* path : {"/api/extract-audio", "/api/delete-round"}) {
        auto r = raw_exchange(port, json_post(path, R"({"at":1700000000000,"final":"Not there."})"));
        EXPECT_EQ(r.status, 404) << path << ": " << r.body();
    }
    auto stored = raw_exchange(port, json_post("/api/round-audio", "{}"));
    EXPECT_NE(stored.status, 0) << "the round-audio route did not answer";

    upstream.release();
    for (int fd : commands) {
        auto r = receive(fd);
        EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 200")) << r.bytes.substr(0, 200);
        close(fd);
    }
    EXPECT_EQ(upstream.most_at_once(), 2);
}

}  // namespace
}  // namespace voxlet::test
