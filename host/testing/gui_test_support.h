#pragma once
// Helpers shared by the host commands' display tests and their benchmark: a main loop pumped
// with bounded waits, and the test-field application (tests/commands/text_field.py) in a
// process of its own, spoken to over its stdin and stdout.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "commands/field_watch.h"
#include "platform/focus_reader.h"

namespace voxlet::gui_test {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Runs the main loop until done() holds or the time is up; every wait in this file is bounded.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        g_usleep(2000);
    }
}

inline void pump_for(std::chrono::milliseconds span)
{
    pump_until([] { return false; }, span);
}

inline void dispatch_on_main(std::function<void()> work)
{
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One member of a reply, or null when the reply is missing or not an object.
inline json member(const json& reply, const char* name)
{
    return reply.is_object() && reply.contains(name) ? reply.at(name) : json();
}

// The test-field application in its own process.
class TextField {
public:
    TextField(const std::string& kind, const std::string& text, bool notify_changes = false)
    {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            close(to_child[1]);
            close(from_child[0]);
            setenv("FIELD_TEXT", text.c_str(), 1);
            if (notify_changes)
                setenv("FIELD_NOTIFY", "1", 1);
            const std::string script = std::string(VOXLET_SOURCE_DIR) + "/tests/commands/text_field.py";
            execl("/usr/bin/python3", "python3", script.c_str(), kind.c_str(), nullptr);
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        m_in = to_child[1];
        m_out = from_child[0];
        fcntl(m_out, F_SETFL, O_NONBLOCK);
        m_ready = member(next_reply(10s), "ready") == true;
    }
    ~TextField()
    {
        kill(m_pid, SIGCONT);
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        close(m_in);
        close(m_out);
    }

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }

    json request(const json& message, std::chrono::milliseconds limit = 5s)
    {
        const std::string line = message.dump() + "\n";
        if (write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return json();
        return next_reply(limit);
    }
    // The next change notice: {"changed": length in characters, "at": CLOCK_MONOTONIC ns}.
    json next_change(std::chrono::milliseconds limit = 5s) { return next_line(true, limit); }

    std::string text()
    {
        const json answer = member(request({{"op", "text"}}), "text");
        return answer.is_string() ? answer.get<std::string>() : "<no answer>";
    }

    // Waits for the field to hold expected; answers what it held last.
    std::string wait_for_text(const std::string& expected, std::chrono::milliseconds limit = 5s)
    {
        std::string last;
        pump_until([&] { return (last = text()) == expected; }, limit);
        return last;
    }

private:
    // The next line of the kind asked for; change notices (FIELD_NOTIFY=1) and replies are
    // kept apart so neither swallows the other.
    json next_line(bool change, std::chrono::milliseconds limit)
    {
        json found;
        pump_until(
            [&] {
                char chunk[65536];
                ssize_t got;
                while ((got = read(m_out, chunk, sizeof chunk)) > 0)
                    m_buffer.append(chunk, static_cast<std::size_t>(got));
                for (auto end = m_buffer.find('\n'); end != std::string::npos; end = m_buffer.find('\n')) {
                    json line = json::parse(m_buffer.substr(0, end), nullptr, false);
                    m_buffer.erase(0, end + 1);
                    (line.contains("changed") ? m_changes : m_replies).push_back(std::move(line));
                }
                auto& queue = change ? m_changes : m_replies;
                if (queue.empty())
                    return false;
                found = std::move(queue.front());
                queue.pop_front();
                return true;
            },
            limit);
        return found;
    }
    json next_reply(std::chrono::milliseconds limit) { return next_line(false, limit); }

    pid_t m_pid{-1};
    int m_in{-1};
    int m_out{-1};
    std::string m_buffer;
    std::deque<json> m_replies;
    std::deque<json> m_changes;
    bool m_ready{false};
};

// One field read on a worker, as the host does it, while this thread keeps serving its own
// main loop: the test process is an accessible application too, and a read on the main
// thread would wait on itself.
inline std::optional<std::string> read_field_now()
{
    std::optional<std::string> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = read_focused_field([] { return FocusReader::create(); });
        done = true;
    });
    pump_until([&] { return done.load(); }, 30s);
    worker.join();
    return result;
}

// A new window reaches the accessibility registry a moment after it is mapped and focused;
// waits (bounded) until a reader finds the focused element.
inline bool focus_visible_to_readers(std::chrono::milliseconds limit = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::atomic<bool> done{false};
        bool found = false;
        std::thread worker([&] {
            found = FocusReader::create().has_value();
            done = true;
        });
        pump_until([&] { return done.load(); }, 30s);
        worker.join();
        if (found)
            return true;
        pump_for(50ms);
    }
    return false;
}

}  // namespace voxlet::gui_test
