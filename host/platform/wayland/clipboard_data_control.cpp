// The clipboard on wlroots compositors and KWin: the data-control protocol, which lets a program
// without a focused window own the selection (GTK's own clipboard reaches other programs only
// while one of our windows has the focus, which during dictation it never has). The source is
// made and served on the main thread's connection, so the text stays on offer after the worker
// that placed it has gone.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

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

DataControlDevice* g_device = nullptr;
// The offer that holds the current selection, kept so it can be destroyed when the next comes.
DataControlOffer* g_selection = nullptr;

void write_all(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the reader went away; it gets what it got
        written += static_cast<std::size_t>(n);
    }
    close(fd);
}

void on_send(void* data, DataControlSource*, const char*, int fd)
{
    // A reader that stops reading must not hold the main loop: each request writes on its own.
    try {
        std::thread(write_all, fd, *static_cast<const std::string*>(data)).detach();
    } catch (const std::system_error&) {
        close(fd);  // no thread: that reader gets nothing, the next may
    }
}

void on_cancelled(void* data, DataControlSource* source)
{
    // Another program took the selection, or our next text replaced this one.
    delete static_cast<std::string*>(data);
    data_control_source_destroy(source);
}

const DataControlSourceListener k_source_listener{on_send, on_cancelled};

void on_offer_type(void*, DataControlOffer*, const char*) { }
const DataControlOfferListener k_offer_listener{on_offer_type};

void on_data_offer(void*, DataControlDevice*, DataControlOffer* offer)
{
    wl_proxy_add_listener(
        proxy(offer), reinterpret_cast<void (**)()>(const_cast<DataControlOfferListener*>(&k_offer_listener)), nullptr);
}

void on_selection(void*, DataControlDevice*, DataControlOffer* offer)
{
    if (g_selection && g_selection != offer)
        data_control_offer_destroy(g_selection);
    g_selection = offer;
}

void on_finished(void*, DataControlDevice* device)
{
    // The seat went away; the clipboard no longer works until the program starts again.
    if (device == g_device)
        g_device = nullptr;
}

void on_primary_selection(void*, DataControlDevice*, DataControlOffer* offer)
{
    if (offer && offer != g_selection)
        data_control_offer_destroy(offer);
}

const DataControlDeviceListener k_device_listener{on_data_offer, on_selection, on_finished, on_primary_selection};

// Main thread: offers text as a new selection (and the primary one when asked).
bool offer_text(const std::string& text, Selections selections)
{
    Globals* found = globals();
    if (!found || !found->data_control || !g_device)
        return false;
    auto offer_on = [&](auto set) {
        DataControlSource* source = data_control_create_source(found->data_control);
        wl_proxy_add_listener(proxy(source),
            reinterpret_cast<void (**)()>(const_cast<DataControlSourceListener*>(&k_source_listener)),
            new std::string(text));
        for (const char* type : k_text_types)
            data_control_source_offer(source, type);
        set(g_device, source);
    };
    offer_on(data_control_set_selection);
    if (selections == Selections::ClipboardAndPrimary && wl_proxy_get_version(proxy(g_device)) >= 2)
        offer_on(data_control_set_primary_selection);
    flush();
    return true;
}

struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> taken;
};

class DataControlClipboard final : public Clipboard {
public:
    explicit DataControlClipboard(Dispatch dispatch) : m_dispatch(std::move(dispatch)) { }

    std::expected<void, std::string> set_text(const std::string& text, Selections selections) override
    {
        auto outcome = std::make_shared<Outcome>();
        m_dispatch([outcome, text, selections] {
            const bool taken = offer_text(text, selections);
            std::lock_guard lock(outcome->mutex);
            outcome->taken = taken;
            outcome->done.notify_all();
        });
        std::unique_lock lock(outcome->mutex);
        if (!outcome->done.wait_for(lock, k_main_thread_wait, [&] { return outcome->taken.has_value(); }))
            return std::unexpected("the main thread did not take the clipboard in time");
        if (!*outcome->taken)
            return std::unexpected("this Wayland compositor offers no clipboard to background programs");
        return {};
    }

private:
    Dispatch m_dispatch;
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
