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
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/handles.h"

namespace voxlet {

namespace {

// The chord must fire whatever the state of Caps Lock and Num Lock (Mod2 on every common layout).
constexpr unsigned k_lock_variants[] = {0, Mod2Mask, LockMask, Mod2Mask | LockMask};
// The core modifier bits of an event's state. Above them an XKB-aware client such as GDK gets
// the keyboard group, which is not 0 while a second layout (Russian, Greek...) is active.
constexpr unsigned k_core_modifiers =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
// The key's release normally arrives as an event (the grab sends it to us); the poll is the
// fallback for when it does not (a grab broken by another program, a lost connection).
constexpr auto k_release_poll = std::chrono::milliseconds(50);
// How long a hotkey that goes waits for its running watchers: one poll and the display
// connection each one opens, with room for a loaded machine.
constexpr auto k_watcher_stop_limit = std::chrono::seconds(1);

// Alt and Super sit on Mod1 and Mod4 in every keymap XKB ships.
unsigned modifier_mask(const Chord& chord)
{
    unsigned mask = 0;
    if (chord.has(ChordModifier::Ctrl))
        mask |= ControlMask;
    if (chord.has(ChordModifier::Alt))
        mask |= Mod1Mask;
    if (chord.has(ChordModifier::Shift))
        mask |= ShiftMask;
    if (chord.has(ChordModifier::Super))
        mask |= Mod4Mask;
    return mask;
}

// The keysym of a chord's key by its canonical name (see core/chord.h).
KeySym key_symbol(const std::string& key)
{
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
        return XK_a + (key[0] - 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9')
        return XK_0 + (key[0] - '0');
    if (key.size() >= 2 && key[0] == 'F')
        return XK_F1 + (std::stoi(key.substr(1)) - 1);
    static const std::pair<const char*, KeySym> named[] = {{"Space", XK_space}, {"Enter", XK_Return}, {"Tab", XK_Tab},
        {"Backspace", XK_BackSpace}, {"Insert", XK_Insert}, {"Delete", XK_Delete}, {"Home", XK_Home}, {"End", XK_End},
        {"PageUp", XK_Prior}, {"PageDown", XK_Next}, {"Up", XK_Up}, {"Down", XK_Down}, {"Left", XK_Left},
        {"Right", XK_Right}};
    for (const auto& [name, symbol] : named)
        if (key == name)
            return symbol;
    return NoSymbol;
}

// A chord as the X server sees it.
struct Grab {
    KeyCode key = 0;
    unsigned modifiers = 0;
    std::string text;
};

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

class HotkeyX11 final : public Hotkey {
public:
    HotkeyX11(Callbacks callbacks, GdkDisplay* gdk_display, Display* display)
        : m_callbacks(std::move(callbacks)),
          m_gdk_display(gdk_display),
          m_display(display),
          m_root(DefaultRootWindow(display)),
          m_state(std::make_shared<ChordState>())
    { }

    ~HotkeyX11() override
    {
        // Watchers still sleeping see this and stop without calling back into a dead object; a
        // watcher whose thread has not begun yet sees it and does not begin.
        {
            std::unique_lock lock(m_state->watchers_mutex);
            m_state->alive.store(false);
            m_state->watchers_done.wait_for(lock, k_watcher_stop_limit, [this] { return m_state->watchers == 0; });
        }
        if (m_filtering)
            gdk_window_remove_filter(nullptr, &HotkeyX11::filter, this);
        ungrab(m_grab);
    }

    std::expected<Grab, HotkeyError> resolve(const Chord& chord) const
    {
        Grab grab{0, modifier_mask(chord), chord_text(chord)};
        KeySym symbol = key_symbol(chord.key);
        if (symbol != NoSymbol)
            grab.key = XKeysymToKeycode(m_display, symbol);
        if (grab.key == 0)
            return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, "the keyboard has no " + chord.key + " key"});
        return grab;
    }

    std::expected<void, HotkeyError> set_chord(const Chord& chord) override
    {
        auto next = resolve(chord);
        if (!next)
            return std::unexpected(next.error());
        if (next->key == m_grab.key && next->modifiers == m_grab.modifiers)
            return {};
        if (auto grabbed = grab(*next); !grabbed)
            return grabbed;
        Grab old = std::exchange(m_grab, *next);
        ungrab(old);
        if (!m_filtering) {
            // Without this, a held key sends release/press pairs and every repeat would look like a new press.
            Bool supported = False;
            XkbSetDetectableAutoRepeat(m_display, True, &supported);
            gdk_window_add_filter(nullptr, &HotkeyX11::filter, this);
            m_filtering = true;
        }
        return {};
    }

private:
    // Grabs every lock variant of NEXT, or none of them: a chord half held would fire with Num
    // Lock on and not with it off.
    std::expected<void, HotkeyError> grab(const Grab& next)
    {
        gdk_x11_display_error_trap_push(m_gdk_display);
        for (unsigned variant : k_lock_variants)
            XGrabKey(m_display, next.key, next.modifiers | variant, m_root, False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        int error = gdk_x11_display_error_trap_pop(m_gdk_display);
        if (error == 0)
            return {};
        ungrab(next);
        if (error == BadAccess)
            return std::unexpected(
                HotkeyError{HotkeyError::Kind::Taken, next.text + " is already taken by another program"});
        return std::unexpected(HotkeyError{
            HotkeyError::Kind::Failed, "cannot register " + next.text + " (X error " + std::to_string(error) + ")"});
    }

    // Lets go of every lock variant of GRAB; variants another program holds are left alone
    // (the server refuses to release another client's grab and the error is dropped).
    void ungrab(const Grab& grab)
    {
        if (grab.key == 0)
            return;
        gdk_x11_display_error_trap_push(m_gdk_display);
        for (unsigned variant : k_lock_variants)
            XUngrabKey(m_display, grab.key, grab.modifiers | variant, m_root);
        XSync(m_display, False);
        gdk_x11_display_error_trap_pop_ignored(m_gdk_display);
    }

    static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<HotkeyX11*>(data);
        auto* event = static_cast<XEvent*>(raw);
        if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.keycode != self->m_grab.key
            || event->xkey.window != self->m_root)
            return GDK_FILTER_CONTINUE;
        if (event->type == KeyRelease) {
            self->m_state->release_event_due.store(false);
            // The modifiers may already be up: the chord ends when its key does.
            if (!self->m_state->held.load())
                return GDK_FILTER_CONTINUE;
            try {
                report_release(*self->m_state, self->m_callbacks.on_release);
            } catch (...) {
                std::fputs("voxlet: the push-to-talk release failed\n", stderr);
            }
            return GDK_FILTER_REMOVE;
        }
        unsigned modifiers = event->xkey.state & k_core_modifiers & ~(LockMask | Mod2Mask);
        if (modifiers != self->m_grab.modifiers)
            return GDK_FILTER_CONTINUE;
        // On a busy main loop the poll can see the key up before the repeats queued ahead of its
        // release event are handled; those are stale while the key is still up.
        if (self->m_state->release_event_due.exchange(false) && !key_down(self->m_display, self->m_grab.key)) {
            self->m_state->release_event_due.store(true);
            return GDK_FILTER_REMOVE;
        }
        // GDK calls this from C: an exception must end here, never unwind through the toolkit.
        try {
            self->pressed();
        } catch (...) {
            std::fputs("voxlet: the push-to-talk press failed\n", stderr);
        }
        return GDK_FILTER_REMOVE;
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
    GdkDisplay* m_gdk_display;
    Display* m_display;
    Window m_root;
    Grab m_grab;
    bool m_filtering = false;
    std::shared_ptr<ChordState> m_state;
};

}  // namespace

std::expected<std::unique_ptr<Hotkey>, HotkeyError> Hotkey::create(const Chord& chord, Callbacks callbacks)
{
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        return std::unexpected(HotkeyError{HotkeyError::Kind::Failed, "the push-to-talk chord needs an X11 display"});
    auto hotkey = std::make_unique<HotkeyX11>(std::move(callbacks), gdk_display, GDK_DISPLAY_XDISPLAY(gdk_display));
    if (auto grabbed = hotkey->set_chord(chord); !grabbed)
        return std::unexpected(grabbed.error());
    return hotkey;
}

}  // namespace voxlet
