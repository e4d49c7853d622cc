// The clipboard on wlroots compositors and KWin: the data-control protocol, which lets a program
// without a focused window own the selection and read it (GTK's own clipboard reaches other
// programs only while one of our windows has the focus, which during dictation it never has).
// Sources and offers live on the main thread's connection, so the text stays on offer after the
// worker that placed it has gone. Reading the user's clipboard asks the owner for each type on
// the main thread and reads the pipe on the worker, so an owner that never answers holds up
// only that worker, and only until its deadline.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/wayland/gnome_shell.h"
#include "platform/wayland/session.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

namespace {

// As long as the X11 layer waits for its main thread: a main loop stuck for longer would not
// serve the text anyway.
constexpr auto k_main_thread_wait = std::chrono::seconds(2);
constexpr const char* k_text_types[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};

// What this process put on one selection: the dictated text (offered as every text type), or a
// saved content given back type by type. The source's listener holds one reference until the
// compositor cancels it; the clipboard object holds the last one it placed.
struct Held {
    std::string text;  // when targets is empty
    std::vector<SelectionTarget> targets;
    std::atomic<int> served{0};
    std::atomic<bool> owned{true};

    const std::string& bytes_for(std::string_view type) const
    {
        for (const auto& target : targets)
            if (target.name == type)
                return target.bytes;
        return text;
    }
};
using HeldRef = std::shared_ptr<Held>;

DataControlDevice* g_device = nullptr;
// The offers that hold the current selections (null: nobody owns it), kept so they can be read
// and destroyed when the next comes; the generation counts changes of the clipboard's.
DataControlOffer* g_selection = nullptr;
DataControlOffer* g_primary = nullptr;
std::uint64_t g_selection_generation = 0;
std::uint64_t g_primary_generation = 0;
// The types each live offer announced, in the owner's order.
std::map<DataControlOffer*, std::vector<std::string>> g_offer_types;

void drop_offer(DataControlOffer* offer)
{
    if (!offer)
        return;
    g_offer_types.erase(offer);
    data_control_offer_destroy(offer);
}

void write_all(int fd, HeldRef held, std::string type)
{
    const std::string& bytes = held->bytes_for(type);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the reader went away; it gets what it got
        written += static_cast<std::size_t>(n);
    }
    close(fd);
}

void on_send(void* data, DataControlSource*, const char* type, int fd)
{
    const HeldRef& held = *static_cast<HeldRef*>(data);
    held->served.fetch_add(1);
    // A reader that stops reading must not hold the main loop: each request writes on its own.
    try {
        std::thread(write_all, fd, held, std::string(type ? type : "")).detach();
    } catch (const std::system_error&) {
        close(fd);  // no thread: that reader gets nothing, the next may
    }
}

void on_cancelled(void* data, DataControlSource* source)
{
    // Another program took the selection, or our next content replaced this one.
    std::unique_ptr<HeldRef> ref(static_cast<HeldRef*>(data));
    (*ref)->owned = false;
    data_control_source_destroy(source);
}

const DataControlSourceListener k_source_listener{on_send, on_cancelled};

void on_offer_type(void*, DataControlOffer* offer, const char* type)
{
    auto& types = g_offer_types[offer];
    if (type && std::ranges::find(types, type) == types.end())
        types.emplace_back(type);
}
const DataControlOfferListener k_offer_listener{on_offer_type};

void on_data_offer(void*, DataControlDevice*, DataControlOffer* offer)
{
    g_offer_types[offer];
    wl_proxy_add_listener(
        proxy(offer), reinterpret_cast<void (**)()>(const_cast<DataControlOfferListener*>(&k_offer_listener)), nullptr);
}

void on_selection(void*, DataControlDevice*, DataControlOffer* offer)
{
    if (g_selection != offer)
        drop_offer(g_selection);
    g_selection = offer;
    ++g_selection_generation;
}

void on_finished(void*, DataControlDevice* device)
{
    // The seat went away; the clipboard no longer works until the program starts again.
    if (device == g_device)
        g_device = nullptr;
}

void on_primary_selection(void*, DataControlDevice*, DataControlOffer* offer)
{
    if (g_primary != offer)
        drop_offer(g_primary);
    g_primary = offer;
    ++g_primary_generation;
}

const DataControlDeviceListener k_device_listener{on_data_offer, on_selection, on_finished, on_primary_selection};

// One of the two selections a device has.
enum class Which { Clipboard, Primary };

bool has_primary() { return g_device && wl_proxy_get_version(proxy(g_device)) >= 2; }

// Main thread: places held on one selection, or clears it when held is null.
void place_on(Which which, const HeldRef& held)
{
    Globals* found = globals();
    DataControlSource* source = nullptr;
    if (held) {
        source = data_control_create_source(found->data_control);
        wl_proxy_add_listener(proxy(source),
            reinterpret_cast<void (**)()>(const_cast<DataControlSourceListener*>(&k_source_listener)),
            new HeldRef(held));
        if (held->targets.empty()) {
            for (const char* type : k_text_types)
                data_control_source_offer(source, type);
        } else {
            for (const auto& target : held->targets)
                data_control_source_offer(source, target.name.c_str());
        }
    }
    if (which == Which::Clipboard)
        data_control_set_selection(g_device, source);
    else
        data_control_set_primary_selection(g_device, source);
}

bool ready()
{
    Globals* found = globals();
    return found && found->data_control && g_device;
}

// Runs work on the main thread and waits for its answer; nothing when the loop is stuck.
template <typename T>
std::optional<T> on_main_thread(
    const Clipboard::Dispatch& dispatch, std::function<T()> work, std::chrono::steady_clock::time_point deadline)
{
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    auto outcome = std::make_shared<Outcome>();
    dispatch([outcome, work = std::move(work)] {
        T value = work();
        std::lock_guard lock(outcome->mutex);
        outcome->value = std::move(value);
        outcome->done.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done.wait_until(lock, deadline, [&] { return outcome->value.has_value(); }))
        return std::nullopt;
    return std::move(outcome->value);
}

// What one selection offers now: its generation and types; nothing known when it has no owner.
struct Offered {
    std::uint64_t generation = 0;
    std::vector<std::string> types;
};

Offered offered_now(Which which)
{
    DataControlOffer* offer = which == Which::Clipboard ? g_selection : g_primary;
    Offered now{which == Which::Clipboard ? g_selection_generation : g_primary_generation, {}};
    if (offer)
        if (auto found = g_offer_types.find(offer); found != g_offer_types.end())
            now.types = found->second;
    return now;
}

// The read end of a pipe, closed with its owner: an answer the worker no longer waits for
// closes its pipe by itself.
class ReadEnd {
public:
    ReadEnd() = default;
    explicit ReadEnd(int fd) : m_fd(fd) { }
    ReadEnd(ReadEnd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    ReadEnd& operator=(ReadEnd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ReadEnd(const ReadEnd&) = delete;
    ReadEnd& operator=(const ReadEnd&) = delete;
    ~ReadEnd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// Main thread: asks the owner of the selection, if it is still the one of generation, to write
// type into a new pipe; its read end, or none.
ReadEnd receive(Which which, std::uint64_t generation, const std::string& type)
{
    DataControlOffer* offer = which == Which::Clipboard ? g_selection : g_primary;
    const std::uint64_t now = which == Which::Clipboard ? g_selection_generation : g_primary_generation;
    if (!offer || now != generation)
        return {};
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return {};
    // Only our end waits for nothing: the owner's end shares the flags of its open file, and an
    // owner that writes in one go must not meet EAGAIN once the pipe's buffer is full.
    if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
        close(ends[0]);
        close(ends[1]);
        return {};
    }
    data_control_offer_receive(offer, type.c_str(), ends[1]);
    flush();
    close(ends[1]);  // the request carries a copy of its own
    return ReadEnd(ends[0]);
}

// Worker: reads the pipe to its end, as long as the deadline and the budget allow; nothing when
// either ran out first.
std::optional<std::string> read_to_end(ReadEnd pipe, std::size_t budget, std::chrono::steady_clock::time_point deadline)
{
    const int fd = pipe.fd();
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd watched{fd, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            break;
        if (n == 0)
            return bytes;
        if (bytes.size() + static_cast<std::size_t>(n) > budget)
            break;  // cannot fit with what is kept already
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

class DataControlClipboard final : public Clipboard {
public:
    explicit DataControlClipboard(Dispatch dispatch) : m_dispatch(std::move(dispatch)) { }

    std::expected<void, std::string> set_text(const std::string& text, Selections selections) override
    {
        auto clipboard = std::make_shared<Held>();
        clipboard->text = text;
        HeldRef primary;
        if (selections == Selections::ClipboardAndPrimary) {
            primary = std::make_shared<Held>();
            primary->text = text;
        }
        auto taken = on_main_thread<bool>(
            m_dispatch,
            [clipboard, primary] {
                if (!ready())
                    return false;
                place_on(Which::Clipboard, clipboard);
                if (primary && has_primary())
                    place_on(Which::Primary, primary);
                flush();
                return true;
            },
            std::chrono::steady_clock::now() + k_main_thread_wait);
        if (!taken)
            return std::unexpected("the main thread did not take the clipboard in time");
        if (!*taken)
            return std::unexpected("this Wayland compositor offers no clipboard to background programs");
        std::lock_guard lock(m_mutex);
        m_last_clipboard = std::move(clipboard);
        m_last_primary = std::move(primary);
        return {};
    }

    std::optional<SavedClipboard> save(Selections selections, std::chrono::milliseconds limit) override
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto clipboard = read_selection(Which::Clipboard, deadline);
        if (!clipboard)
            return std::nullopt;  // the main loop did not answer: nothing can be given back
        SavedClipboard saved;
        saved.clipboard = std::move(*clipboard);
        if (selections == Selections::ClipboardAndPrimary)
            saved.primary = read_selection(Which::Primary, deadline);
        return saved;
    }

    void restore(const SavedClipboard& saved) override
    {
        HeldRef clipboard_text;
        HeldRef primary_text;
        {
            std::lock_guard lock(m_mutex);
            clipboard_text = m_last_clipboard;
            primary_text = m_last_primary;
        }
        auto give_back = [](Which which, const HeldRef& ours, const SelectionContent& content) {
            if (!ours || !ours->owned)
                return;  // taken by someone since: theirs now
            HeldRef held;  // none: it had no owner before, and has none again
            if (!content.targets.empty()) {
                held = std::make_shared<Held>();
                held->targets = content.targets;
            }
            place_on(which, held);
        };
        (void)on_main_thread<bool>(
            m_dispatch,
            [=] {
                if (!ready())
                    return false;
                give_back(Which::Clipboard, clipboard_text, saved.clipboard);
                if (saved.primary && has_primary())
                    give_back(Which::Primary, primary_text, *saved.primary);
                flush();
                return true;
            },
            std::chrono::steady_clock::now() + k_main_thread_wait);
    }

    int times_served() override
    {
        std::lock_guard lock(m_mutex);
        return (m_last_clipboard ? m_last_clipboard->served.load() : 0)
            + (m_last_primary ? m_last_primary->served.load() : 0);
    }

private:
    // Reads every type the selection's owner offers, one after the other in its order, keeping
    // those that fit in the saved limit; an owner that changes or stops answering leaves what
    // was read so far. Nothing when the main thread did not answer.
    std::optional<SelectionContent> read_selection(Which which, std::chrono::steady_clock::time_point deadline)
    {
        auto offered = on_main_thread<Offered>(
            m_dispatch, [which] { return offered_now(which); }, deadline);
        if (!offered)
            return std::nullopt;
        SelectionContent content;
        std::size_t kept = 0;
        for (const auto& type : offered->types) {
            const std::uint64_t generation = offered->generation;
            auto pipe = on_main_thread<ReadEnd>(
                m_dispatch, [which, generation, type] { return receive(which, generation, type); }, deadline);
            if (!pipe || pipe->fd() < 0)
                break;  // another owner now, or no time left
            auto bytes = read_to_end(std::move(*pipe), k_saved_clipboard_limit - kept, deadline);
            if (!bytes) {
                if (std::chrono::steady_clock::now() >= deadline)
                    break;
                continue;  // too large to keep with the others
            }
            kept += bytes->size();
            content.targets.push_back({type, type, 8, std::move(*bytes)});
        }
        return content;
    }

    Dispatch m_dispatch;
    std::mutex m_mutex;
    HeldRef m_last_clipboard;
    HeldRef m_last_primary;
};

}  // namespace

void watch_clipboard(Globals& globals)
{
    if (!globals.data_control || !globals.seat)
        return;
    g_device = data_control_get_device(globals.data_control, globals.seat);
    wl_proxy_add_listener(proxy(g_device),
        reinterpret_cast<void (**)()>(const_cast<DataControlDeviceListener*>(&k_device_listener)), nullptr);
}

std::unique_ptr<Clipboard> create_clipboard(Clipboard::Dispatch dispatch)
{
    if (globals() && globals()->gnome_shell)
        return gnome::create_clipboard();
    return std::make_unique<DataControlClipboard>(std::move(dispatch));
}

}  // namespace voxlet::wayland
