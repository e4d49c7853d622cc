// Starting the local service when nothing answers at its address: a child process (ended with
// the host even if the host crashes), else the systemd user unit.
#include "platform/local_service.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace voxlet {

namespace {

// How often a starting service is asked whether it answers, and for how long: the offline
// speech engine loads its model before the service listens, several seconds on a slow machine.
constexpr auto k_poll_interval = std::chrono::milliseconds(100);
constexpr auto k_start_deadline = std::chrono::seconds(30);
// How often a missing service is looked for again, so the messages go once the user starts it.
constexpr auto k_recheck_interval = std::chrono::seconds(2);
// How long a started service gets to finish its requests after SIGTERM before it is killed.
constexpr auto k_stop_grace = std::chrono::seconds(3);
constexpr const char* k_service_program = "voxlet-service";
constexpr const char* k_service_unit = "voxlet-service.service";

// True when something accepts a connection at the address. A loopback connect is answered at
// once (accepted or refused), so this never holds the main thread.
bool answers(const LocalAddress& address)
{
    bool v6 = address.host == "::1";
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int result = -1;
    if (v6) {
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        target.sin6_port = htons(static_cast<std::uint16_t>(address.port));
        target.sin6_addr = in6addr_loopback;
        result = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    } else {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(address.port));
        inet_pton(AF_INET, address.host.c_str(), &target.sin_addr);
        result = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    }
    close(fd);
    return result == 0;
}

bool is_executable(const std::filesystem::path& file)
{
    return !file.empty() && access(file.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(file);
}

class PosixLocalService final : public LocalService {
public:
    explicit PosixLocalService(LocalServiceSettings settings) : m_settings(std::move(settings)) { }
    PosixLocalService(const PosixLocalService&) = delete;
    PosixLocalService& operator=(const PosixLocalService&) = delete;

    ~PosixLocalService() override
    {
        if (m_poll)
            g_source_remove(m_poll);
        if (m_watch)
            g_source_remove(m_watch);
        if (m_unit_watch)
            g_source_remove(m_unit_watch);
        if (m_recheck)
            g_source_remove(m_recheck);
        stop_child();
        if (m_unit_started) {
            // Fire and forget: the user manager stops the unit whether or not we wait for it.
            const char* argv[] = {"systemctl", "--user", "--no-block", "stop", k_service_unit, nullptr};
            g_spawn_async(
                nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
        }
    }

    void begin()
    {
        if (answers(m_settings.address)) {
            set_state(ServiceState::Running);
            return;
        }
        std::filesystem::path beside = m_settings.program_folder / k_service_program;
        if (is_executable(beside))
            m_candidates.push_back(beside);
        if (char* found = g_find_program_in_path(k_service_program)) {
            if (std::filesystem::path(found) != beside)
                m_candidates.emplace_back(found);
            g_free(found);
        }
        set_state(ServiceState::Checking);
        try_next();
    }

    ServiceState state() const override { return m_state; }

private:
    void set_state(ServiceState state)
    {
        if (state == m_state && m_announced)
            return;
        m_state = state;
        m_announced = true;
        if (state == ServiceState::Missing && !m_recheck)
            m_recheck = g_timeout_add(static_cast<guint>(std::chrono::milliseconds(k_recheck_interval).count()),
                &PosixLocalService::recheck, this);
        if (m_settings.on_change)
            m_settings.on_change(state);
    }

    // The next way of starting the service: each program in turn, then the user unit.
    void try_next()
    {
        // A service started by someone else meanwhile (our copy then fails to take the port).
        if (answers(m_settings.address)) {
            set_state(ServiceState::Running);
            return;
        }
        while (!m_candidates.empty()) {
            std::filesystem::path program = m_candidates.front();
            m_candidates.erase(m_candidates.begin());
            if (spawn_child(program)) {
                wait_until_it_answers();
                return;
            }
        }
        if (!m_tried_unit) {
            m_tried_unit = true;
            if (start_unit())
                return;
        }
        set_state(ServiceState::Missing);
    }

    bool spawn_child(const std::filesystem::path& program)
    {
        std::string listen = "--listen=" + (m_settings.address.host == "::1" ? "[::1]" : m_settings.address.host) + ":"
            + std::to_string(m_settings.address.port);
        const char* argv[] = {program.c_str(), listen.c_str(), nullptr};
        GPid pid = 0;
        GError* error = nullptr;
        // The service ends with the host, even when the host is killed or crashes. This must be
        // set from the main thread: the signal follows the thread that started the child.
        auto tie_to_parent = +[](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, tie_to_parent,
                nullptr, &pid, &error)) {
            std::fprintf(stderr, "voxlet: could not start %s: %s\n", program.c_str(), error ? error->message : "?");
            if (error)
                g_error_free(error);
            return false;
        }
        m_child = pid;
        m_watch = g_child_watch_add(pid, &PosixLocalService::on_child_exit, this);
        return true;
    }

    static void on_child_exit(GPid pid, gint, gpointer data)
    {
        auto* self = static_cast<PosixLocalService*>(data);
        g_spawn_close_pid(pid);
        self->m_watch = 0;
        self->m_child = 0;
        if (self->m_poll) {
            // It ended before it answered: the next way, if any.
            g_source_remove(self->m_poll);
            self->m_poll = 0;
            self->try_next();
        } else if (self->m_state == ServiceState::Running && !self->answers_now()) {
            self->set_state(ServiceState::Missing);
        }
    }

    bool answers_now() const { return answers(m_settings.address); }

    // The user manager may be missing (no systemd, a container); then this way simply fails.
    bool start_unit()
    {
        const char* argv[] = {"systemctl", "--user", "start", k_service_unit, nullptr};
        GPid pid = 0;
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL
                    | G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, &pid, nullptr))
            return false;
        m_unit_watch = g_child_watch_add(
            pid,
            +[](GPid pid, gint status, gpointer data) {
                g_spawn_close_pid(pid);
                auto* self = static_cast<PosixLocalService*>(data);
                self->m_unit_watch = 0;
                if (g_spawn_check_wait_status(status, nullptr)) {
                    self->m_unit_started = true;
                    self->wait_until_it_answers();
                } else {
                    self->set_state(answers(self->m_settings.address) ? ServiceState::Running : ServiceState::Missing);
                }
            },
            this);
        return true;
    }

    void wait_until_it_answers()
    {
        m_deadline = std::chrono::steady_clock::now() + k_start_deadline;
        m_poll = g_timeout_add(static_cast<guint>(k_poll_interval.count()), &PosixLocalService::poll, this);
    }

    static gboolean recheck(gpointer data)
    {
        auto* self = static_cast<PosixLocalService*>(data);
        if (!answers(self->m_settings.address))
            return G_SOURCE_CONTINUE;
        self->m_recheck = 0;
        self->set_state(ServiceState::Running);
        return G_SOURCE_REMOVE;
    }

    static gboolean poll(gpointer data)
    {
        auto* self = static_cast<PosixLocalService*>(data);
        if (answers(self->m_settings.address)) {
            self->m_poll = 0;
            self->set_state(ServiceState::Running);
            return G_SOURCE_REMOVE;
        }
        if (std::chrono::steady_clock::now() < self->m_deadline)
            return G_SOURCE_CONTINUE;
        self->m_poll = 0;
        // Too slow or stuck: end it and try the next way.
        if (self->m_watch) {
            g_source_remove(self->m_watch);
            self->m_watch = 0;
        }
        self->stop_child();
        self->try_next();
        return G_SOURCE_REMOVE;
    }

    void stop_child()
    {
        if (m_child <= 0)
            return;
        kill(m_child, SIGTERM);
        auto until = std::chrono::steady_clock::now() + k_stop_grace;
        while (waitpid(m_child, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                kill(m_child, SIGKILL);
                waitpid(m_child, nullptr, 0);
                break;
            }
            g_usleep(20000);
        }
        m_child = 0;
    }

    LocalServiceSettings m_settings;
    ServiceState m_state = ServiceState::Checking;
    bool m_announced = false;
    std::vector<std::filesystem::path> m_candidates;
    bool m_tried_unit = false;
    guint m_unit_watch = 0;
    bool m_unit_started = false;
    GPid m_child = 0;
    guint m_watch = 0;
    guint m_poll = 0;
    guint m_recheck = 0;
    std::chrono::steady_clock::time_point m_deadline;
};

}  // namespace

std::unique_ptr<LocalService> LocalService::start(LocalServiceSettings settings)
{
    auto service = std::make_unique<PosixLocalService>(std::move(settings));
    service->begin();
    return service;
}

}  // namespace voxlet
