// The clipboard on Linux: GTK's CLIPBOARD selection, and PRIMARY when the paste reads that.
// Ownership on X11 means serving the content to every program that asks for it later, which GTK
// does from its main loop; so the clipboard is always taken, read and given back on the main
// thread, and the worker only waits for the outcome. On GNOME Shell under Wayland the same
// selections are held on the session's XWayland display, which the shell bridges to its Wayland
// programs (see wayland::xwayland_selections()).

#include "platform/clipboard.h"
#include "platform/wayland/wayland_layer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <gtk/gtk.h>

namespace voxlet {

namespace {

// How long a worker waits for the main thread to take the clipboard. A main loop that is
// stuck for longer would not serve the text anyway.
constexpr auto k_main_thread_wait = std::chrono::seconds(2);
// GNOME Shell reads a copy of every new clipboard's text as soon as it has an owner (so that the
// text outlives a program that quits), milliseconds after the host took it. That read is not a
// paste: the host waits for it, this long at most, and does not count it.
constexpr auto k_shell_copy_wait = std::chrono::milliseconds(300);
constexpr auto k_shell_copy_poll = std::chrono::milliseconds(2);

// Targets that describe the selection rather than hold its content; they are answered by
// whoever owns it, so they are never saved.
constexpr std::array<std::string_view, 7> k_meta_targets{
    "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_PROPERTY", "INSERT_SELECTION"};

// What this process put on one selection: the dictated text, or a saved content given back.
// GTK holds one reference while the selection is ours and drops it when someone else takes it.
struct Offer {
    std::string text;  // when targets is empty
    std::vector<SelectionTarget> targets;
    std::atomic<int> served{0};
    int shell_copies = 0;  // of served, the reads GNOME Shell made for its own copy
    std::atomic<bool> owned{false};
};

using OfferRef = std::shared_ptr<Offer>;

void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data)
{
    Offer& offer = **static_cast<OfferRef*>(data);
    if (offer.targets.empty()) {
        gtk_selection_data_set_text(selection, offer.text.data(), static_cast<gint>(offer.text.size()));
    } else if (info < offer.targets.size()) {
        const SelectionTarget& target = offer.targets[info];
        gtk_selection_data_set(selection, gdk_atom_intern(target.type.c_str(), FALSE), target.format,
            reinterpret_cast<const guchar*>(target.bytes.data()), static_cast<gint>(target.bytes.size()));
    }
    offer.served.fetch_add(1);
}

void forget(GtkClipboard*, gpointer data)
{
    // GTK calls this when another owner takes over or our own next content replaces this one.
    std::unique_ptr<OfferRef> ref(static_cast<OfferRef*>(data));
    (*ref)->owned = false;
}

// Runs on the main thread. Answers whether the selection is now ours with offer on it.
bool take_selection(GdkDisplay* display, GdkAtom selection, const OfferRef& offer)
{
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, selection);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    if (offer->targets.empty()) {
        gtk_target_list_add_text_targets(list, 0);
    } else {
        for (std::size_t i = 0; i < offer->targets.size(); ++i)
            gtk_target_list_add(list, gdk_atom_intern(offer->targets[i].name.c_str(), FALSE), 0, static_cast<guint>(i));
    }
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);

    auto ref = std::make_unique<OfferRef>(offer);
    offer->owned = true;
    const gboolean taken =
        gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide, forget, ref.get());
    if (taken) {
        (void)ref.release();  // now GTK's, freed by forget
        // Lets a clipboard manager keep the content if the host quits before it is pasted again.
        if (selection == GDK_SELECTION_CLIPBOARD)
            gtk_clipboard_set_can_store(clipboard, targets, count);
    } else {
        offer->owned = false;
    }
    gtk_target_table_free(targets, count);
    return taken;
}

// One selection being read, target by target, on the main thread. The worker that asked
// shares it, so answers that come after the worker stopped waiting land in live memory.
struct SaveJob {
    std::mutex mutex;
    std::condition_variable changed;
    SelectionContent content;  // the targets read so far
    std::size_t bytes = 0;
    bool finished = false;
    // Main thread only.
    GtkClipboard* clipboard = nullptr;
    std::vector<GdkAtom> pending;
};

using SaveJobRef = std::shared_ptr<SaveJob>;

void finish(const SaveJobRef& job)
{
    std::lock_guard lock(job->mutex);
    job->finished = true;
    job->changed.notify_all();
}

void request_next(SaveJobRef job);

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer user_data)
{
    SaveJobRef job = *std::unique_ptr<SaveJobRef>(static_cast<SaveJobRef*>(user_data));
    const gint length = gtk_selection_data_get_length(data);
    if (length >= 0) {
        SelectionTarget target;
        gchar* name = gdk_atom_name(gtk_selection_data_get_target(data));
        gchar* type = gdk_atom_name(gtk_selection_data_get_data_type(data));
        target.name = name ? name : "";
        target.type = type ? type : target.name;
        g_free(name);
        g_free(type);
        target.format = gtk_selection_data_get_format(data);
        const guchar* bytes = gtk_selection_data_get_data(data);
        target.bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
        std::lock_guard lock(job->mutex);
        if (job->bytes + target.bytes.size() <= k_saved_clipboard_limit) {
            job->bytes += target.bytes.size();
            job->content.targets.push_back(std::move(target));
        }
        job->changed.notify_all();
    }
    request_next(std::move(job));
}

void request_next(SaveJobRef job)
{
    if (job->pending.empty()) {
        finish(job);
        return;
    }
    const GdkAtom target = job->pending.front();
    job->pending.erase(job->pending.begin());
    GtkClipboard* clipboard = job->clipboard;
    gtk_clipboard_request_contents(clipboard, target, on_contents, new SaveJobRef(std::move(job)));
}

void on_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer user_data)
{
    SaveJobRef job = *std::unique_ptr<SaveJobRef>(static_cast<SaveJobRef*>(user_data));
    for (gint i = 0; atoms && i < count; ++i) {
        gchar* name = gdk_atom_name(atoms[i]);
        const bool meta = name && std::ranges::find(k_meta_targets, std::string_view(name)) != k_meta_targets.end();
        g_free(name);
        if (!meta && std::ranges::find(job->pending, atoms[i]) == job->pending.end())
            job->pending.push_back(atoms[i]);
    }
    request_next(std::move(job));
}

// Runs on the main thread.
void start_save(GdkDisplay* display, const SaveJobRef& job, GdkAtom selection)
{
    job->clipboard = gtk_clipboard_get_for_display(display, selection);
    gtk_clipboard_request_targets(job->clipboard, on_targets, new SaveJobRef(job));
}

class GtkClipboardService final : public Clipboard {
public:
    // display: where the selections are held; nothing for GDK's default display. shell_copies:
    // GNOME Shell reads each new clipboard once for itself (on its XWayland display).
    GtkClipboardService(Dispatch dispatch, GdkDisplay* display, bool shell_copies)
        : m_dispatch(std::move(dispatch)),
          m_display(display),
          m_shell_copies(shell_copies)
    { }

    std::expected<void, std::string> set_text(const std::string& text, Selections selections) override
    {
        auto clipboard_offer = std::make_shared<Offer>();
        clipboard_offer->text = text;
        OfferRef primary_offer;
        if (selections == Selections::ClipboardAndPrimary) {
            primary_offer = std::make_shared<Offer>();
            primary_offer->text = text;
        }
        // PRIMARY is taken only after CLIPBOARD was, so a failure leaves the user's selection as
        // it was.
        auto taken = on_main_thread([this, clipboard_offer, primary_offer] {
            if (!take_selection(display(), GDK_SELECTION_CLIPBOARD, clipboard_offer))
                return false;
            return !primary_offer || take_selection(display(), GDK_SELECTION_PRIMARY, primary_offer);
        });
        if (!taken)
            return std::unexpected("clipboard: the main loop did not answer in time");
        if (!*taken)
            return std::unexpected("clipboard: could not take ownership of the clipboard");
        if (m_shell_copies) {
            // No key has gone out yet, so no paste can have read the text.
            const auto give_up = std::chrono::steady_clock::now() + k_shell_copy_wait;
            while (clipboard_offer->served.load() == 0 && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(k_shell_copy_poll);
            clipboard_offer->shell_copies = clipboard_offer->served.load();
        }
        std::lock_guard lock(m_mutex);
        m_last_clipboard = std::move(clipboard_offer);
        m_last_primary = std::move(primary_offer);
        return {};
    }

    std::optional<SavedClipboard> save(Selections selections, std::chrono::milliseconds limit) override
    {
        auto clipboard_job = std::make_shared<SaveJob>();
        SaveJobRef primary_job;
        if (selections == Selections::ClipboardAndPrimary)
            primary_job = std::make_shared<SaveJob>();
        m_dispatch([this, clipboard_job, primary_job] {
            start_save(display(), clipboard_job, GDK_SELECTION_CLIPBOARD);
            if (primary_job)
                start_save(display(), primary_job, GDK_SELECTION_PRIMARY);
        });
        const auto deadline = std::chrono::steady_clock::now() + limit;
        SavedClipboard saved;
        saved.clipboard = collect(*clipboard_job, deadline);
        if (primary_job)
            saved.primary = collect(*primary_job, deadline);
        return saved;
    }

    void restore(const SavedClipboard& saved) override
    {
        OfferRef clipboard_text;
        OfferRef primary_text;
        {
            std::lock_guard lock(m_mutex);
            clipboard_text = m_last_clipboard;
            primary_text = m_last_primary;
        }
        auto give_back = [this](GdkAtom selection, const OfferRef& ours, const SelectionContent& content) {
            if (!ours || !ours->owned)
                return;  // taken by someone since: theirs now
            if (content.targets.empty()) {
                // It had no owner before: it has none again.
                gtk_clipboard_clear(gtk_clipboard_get_for_display(display(), selection));
                return;
            }
            auto offer = std::make_shared<Offer>();
            offer->targets = content.targets;
            (void)take_selection(display(), selection, offer);
        };
        (void)on_main_thread([=] {
            give_back(GDK_SELECTION_CLIPBOARD, clipboard_text, saved.clipboard);
            if (saved.primary)
                give_back(GDK_SELECTION_PRIMARY, primary_text, *saved.primary);
            return true;
        });
    }

    int times_served() override
    {
        std::lock_guard lock(m_mutex);
        return (m_last_clipboard ? m_last_clipboard->served.load() - m_last_clipboard->shell_copies : 0)
            + (m_last_primary ? m_last_primary->served.load() : 0);
    }

private:
    // Main thread.
    GdkDisplay* display() const { return m_display ? m_display : gdk_display_get_default(); }

    // Runs work on the main thread and waits for its answer; nothing when the loop is stuck.
    std::optional<bool> on_main_thread(std::function<bool()> work)
    {
        struct Outcome {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<bool> value;
        };
        auto outcome = std::make_shared<Outcome>();
        m_dispatch([outcome, work = std::move(work)] {
            const bool value = work();
            std::lock_guard lock(outcome->mutex);
            outcome->value = value;
            outcome->done.notify_all();
        });
        std::unique_lock lock(outcome->mutex);
        if (!outcome->done.wait_for(lock, k_main_thread_wait, [&] { return outcome->value.has_value(); }))
            return std::nullopt;
        return outcome->value;
    }

    static SelectionContent collect(SaveJob& job, std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(job.mutex);
        job.changed.wait_until(lock, deadline, [&] { return job.finished; });
        return job.content;
    }

    Dispatch m_dispatch;
    GdkDisplay* m_display = nullptr;
    bool m_shell_copies = false;
    std::mutex m_mutex;
    OfferRef m_last_clipboard;
    OfferRef m_last_primary;
};

}  // namespace

std::unique_ptr<Clipboard> Clipboard::create(Dispatch dispatch)
{
    if (wayland::session()) {
        if (GdkDisplay* xwayland = wayland::xwayland_selections())
            return std::make_unique<GtkClipboardService>(std::move(dispatch), xwayland, true);
        return wayland::create_clipboard(std::move(dispatch));
    }
    return std::make_unique<GtkClipboardService>(std::move(dispatch), nullptr, false);
}

}  // namespace voxlet
