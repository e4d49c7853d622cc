// Starts the real voxlet-service binary on 127.0.0.1 for a test and stops it
// afterwards, whatever happens in between.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::test {

// Runs a service binary as a child process and talks to it over loopback with plain sockets, so
// tests can see how its bytes arrive. ServiceProcess::start forks the child, waits for the line
// with its address on stdout and keeps the port, which a test then hands to raw_exchange or
// connect_from; json_post builds request text to send. Each child has its own directory for its
// stderr and, unless the caller says otherwise, its home and data. The destructor ends the child
// before it removes that directory.
inline std::filesystem::path make_temp_dir(const std::string& tag)
{
    static std::mt19937_64 rng(std::random_device{}());
    // The process id keeps test programs running side by side apart, and the random number keeps
    // calls within one apart.
    auto dir = std::filesystem::temp_directory_path()
        / ("voxlet-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000));
    std::filesystem::create_directories(dir);
    return dir;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A port on 127.0.0.1 that refuses every connection: bound, never listened on, and held for the
// rest of the test process, so no other program can take it meanwhile (a fixed "unused" port
// such as 9 may well be in use on some machine).
inline int refused_port()
{
    // Initialised on the first call only, so a process holds one such socket and later calls
    // answer the same port.
    static const int port = [] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in addr is still 0, which asks the kernel for a free one; getsockname() then
        // tells which. A failure here answers 0.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return 0;
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        return static_cast<int>(ntohs(addr.sin_port));  // the socket stays open on purpose
    }();
    return port;
}

// m_pid is above 0 while there is a child to reap and -1 once it has been reaped, so the
// destructor does not signal a process id that the system may have given away again.
class ServiceProcess {
public:
    // Answers nothing when the service did not come up within the time-out; the
    // reason is in `last_error()`.
    // `open_files`, when set, is the service's open-file limit (soft and hard) from its start.
    static std::unique_ptr<ServiceProcess> start(std::vector<std::string> args, std::map<std::string, std::string> env,
        std::chrono::milliseconds timeout = std::chrono::seconds(30), std::optional<rlim_t> open_files = std::nullopt)
    {
        // From here each early return runs the destructor, which ends a child that was started and
        // removes the directory.
        auto p = std::unique_ptr<ServiceProcess>(new ServiceProcess);
        p->m_dir = make_temp_dir("service");
        // emplace() keeps a value the caller passed. The child sees this map and nothing of the
        // test's own environment.
        env.emplace("HOME", p->m_dir.string());
        env.emplace("PATH", "/usr/bin:/bin");
        std::vector<std::string> env_strings;
        for (auto& [k, v] : env)
            env_strings.push_back(k + "=" + v);
        args.insert(args.begin(), VOXLET_SERVICE_BINARY);
        // Port 0 lets the system choose, so tests can run in parallel; the port is read from
        // stdout below. Only "--listen" as an argument of its own counts as given.
        if (std::find(args.begin(), args.end(), std::string("--listen")) == args.end()) {
            args.push_back("--listen");
            args.push_back("127.0.0.1:0");
        }
        if (std::find(args.begin(), args.end(), std::string("--data-dir")) == args.end()) {
            args.push_back("--data-dir");
            args.push_back((p->m_dir / "data").string());
        }
        // These point into args and env_strings, which must stay unchanged until execve(). They
        // are built before fork() because allocating in the child could hang on a lock another
        // thread held at that moment.
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_strings)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2];
        // Close-on-exec keeps both ends out of other children; the copy dup2() makes as descriptor
        // 1 does not carry the flag, so the service keeps that one.
        if (pipe2(out, O_CLOEXEC) != 0)
            return nullptr;
        p->m_stderr_path = p->m_dir / "stderr.txt";
        const pid_t parent = getpid();
        p->m_pid = fork();
        if (p->m_pid == 0) {
            // The service dies with the test process, even when that one crashes.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Had the parent died before prctl(), no signal would come, and the changed parent id
            // shows it. The signal follows the thread that forked, so call start() from one that
            // outlives the service.
            if (getppid() != parent)
                _exit(127);
            dup2(out[1], 1);
            int err = open(p->m_stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err >= 0)
                dup2(err, 2);
            if (open_files) {
                const rlimit limit{*open_files, *open_files};
                if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    _exit(126);
            }
            execve(argv[0], argv.data(), envp.data());
            // Reached only when execve() failed; _exit() skips the exit handlers and buffers
            // copied from the test process.
            _exit(127);
        }
        // With this copy open, read() below would never report end of file after the service
        // exits.
        close(out[1]);
        if (p->m_pid < 0) {
            close(out[0]);
            return nullptr;
        }
        p->m_stdout = out[0];
        // The service prints one line with its address once it listens.
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // The line may come in pieces. The time left is worked out anew each round, so all waits
        // together stay within the time-out.
        while (line.find('\n') == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return nullptr;
            pollfd pfd{p->m_stdout, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                return nullptr;
            char buf[256];
            auto n = read(p->m_stdout, buf, sizeof buf);
            if (n <= 0)
                return nullptr;  // exited
            line.append(buf, static_cast<std::size_t>(n));
        }
        auto at = line.find("127.0.0.1:");
        if (at == std::string::npos)
            return nullptr;
        p->m_port = std::atoi(line.c_str() + at + 10);
        return p;
    }

    ~ServiceProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            for (int i = 0; i < 100; ++i) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (m_pid > 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_stdout >= 0)
            close(m_stdout);
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Stops the service with SIGTERM and answers its exit status (or -1 on time-out).
    int terminate(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        kill(m_pid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                // A death by signal becomes 128 plus its number, as in a shell: SIGKILL, 9, gives
                // 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // m_pid stays set, so the destructor can still end the child.
        return -1;
    }

    // Ends the service at once, as a crash or a power cut would: nothing it
    // still meant to do gets done.
    void kill_now()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        // Waits until the process is gone; its directory stays until the object is destroyed.
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string stderr_text() const { return read_file(m_stderr_path); }
    const std::filesystem::path& dir() const { return m_dir; }

private:
    ServiceProcess() = default;
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_port = 0;
    std::filesystem::path m_dir;
    std::filesystem::path m_stderr_path;
};

// A response read straight off the socket, keeping the chunks of a chunked body
// apart, so tests can see that a stream came in pieces.
struct RawResponse {
    // Stays 0 when no complete header arrived, a failed connection included.
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    // A body sent with Content-Length is a single entry here.
    std::vector<std::string> chunks;
    bool complete = false;  // the terminating chunk arrived
    std::string body() const
    {
        std::string b;
        for (auto& c : chunks)
            b += c;
        return b;
    }
};

// Sends `request` (a whole HTTP/1.1 request) and reads the answer. `on_chunk`
// runs as each chunk arrives.
inline RawResponse raw_exchange(int port, const std::string& request,
    std::function<void(const std::string&)> on_chunk = nullptr,
    std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    RawResponse r;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return r;
    }
    std::size_t sent = 0;
    // send() may take only part of the request. After an error the answer is still read, as the
    // service may have replied before closing.
    while (sent < request.size()) {
        auto n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string buf;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Answers false on time-out, error and a closed connection alike. The deadline is shared by
    // all calls, so it bounds the whole answer.
    auto fill = [&]() {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char tmp[65536];
        auto n = recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0)
            return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t header_end;
    while ((header_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) {
            close(fd);
            return r;
        }
    std::string head = buf.substr(0, header_end);
    buf.erase(0, header_end + 4);
    r.status = std::atoi(head.c_str() + head.find(' ') + 1);
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        auto next = head.find("\r\n", pos + 2);
        auto line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            r.headers[name] = value;
        }
        pos = next;
    }
    // operator[] adds an empty entry when the header is missing, so a test must look at the value
    // and not at the presence of this name.
    if (r.headers["transfer-encoding"] == "chunked") {
        for (;;) {
            std::size_t eol;
            while ((eol = buf.find("\r\n")) == std::string::npos)
                if (!fill()) {
                    close(fd);
                    return r;
                }
            std::size_t size = std::strtoul(buf.substr(0, eol).c_str(), nullptr, 16);
            // Size line, data and both line breaks: "5\r\nhello\r\n" has eol 1 and needs 1 + 2 + 5
            // + 2 = 10 bytes.
            while (buf.size() < eol + 2 + size + 2)
                if (!fill()) {
                    close(fd);
                    return r;
                }
            if (size == 0) {
                r.complete = true;
                break;
            }
            r.chunks.push_back(buf.substr(eol + 2, size));
            if (on_chunk)
                on_chunk(r.chunks.back());
            buf.erase(0, eol + 2 + size + 2);
        }
    } else {
        // Without the header the length is 0, which yields one empty chunk and a complete answer.
        std::size_t length = std::strtoul(r.headers["content-length"].c_str(), nullptr, 10);
        while (buf.size() < length)
            if (!fill())
                break;
        r.chunks.push_back(buf.substr(0, length));
        r.complete = buf.size() >= length;
    }
    close(fd);
    return r;
}

// A socket to the service from a chosen loopback address, so slow clients can
// come from one address while the checks come from another; -1 when it fails.
inline int connect_from(const char* source, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // On Linux the whole 127 block is loopback, so another source address needs no setup; its port
    // stays 0 for the kernel to choose.
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

inline std::string json_post(
    const std::string& path, const std::string& body, const std::vector<std::string>& extra_headers = {})
{
    std::string req = "POST " + path
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
          "Content-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n";
    for (auto& h : extra_headers)
        req += h + "\r\n";
    return req + "\r\n" + body;
}

}  // namespace voxlet::test
