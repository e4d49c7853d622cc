// The clipboard on Linux: GTK's CLIPBOARD selection, and PRIMARY when the paste reads that.
// Ownership on X11 means serving the text to every program that asks for it later, which GTK
// does from its main loop; so the clipboard is always taken on the main thread, and the worker
// only waits for the outcome.

#include "platform/clipboard.h"
#include "platform/wayland/wayland_layer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>

namespace voxlet {

namespace {

// How long a worker waits for the main thread to take the clipboard. A main loop that is
// stuck for longer would not serve the text anyway.
constexpr auto k_main_thread_wait = std::chrono::seconds(2);

// Shared between the waiting worker and the main thread, so a late main-thread answer after
// the worker gave up writes into memory that is still alive.
struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> taken;
};

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data)
{
    const auto* text = static_cast<const std::string*>(data);
    gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void forget_text(GtkClipboard*, gpointer data)
{
    // GTK calls this when another owner takes over or our own next text replaces this one.
    std::unique_ptr<std::string>(static_cast<std::string*>(data));
}

// Runs on the main thread.
bool take_selection(GdkAtom selection, const std::string& text)
{
    GtkClipboard* clipboard = gtk_clipboard_get(selection);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);

    auto owned = std::make_unique<std::string>(text);
    const gboolean taken = gtk_clipboard_set_with_data(
        clipboard, targets, static_cast<guint>(count), provide_text, forget_text, owned.get());
    if (taken) {
        (void)owned.release();  // now GTK's, freed by forget_text
        // Lets a clipboard manager keep the text if the host quits before it is pasted again.
        if (selection == GDK_SELECTION_CLIPBOARD)
            gtk_clipboard_set_can_store(clipboard, targets, count);
    }
    gtk_target_table_free(targets, count);
    return taken;
}

// Runs on the main thread. PRIMARY is taken only after CLIPBOARD was, so a failure leaves the
// user's selection as it was.
bool take_selections(const std::string& text, Selections selections)
{
    if (!take_selection(GDK_SELECTION_CLIPBOARD, text))
        return false;
    return selections != Selections::ClipboardAndPrimary || take_selection(GDK_SELECTION_PRIMARY, text);
}

class GtkClipboardService final : public Clipboard {
public:
    explicit GtkClipboardService(Dispatch dispatch) : m_dispatch(std::move(dispatch)) { }

    std::expected<void, std::string> set_text(const std::string& text, Selections selections) override
    {
        auto outcome = std::make_shared<Outcome>();
        m_dispatch([outcome, text, selections] {
            const bool taken = take_selections(text, selections);
            std::lock_guard lock(outcome->mutex);
            outcome->taken = taken;
            outcome->done.notify_all();
        });
        std::unique_lock lock(outcome->mutex);
        if (!outcome->done.wait_for(lock, k_main_thread_wait, [&] { return outcome->taken.has_value(); }))
            return std::unexpected("clipboard: the main loop did not answer in time");
        if (!outcome->taken.value_or(false))
            return std::unexpected("clipboard: could not take ownership of the clipboard");
        return {};
    }

private:
    Dispatch m_dispatch;
};

}  // namespace

std::unique_ptr<Clipboard> Clipboard::create(Dispatch dispatch)
{
    if (wayland::session())
        return wayland::create_clipboard(std::move(dispatch));
    return std::make_unique<GtkClipboardService>(std::move(dispatch));
}

}  // namespace voxlet
