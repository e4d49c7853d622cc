#include "platform/hotkey.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/early_start.h"
#include "platform/linux/early_start_x11.h"
#include "platform/linux/handles.h"
#include "platform/linux/x11_chord.h"

namespace voxlet {

namespace {

// The core modifier bits of an event's state. Above them an XKB-aware client (this one, once it
// asked for detectable auto-repeat) gets the keyboard group, which is not 0 while a second
// layout (Russian, Greek...) is active.
constexpr unsigned k_core_modifiers =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
// The key's release normally arrives as an event (the grab sends it to us); the poll is the
// fallback for when it does not (a grab broken by another program, a lost connection).
constexpr auto k_release_poll = std::chrono::milliseconds(50);
// How long a hotkey that goes waits for its running watchers: one poll and the display
// connection each one opens, with room for a loaded machine.
constexpr auto k_watcher_stop_limit = std::chrono::seconds(1);

// Shared with the release watchers. A watcher runs on a thread of its own; the hotkey, when it
// goes, waits for the running ones, so none is still inside Xlib while the process exits.
struct ChordState {
    std::atomic<bool> alive{true};
    std::mutex watchers_mutex;
    std::condition_variable watchers_done;
    int watchers = 0;  // running now; changed under watchers_mutex, and only while alive
    std::atomic<bool> held{false};
    // Set by whichever of the release event and the poll reports the hold's release first.
    std::atomic<bool> released{false};
    // The poll reported a release whose event has not been handled yet: key presses queued before
    // that event are the held key's repeats, not a new hold.
    std::atomic<bool> release_event_due{false};
};

bool key_down(Display* display, KeyCode key)
{
    char keys[32] = {};
    XQueryKeymap(display, keys);
    return (keys[key / 8] & (1 << (key % 8))) != 0;
}

// The hotkey's display connection as a source of the main loop: its events are handled there,
// as GDK handles its own connection's.
struct DisplaySource {
    GSource base;
    Display* display;
    GPollFD poll;

    // Events Xlib has already read (an XSync reads them too) are handled without waiting for
    // the socket.
    static gboolean prepare(GSource* source, gint* timeout)
    {
        *timeout = -1;
        return XPending(reinterpret_cast<DisplaySource*>(source)->display) > 0;
    }

    static gboolean check(GSource* source)
    {
        auto* self = reinterpret_cast<DisplaySource*>(source);
        return (self->poll.revents & G_IO_IN) != 0 || XPending(self->display) > 0;
    }
};

class HotkeyX11 final : public Hotkey {
public:
    HotkeyX11(Callbacks callbacks, DisplayHandle display, X11Chord held, std::chrono::system_clock::time_point held_at)
        : m_callbacks(std::move(callbacks)),
          m_display(std::move(display)),
          m_root(DefaultRootWindow(m_display.get())),
          m_grab(std::move(held)),
          m_held_at(held_at),
          m_state(std::make_shared<ChordState>())
    {
        // Without this, a held key sends release/press pairs and every repeat would look like a new press.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(m_display.get(), True, &supported);
        static GSourceFuncs funcs = {
            &DisplaySource::prepare, &DisplaySource::check, &HotkeyX11::dispatch, nullptr, nullptr, nullptr};
        m_source = g_source_new(&funcs, sizeof(DisplaySource));
        auto* source = reinterpret_cast<DisplaySource*>(m_source);
        source->display = m_display.get();
        source->poll = {ConnectionNumber(m_display.get()), G_IO_IN, 0};
        g_source_add_poll(m_source, &source->poll);
        g_source_set_priority(m_source, GDK_PRIORITY_EVENTS);
        g_source_set_callback(m_source, nullptr, this, nullptr);
        g_source_attach(m_source, nullptr);
    }

    HotkeyX11(const HotkeyX11&) = delete;
    HotkeyX11& operator=(const HotkeyX11&) = delete;

    ~HotkeyX11() override
    {
        // Watchers still sleeping see this and stop without calling back into a dead object; a
        // watcher whose thread has not begun yet sees it and does not begin.
        {
            std::unique_lock lock(m_state->watchers_mutex);
            m_state->alive.store(false);
            m_state->watchers_done.wait_for(lock, k_watcher_stop_limit, [this] { return m_state->watchers == 0; });
        }
        g_source_destroy(m_source);
        g_source_unref(m_source);
        ungrab_chord(m_display.get(), m_grab);
    }

    std::expected<void, HotkeyError> set_chord(const Chord& chord) override
    {
        auto next = resolve_chord(m_display.get(), chord);
        if (!next)
            return std::unexpected(next.error());
        if (next->key == m_grab.key && next->modifiers == m_grab.modifiers)
            return {};
        if (int error = grab_chord(m_display.get(), *next); error != 0) {
            if (error == BadAccess)
                return std::unexpected(
                    HotkeyError{HotkeyError::Kind::Taken, next->text + " is already taken by another program"});
            return std::unexpected(HotkeyError{HotkeyError::Kind::Failed,
                "cannot register " + next->text + " (X error " + std::to_string(error) + ")"});
        }
        X11Chord old = std::exchange(m_grab, *next);
        ungrab_chord(m_display.get(), old);
        m_held_at = std::chrono::system_clock::now();
        return {};
    }

    std::chrono::system_clock::time_point held_since() const override { return m_held_at; }

    void catch_up() override
    {
        // The server answers the round trip only after every event it had made before it: they
        // are all in the queue afterwards.
        XSync(m_display.get(), False);
        handle_queued();
    }

private:
    static gboolean dispatch(GSource*, GSourceFunc, gpointer data)
    {
        static_cast<HotkeyX11*>(data)->handle_queued();
        return G_SOURCE_CONTINUE;
    }

    void handle_queued()
    {
        while (XPending(m_display.get()) > 0) {
            XEvent event;
            XNextEvent(m_display.get(), &event);
            handle(event);
        }
    }

    void handle(const XEvent& event)
    {
        if ((event.type != KeyPress && event.type != KeyRelease) || event.xkey.keycode != m_grab.key
            || event.xkey.window != m_root)
            return;
        if (event.type == KeyRelease) {
            m_state->release_event_due.store(false);
            // The modifiers may already be up: the chord ends when its key does.
            if (!m_state->held.load())
                return;
            try {
                report_release(*m_state, m_callbacks.on_release);
            } catch (...) {
                std::fputs("voxlet: the push-to-talk release failed\n", stderr);
            }
            return;
        }
        unsigned modifiers = event.xkey.state & k_core_modifiers & ~(LockMask | Mod2Mask);
        if (modifiers != m_grab.modifiers)
            return;
        // On a busy main loop the poll can see the key up before the repeats queued ahead of its
        // release event are handled; those are stale while the key is still up.
        if (m_state->release_event_due.exchange(false) && !key_down(m_display.get(), m_grab.key)) {
            m_state->release_event_due.store(true);
            return;
        }
        // GLib calls this from C: an exception must end here, never unwind through the main loop.
        try {
            pressed();
        } catch (...) {
            std::fputs("voxlet: the push-to-talk press failed\n", stderr);
        }
    }

    void pressed()
    {
        // Key repeat (Xvfb repeats held XTest keys) sends more presses while the chord is held.
        if (m_state->held.exchange(true))
            return;
        m_state->released.store(false);
        try {
            m_callbacks.on_press();
        } catch (...) {
            // The press's work failed, but the hold still needs its release.
            std::fputs("voxlet: the push-to-talk press handler failed\n", stderr);
        }
        try {
            start_watcher([key = m_grab.key, state = m_state, on_release = m_callbacks.on_release] {
                watch_release(key, state, on_release);
            });
        } catch (...) {
            // Without a watcher nobody would see the key come up and the page would wait for a
            // release forever; releasing at once ends the round as a short take instead.
            report_release(*m_state, m_callbacks.on_release);
        }
    }

    // Reports the hold's release once, whoever sees it first; the hold ends after the report so
    // a new press cannot overtake it.
    static bool report_release(ChordState& state, const std::function<void()>& on_release)
    {
        if (state.released.exchange(true))
            return false;
        try {
            on_release();
        } catch (...) {
            std::fputs("voxlet: the push-to-talk release handler failed\n", stderr);
        }
        state.held.store(false);
        return true;
    }

    void start_watcher(std::function<void()> watch)
    {
        if (m_callbacks.start_watcher)
            m_callbacks.start_watcher(std::move(watch));
        else
            std::thread(std::move(watch)).detach();
    }

    // Polls the key map on a connection of its own (Xlib connections are not shared between
    // threads) until the chord's key is up or its release event was reported, then reports the
    // release if nobody has.
    static void watch_release(KeyCode key, std::shared_ptr<ChordState> state, std::function<void()> on_release)
    {
        {
            std::lock_guard lock(state->watchers_mutex);
            if (!state->alive.load())
                return;
            ++state->watchers;
        }
        class Running {
        public:
            explicit Running(ChordState& state) : m_state(state) { }
            Running(const Running&) = delete;
            Running& operator=(const Running&) = delete;
            ~Running()
            {
                {
                    std::lock_guard lock(m_state.watchers_mutex);
                    --m_state.watchers;
                }
                m_state.watchers_done.notify_all();
            }

        private:
            ChordState& m_state;
        } running(*state);
        DisplayHandle display(XOpenDisplay(nullptr));
        for (;;) {
            std::this_thread::sleep_for(k_release_poll);
            if (!state->alive.load() || state->released.load())
                return;
            char keys[32] = {};
            // Without a connection the key state cannot be read; treat the key as released so the
            // page never waits for a release that would not come.
            if (display)
                XQueryKeymap(display.get(), keys);
            bool down = display && (keys[key / 8] & (1 << (key % 8)));
            if (!down)
                break;
        }
        if (!state->alive.load() || state->released.load())
            return;
        state->release_event_due.store(true);
        if (!report_release(*state, on_release))
            state->release_event_due.store(false);
    }

    Callbacks m_callbacks;
    DisplayHandle m_display;
    Window m_root;
    X11Chord m_grab;
    std::chrono::system_clock::time_point m_held_at;
    std::shared_ptr<ChordState> m_state;
    GSource* m_source = nullptr;
};

// What the launcher prepared, until the first hotkey takes its connection.
EarlyStart* g_early_start = nullptr;

}  // namespace

void adopt_early_start(EarlyStart* early) { g_early_start = early; }

namespace {

std::expected<std::unique_ptr<HotkeyX11>, HotkeyError> make_hotkey(Hotkey::Callbacks callbacks)
{
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, "the push-to-talk chord needs an X11 display"});
    // The chord's own connection: the launcher's, with the chord perhaps held already, or a new one.
    DisplayHandle display;
    X11Chord held;
    auto held_at = std::chrono::system_clock::now();
    if (g_early_start && g_early_start->display) {
        display.reset(std::exchange(g_early_start->display, nullptr));
        if (g_early_start->key != 0) {
            held = {g_early_start->key, g_early_start->modifiers, {}};
            held_at = g_early_start->held_at;
        }
    } else {
        display.reset(XOpenDisplay(DisplayString(GDK_DISPLAY_XDISPLAY(gdk_display))));
    }
    if (!display)
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, "the X11 display could not be opened"});
    return std::make_unique<HotkeyX11>(std::move(callbacks), std::move(display), std::move(held), held_at);
}

}  // namespace

std::expected<std::unique_ptr<Hotkey>, HotkeyError> Hotkey::create(const Chord& chord, Callbacks callbacks)
{
    auto hotkey = make_hotkey(std::move(callbacks));
    if (!hotkey)
        return std::unexpected(hotkey.error());
    // A chord the launcher holds already is kept as it is; any other is grabbed now.
    if (auto grabbed = (*hotkey)->set_chord(chord); !grabbed)
        return std::unexpected(grabbed.error());
    return std::move(*hotkey);
}

std::expected<std::unique_ptr<Hotkey>, HotkeyError> Hotkey::create_without_chord(Callbacks callbacks)
{
    auto hotkey = make_hotkey(std::move(callbacks));
    if (!hotkey)
        return std::unexpected(hotkey.error());
    return std::move(*hotkey);
}

}  // namespace voxlet
