// The chord on sway: two bindings of sway's own, added over its IPC socket while the program
// runs, one for the press (--no-repeat, so a held chord gives one press whatever the key
// repeat) and one for the release (--release). Both run sway's "nop" with a word of ours, and
// the program hears them as binding events on a subscribed connection: no process is started
// per press, and the chord's keys never reach the focused program. The bindings go when the
// program ends; a crash leaves two harmless nops until sway's configuration is reloaded.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <glib-unix.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/wayland/gnome_shell.h"
#include "platform/wayland/session.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

namespace {

// Chooses how the hotkey is heard and carries out the sway case itself. create_hotkey passes GNOME
// Shell and portal desktops on to their own makers, falls back to a toggle where there is no sway
// socket, and otherwise subscribes first and binds second. After that one long-lived connection
// feeds on_readable from GLib's main loop, while each batch of commands goes through run_commands
// on a short connection of its own. Both connections share the framing in send_message and
// read_message, and a held flag turns the events into alternating press and release callbacks.
constexpr std::string_view k_magic = "i3-ipc";
constexpr std::uint32_t k_run_command = 0;
constexpr std::uint32_t k_subscribe = 2;
// The high bit marks a message as an event, which sway sends unasked, and not as the reply to a
// request.
constexpr std::uint32_t k_binding_event = 0x80000005;
// Six bytes of magic, four of payload length and four of message type.
constexpr std::size_t k_header_size = 14;
// How long a command may take sway to answer; it answers in microseconds unless it is stuck.
constexpr int k_reply_limit_ms = 2000;
constexpr const char* k_press_word = "voxlet-press";
constexpr const char* k_release_word = "voxlet-release";

// The chord in sway's bindsym spelling: its modifier names, then the key's X keysym name.
std::string sway_combo(const Chord& chord) { return spell_chord(chord, {"Ctrl+", "Mod1+", "Shift+", "Mod4+"}); }

// Sole owner of a descriptor. Copying is deleted because two copies would close the same number
// twice.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) { }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

std::expected<std::unique_ptr<Socket>, std::string> connect_sway()
{
    const std::string path = sway_socket();
    // The path must be shorter than sun_path so that a terminating zero still fits after it.
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path))
        return std::unexpected("this is not sway (SWAYSOCK is not set)");
    // Owned from here on, so each early return below closes the descriptor.
    auto socket_handle = std::make_unique<Socket>(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket_handle->fd() < 0)
        return std::unexpected(std::string("socket: ") + std::strerror(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies no terminator: the address was zeroed above, and the length check left at least one
    // zero byte after the path.
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (connect(socket_handle->fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected("sway's IPC socket " + path + ": " + std::strerror(errno));
    return socket_handle;
}

bool send_message(int fd, std::uint32_t type, const std::string& payload)
{
    // Length and type go out in the machine's own byte order, as the protocol wants. The
    // subscription payload ["binding"] is 11 bytes, so its whole message is 14 + 11 = 25 bytes.
    std::string message(k_magic);
    const auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&type), sizeof type);
    message += payload;
    std::size_t sent = 0;
    while (sent < message.size()) {
        // A stream socket may take only part of the message, hence the loop. MSG_NOSIGNAL turns a
        // closed peer into an error return; without it SIGPIPE would end the program.
        ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly count bytes, waiting at most k_reply_limit_ms for each piece.
bool read_exactly(int fd, char* into, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, k_reply_limit_ms) <= 0)
            return false;
        ssize_t n = recv(fd, into + got, count - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means sway closed the connection, so a message cut off halfway counts as a failure.
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

struct Message {
    std::uint32_t type = 0;
    std::string payload;
};

// Takes exactly one message off the stream and leaves the next untouched. Gives nothing on a
// timeout, a closed connection or a wrong magic; after that the position in the stream is unknown,
// so callers drop the connection.
std::optional<Message> read_message(int fd)
{
    char header[k_header_size];
    if (!read_exactly(fd, header, sizeof header) || std::string_view(header, k_magic.size()) != k_magic)
        return std::nullopt;
    std::uint32_t length = 0;
    Message message;
    // Length sits at offset 6, right after the magic, and type at 6 + 4 = 10. memcpy avoids an
    // unaligned read.
    std::memcpy(&length, header + 6, sizeof length);
    std::memcpy(&message.type, header + 10, sizeof message.type);
    message.payload.resize(length);
    if (length > 0 && !read_exactly(fd, message.payload.data(), length))
        return std::nullopt;
    return message;
}

// Runs sway commands on a connection of their own and says whether every one succeeded.
std::expected<void, std::string> run_commands(const std::string& commands)
{
    // Kept apart from the subscribed connection, where an event could arrive ahead of the reply
    // and be taken for it.
    auto connection = connect_sway();
    if (!connection)
        return std::unexpected(connection.error());
    if (!send_message((*connection)->fd(), k_run_command, commands))
        return std::unexpected("sway's IPC socket closed");
    auto reply = read_message((*connection)->fd());
    if (!reply)
        return std::unexpected("sway did not answer");
    // With exceptions off, malformed JSON gives a discarded value, which is not an array and so
    // fails the check below.
    auto results = nlohmann::json::parse(reply->payload, nullptr, false);
    if (!results.is_array())
        return std::unexpected("sway's answer was not understood");
    // Sway answers with one result per command, so a pair of bindings gives two, and the first
    // failure decides the error.
    for (const auto& result : results)
        if (!result.value("success", false))
            return std::unexpected("sway refused the binding: " + result.value("error", std::string("no reason")));
    return {};
}

std::string bind_commands(const std::string& combo)
{
    // For the combo Mod4+v this gives "bindsym --no-repeat Mod4+v nop voxlet-press; bindsym
    // --release Mod4+v nop voxlet-release".
    return "bindsym --no-repeat " + combo + " nop " + k_press_word + "; bindsym --release " + combo + " nop "
        + k_release_word;
}

std::string unbind_commands(const std::string& combo)
{
    // The flags repeat those of bind_commands, since sway keeps a combo's press and release
    // bindings apart.
    return "unbindsym --no-repeat " + combo + "; unbindsym --release " + combo;
}

class SwayHotkey final : public Hotkey {
public:
    SwayHotkey(std::unique_ptr<Socket> events, std::string combo, Callbacks callbacks)
        : m_events(std::move(events)),
          m_combo(std::move(combo)),
          m_callbacks(std::move(callbacks))
    {
        // The watch holds a bare pointer to this object, so the destructor takes it away before
        // m_events closes the descriptor.
        m_source = g_unix_fd_add(
            m_events->fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
            +[](gint, GIOCondition condition, gpointer data) -> gboolean {
                return static_cast<SwayHotkey*>(data)->on_readable(condition) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            this);
    }

    ~SwayHotkey() override
    {
        if (m_source)
            g_source_remove(m_source);
        // Nothing may leave a destructor; bindings sway could not drop stay as harmless nops.
        try {
            (void)run_commands(unbind_commands(m_combo));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "voxlet: sway's chord bindings stay: %s\n", error.what());
        }
    }

    std::expected<void, HotkeyError> set_chord(const Chord& chord) override
    {
        const std::string combo = sway_combo(chord);
        // Needed for more than speed: with an unchanged combo, the unbind further down would
        // remove the very bindings just added.
        if (combo == m_combo)
            return {};
        // The new chord is bound before the old one is dropped, so a refusal leaves the old chord
        // working and m_combo still true.
        if (auto bound = run_commands(bind_commands(combo)); !bound)
            return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, bound.error()});
        (void)run_commands(unbind_commands(m_combo));
        m_combo = combo;
        m_held_since = std::chrono::system_clock::now();
        return {};
    }

    std::chrono::system_clock::time_point held_since() const override { return m_held_since; }

    // Handles the events already waiting without going back to the main loop. The zero timeout
    // makes poll return at once when nothing is there, and callbacks run from inside this call.
    void catch_up() override
    {
        pollfd waiting{m_events->fd(), POLLIN, 0};
        while (poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0 && on_readable(G_IO_IN))
            waiting.revents = 0;
    }

private:
    // Handles one message per call. Further ones stay in the socket, which remains readable, so
    // the main loop or catch_up calls again. False means the connection is finished.
    bool on_readable(GIOCondition condition)
    {
        if ((condition & (G_IO_ERR | G_IO_HUP)) != 0) {
            std::fprintf(stderr, "voxlet: sway's IPC connection ended; the chord no longer works\n");
            m_source = 0;
            return false;
        }
        auto message = read_message(m_events->fd());
        if (!message) {
            std::fprintf(stderr, "voxlet: sway's IPC connection broke; the chord no longer works\n");
            m_source = 0;
            return false;
        }
        if (message->type != k_binding_event)
            return true;
        auto event = nlohmann::json::parse(message->payload, nullptr, false);
        // An event that can't be parsed is skipped and the connection kept, since its bytes were
        // read whole and the next message starts cleanly.
        if (!event.is_object() || !event.contains("binding"))
            return true;
        const std::string command = event["binding"].value("command", std::string());
        // The subscription reports other bindings of the user's too, so the full command picks out
        // ours. The held flag drops repeats and strays: press, press, release, release calls
        // on_press once and on_release once.
        if (command == std::string("nop ") + k_press_word && !m_held) {
            // Set before the callback, so a catch_up made from within it would already see the
            // chord as held.
            m_held = true;
            if (m_callbacks.on_press)
                m_callbacks.on_press();
        } else if (command == std::string("nop ") + k_release_word && m_held) {
            m_held = false;
            if (m_callbacks.on_release)
                m_callbacks.on_release();
        }
        return true;
    }

    std::unique_ptr<Socket> m_events;
    std::string m_combo;
    Callbacks m_callbacks;
    // Zero means no watch to remove, and the destructor then skips g_source_remove.
    guint m_source = 0;
    bool m_held = false;  // a press came and its release not yet
    // When the present chord was taken into use, not when it was last pressed: it starts at
    // construction and moves only when set_chord binds a different combo.
    std::chrono::system_clock::time_point m_held_since = std::chrono::system_clock::now();
};

// Where the desktop offers no shortcut with press and release: `voxlet --toggle`, bound to a
// shortcut in the desktop's own settings, starts a round at one press and ends it at the next.
class ToggleHotkey;
// The living ToggleHotkey, if there is one. Its constructor and destructor set and clear this
// without owning it, and the free toggle() reaches the object through it.
ToggleHotkey* g_toggle = nullptr;

class ToggleHotkey final : public Hotkey {
public:
    explicit ToggleHotkey(Callbacks callbacks) : m_callbacks(std::move(callbacks)) { g_toggle = this; }
    ~ToggleHotkey() override { g_toggle = nullptr; }

    std::expected<void, HotkeyError> set_chord(const Chord&) override
    {
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed,
            "this desktop gives Voxlet no shortcut of its own; change the one bound to voxlet --toggle in the "
            "desktop's settings"});
    }
    std::chrono::system_clock::time_point held_since() const override { return m_since; }
    void catch_up() override { }

    void toggle()
    {
        // Flipped first, then read: the first call makes it true and runs on_press, the second
        // makes it false and runs on_release.
        m_held = !m_held;
        const auto& callback = m_held ? m_callbacks.on_press : m_callbacks.on_release;
        if (callback)
            callback();
    }

private:
    Callbacks m_callbacks;
    bool m_held = false;
    std::chrono::system_clock::time_point m_since = std::chrono::system_clock::now();
};

}  // namespace

// Returns false when no ToggleHotkey exists, as when the chord is heard through sway's bindings.
bool toggle()
{
    if (!g_toggle)
        return false;
    g_toggle->toggle();
    return true;
}

std::expected<std::unique_ptr<Hotkey>, HotkeyError> create_hotkey(const Chord& chord, Hotkey::Callbacks callbacks)
{
    if (globals() && globals()->gnome_shell)
        return gnome::create_hotkey(chord, std::move(callbacks));
    // A desktop with sway's IPC skips the portal even if it offers shortcuts, and goes on to the
    // bindings below.
    if (const Globals* found = globals(); found && found->shortcuts_portal && !found->sway_ipc)
        return create_portal_hotkey(chord, std::move(callbacks));
    if (sway_socket().empty())
        return std::make_unique<ToggleHotkey>(std::move(callbacks));
    auto events = connect_sway();
    if (!events)
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, events.error()});
    // Subscribed before anything is bound, so a press right after binding waits in this socket
    // until SwayHotkey starts watching it.
    if (!send_message((*events)->fd(), k_subscribe, R"(["binding"])"))
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, "sway's IPC socket closed"});
    auto reply = read_message((*events)->fd());
    if (!reply || nlohmann::json::parse(reply->payload, nullptr, false).value("success", false) != true)
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, "sway refused the subscription to bindings"});
    const std::string combo = sway_combo(chord);
    if (auto bound = run_commands(bind_commands(combo)); !bound)
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, bound.error()});
    // The subscribed connection passes to the hotkey, which also needs the combo to unbind it
    // later.
    return std::make_unique<SwayHotkey>(std::move(*events), combo, std::move(callbacks));
}

}  // namespace voxlet::wayland
